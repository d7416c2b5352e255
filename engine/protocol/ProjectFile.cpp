// Project file loading for a download: finds the project in the store, unpacks
// its file and keeps the header and both images until the next load.
#include <algorithm>
#include <span>

#include "ProjectFileReader.h"
#include "MuxProtocol.h"
#include "store/ProjectStore.h"

namespace {

// The largest target Flash the engine keeps an image buffer for (16 MiB, far
// above any AVR); a bigger FlashSize is a damaged header, not a device.
constexpr uint32_t kMaxFlashSize = 0x1000000 - 1;
constexpr int32_t kMaxEepromLength = 65535;  // the block's length field has 16 bits

void ReleaseBuffer(std::vector<uint8_t>& buf) { std::vector<uint8_t>().swap(buf); }

}  // namespace

void TMuxProtocol::LoadProject(const std::string& Name, TProjectHeader& Header, TResultCode& Code, std::string& Msg) {
    using namespace project_layout;
    Msg.clear();
    Code = rcOk;

    std::string Path;
    if (!paths_.ProjectPath(Name, Path)) {
        Msg = "File not found (Add File to Project?)";
        Code = rcFileNotFound;
        return;
    }
    std::span<const uint8_t> payload;
    switch (project_file::ReadProjectFile(*projectFiles_, Path, Header, payload)) {
        case project_file::TReadOutcome::Read: break;
        case project_file::TReadOutcome::Unreadable:
            Msg = "file not found";
            Code = rcFileNotFound;
            return;
        case project_file::TReadOutcome::NoHeader:
            Msg = project_file::kCorruptedText;
            Code = rcFileError;
            return;
    }
    if (const char* fault = project_file::VersionFault(Header, kLastLoadedVersion)) {
        Msg = fault;
        Code = rcFileError;
        return;
    }

    ReleaseBuffer(FlashBuf);
    FlashLen = Header.FlashLength();
    const int32_t eepromLength = Header.EepromLength();
    const uint32_t flashSize = Header.FlashSize();
    // Beyond the length rule, refuse what the layout has no room for, so that
    // no copy below reads past the payload or writes past an image buffer.
    const int64_t needed = int64_t{kFlashOffset} + FlashLen + (eepromLength > 0 ? 1 + int64_t{eepromLength} : 0);
    if (FlashLen <= 0 || FlashLen > kMaxFlashLength || flashSize > kMaxFlashSize ||
        static_cast<uint32_t>(FlashLen) > flashSize + 1 || eepromLength > kMaxEepromLength ||
        static_cast<int64_t>(payload.size()) < needed) {
        Msg = project_file::kCorruptedText;
        Code = rcFileError;
        return;
    }

    FlashBuf.assign(size_t{flashSize} + 1, 0xFF);
    std::copy_n(payload.data() + kFlashOffset, FlashLen, FlashBuf.begin());

    ReleaseBuffer(EepromBuf);
    EepromLen = eepromLength;
    if (EepromLen > 0) {
        const uint8_t* eeprom = payload.data() + kFlashOffset + 1 + FlashLen;
        EepromBuf.assign(eeprom, eeprom + EepromLen);
    }
}
