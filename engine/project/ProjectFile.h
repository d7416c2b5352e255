// What the engine knows of a project file, without a port or a store:
// reading one (unpacked through a container component with the engine's
// settings, its header taken from the payload), the checks before it is
// registered, and the cutting of its images for a download. Registration
// (through the store's container) and loading (through the protocol's own)
// both read through here and each report the outcome in their own words.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ProjectHeader.h"

class TZyComp;

namespace project_file {

// Signature word of every container file the engine reads or writes ("CL").
constexpr uint16_t kContainerPassWord = 0x4C43;

// A project file whose contents do not hold together.
constexpr const char* kCorruptedText = "file corrupted";
// Before the container's reason, when a project file exists but cannot be
// opened for reading and writing (it raises EInOutError).
constexpr const char* kCannotOpenText = "file cannot be opened: ";
// A path the store cannot hold, or a file that is no project file.
constexpr const char* kInvalidFileText = "Invalid file";

// The engine's settings of a container component: buffer mode both ways,
// its signature word, no dialogs.
void SetUpContainer(TZyComp& Comp);

enum class TReadOutcome {
    Read,  // Header and Payload are set
    Unreadable,  // not a regular file, or the component could not unpack it
    NoHeader,  // the payload ends before the header does
};

// Unpacks the file at Path with Comp and takes the header from the payload.
// Payload is the component's unpack buffer, valid until its next unpacking.
// Header and Payload are left as they were unless the outcome is Read.
// What the component raises (a file it cannot open) passes through.
TReadOutcome ReadProjectFile(TZyComp& Comp, const std::string& Path, TProjectHeader& Header,
                             std::span<const uint8_t>& Payload);

// The text for a header version outside project_layout::kFirstVersion to
// Newest, or nullptr when it lies within.
const char* VersionFault(const TProjectHeader& Header, uint16_t Newest);

// Why a project file read as Header may not be registered under Name (its
// file's name without the extension), or nullptr: its version is not one the
// store takes, or the name it holds is not the file's (14 characters at most,
// letters compared without case).
const char* RegistrationFault(const TProjectHeader& Header, const std::string& Name);

// The images of a download, cut from the payload by the header.
struct TImages {
    int32_t FlashLen = 0;
    int32_t EepromLen = 0;
    std::vector<uint8_t> Flash;  // FlashSize + 1 bytes, 0xFF beyond the image
    std::vector<uint8_t> Eeprom;  // EepromLen bytes; empty: no EEPROM image
};

// Cuts both images from Payload. False when the header's lengths do not fit
// the payload or the layout (a damaged file): Images is then left as it was.
bool CutImages(const TProjectHeader& Header, std::span<const uint8_t> Payload, TImages& Images);

}  // namespace project_file
