#include "ProjectFileReader.h"

#include <cstring>

#include "ZyCompU.h"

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

}  // namespace project_file
