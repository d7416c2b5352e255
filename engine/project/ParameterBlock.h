// The pieces of a project download that depend on nothing but the project:
// the parameter block in the layout a firmware version expects and the cutting of the Flash image into sections.
#pragma once

#include <cstdint>
#include <vector>

#include "ProjectHeader.h"
#include "Wire.h"

namespace download_detail {

// Firmware versions (times 100) at which the download changes. Up to
// wire::kLastBasicVersion (5.1) a programmer takes the short parameter block
// (no name, no Flash size) and ends a download without the Flash total; 6.2
// and above takes the header as stored.
constexpr int32_t kRawBlockVersion = 620;
constexpr int32_t kFlashSectionSize = 1024;

// The bytes that follow 'U' (without their sum) for a programmer of firmware
// version V (times 100). Below 6.2 the programmer takes a packed selection of
// the header whose items grew with each firmware release.
std::vector<uint8_t> BuildParameterBlock(const TProjectHeader& h, int32_t V);

// One section of the Flash image: sent as a block unless it is all 0xFF.
struct FlashSection {
    uint32_t Address = 0;
    uint16_t Length = 0;
    bool Send = false;
};

struct FlashPlan {
    std::vector<FlashSection> Sections;
    // Sum of every image byte, skipped sections included (erased Flash is 0xFF).
    uint16_t Total = 0;
};

// Cuts the first Length bytes of Image into sections of up to 1024 bytes.
FlashPlan PlanFlash(const uint8_t* Image, int32_t Length);

}  // namespace download_detail
