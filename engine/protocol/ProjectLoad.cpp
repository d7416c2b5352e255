// Project loading for a download: finds the project in the store, unpacks its
// file and keeps the header and both images until the next load.
#include <span>

#include "MuxProtocol.h"
#include "ProjectFile.h"
#include "ProjectPaths.h"

namespace {
void ReleaseBuffer(std::vector<uint8_t>& buf) { std::vector<uint8_t>().swap(buf); }
}  // namespace

void TMuxProtocol::LoadProject(const std::string& Name, TProjectHeader& Header, TResultCode& Code, std::string& Msg) {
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
    if (const char* fault = project_file::VersionFault(Header, project_layout::kLastLoadedVersion)) {
        Msg = fault;
        Code = rcFileError;
        return;
    }

    // The last project's Flash image goes before the new one is cut.
    ReleaseBuffer(FlashBuf);
    FlashLen = Header.FlashLength();
    project_file::TImages images;
    if (!project_file::CutImages(Header, payload, images)) {
        Msg = project_file::kCorruptedText;
        Code = rcFileError;
        return;
    }
    FlashBuf = std::move(images.Flash);
    ReleaseBuffer(EepromBuf);
    EepromLen = images.EepromLen;
    EepromBuf = std::move(images.Eeprom);
}
