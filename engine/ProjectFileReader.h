// Reading a project file: unpacked through a container component with the
// engine's settings, its header taken from the payload. Registration (through
// the store's container) and loading for a download (through the protocol's
// own) both read through here and each report the outcome in their own words.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "ProjectHeader.h"

class TZyComp;

namespace project_file {

// Signature word of every container file the engine reads or writes ("CL").
constexpr uint16_t kContainerPassWord = 0x4C43;

// A project file whose contents do not hold together.
constexpr const char* kCorruptedText = "file corrupted";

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

}  // namespace project_file
