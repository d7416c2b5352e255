#include "ProjectFile.h"

#include <algorithm>
#include <cstring>

#include "ZyCompU.h"

namespace {
// The largest target Flash the engine keeps an image buffer for (16 MiB, far
// above any AVR); a bigger FlashSize is a damaged header, not a device.
constexpr uint32_t kMaxFlashSize = 0x1000000 - 1;
constexpr int32_t kMaxEepromLength = 65535;  // the block's length field has 16 bits

std::string UpperAscii(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}
}  // namespace

namespace project_file {

void SetUpContainer(TZyComp& Comp) {
    Comp.SetunComptoBuff(true);
    Comp.SetCompfromBuff(true);
    Comp.SetPassWord(kContainerPassWord);
    Comp.SetEnablePassWord(true);
    Comp.SetDeleteSource(false);
    Comp.SetCompressionLevel(6);
    Comp.SetCompressionType(Standard);
    Comp.SetWindowOnError(false);
    Comp.SetProgressStep(0);
}

TReadOutcome ReadProjectFile(TZyComp& Comp, const std::string& Path, TProjectHeader& Header,
                             std::span<const uint8_t>& Payload) {
    Comp.SetFileSource(Path);
    // The container reads regular files only: a FIFO put in the project's place
    // is refused instead of blocking the read (during a download, with the
    // programmer in download mode).
    if (Comp.UnCompress() != zcOk) return TReadOutcome::Unreadable;
    const char* buffer = nullptr;
    int32_t length = 0;
    Comp.GetUnCompBuffer(buffer, length);
    // A payload too short to hold a header has nothing that could be read as one.
    if (buffer == nullptr || length < project_layout::kMinPayload) return TReadOutcome::NoHeader;
    Payload = {reinterpret_cast<const uint8_t*>(buffer), static_cast<size_t>(length)};
    std::memcpy(Header.Bytes.data(), Payload.data() + project_layout::kHeaderOffset, TProjectHeader::Size);
    return TReadOutcome::Read;
}

const char* VersionFault(const TProjectHeader& Header, uint16_t Newest) {
    if (Header.Version() < project_layout::kFirstVersion) return "old file version";
    if (Header.Version() > Newest) return "file version error";
    return nullptr;
}

const char* RegistrationFault(const TProjectHeader& Header, const std::string& Name) {
    if (const char* fault = VersionFault(Header, project_layout::kRegisteredVersion)) return fault;
    const bool nameOk = Header.ProjNameLength() <= TProjectHeader::kMaxNameLength &&
                        UpperAscii(Name.substr(0, TProjectHeader::kMaxNameLength)) == UpperAscii(Header.ProjName());
    return nameOk ? nullptr : kCorruptedText;
}

bool CutImages(const TProjectHeader& Header, std::span<const uint8_t> Payload, TImages& Images) {
    using namespace project_layout;
    const int32_t flashLen = Header.FlashLength();
    const int32_t eepromLen = Header.EepromLength();
    const uint32_t flashSize = Header.FlashSize();
    // Beyond the length rule, refuse what the layout has no room for, so that
    // no copy below reads past the payload or writes past an image buffer.
    const int64_t needed = int64_t{kFlashOffset} + flashLen + (eepromLen > 0 ? 1 + int64_t{eepromLen} : 0);
    if (flashLen <= 0 || flashLen > kMaxFlashLength || flashSize > kMaxFlashSize ||
        static_cast<uint32_t>(flashLen) > flashSize + 1 || eepromLen > kMaxEepromLength ||
        static_cast<int64_t>(Payload.size()) < needed) {
        return false;
    }
    TImages cut;
    cut.FlashLen = flashLen;
    cut.EepromLen = eepromLen;
    cut.Flash.assign(size_t{flashSize} + 1, 0xFF);
    std::copy_n(Payload.data() + kFlashOffset, flashLen, cut.Flash.begin());
    if (eepromLen > 0) {
        const uint8_t* eeprom = Payload.data() + kFlashOffset + 1 + flashLen;
        cut.Eeprom.assign(eeprom, eeprom + eepromLen);
    }
    Images = std::move(cut);
    return true;
}

}  // namespace project_file
