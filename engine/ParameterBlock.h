// The pieces of a project download that depend on nothing but the project:
// the parameter block in the layout a firmware version expects, the byte sum
// of the wire protocol and the cutting of the Flash image into sections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ProjectHeader.h"
#include "Wire.h"

namespace download_detail {

// Firmware 6.2 and above takes the header as stored.
constexpr int32_t kRawBlockVersion = 620;
constexpr int32_t kFlashSectionSize = 1024;

using wire::Sum16;

// The bytes that follow 'U' (without their sum) for a programmer of firmware
// version V (times 100). Below 6.2 the programmer takes a packed selection of
// the header whose items grew with each firmware release.
inline std::vector<uint8_t> BuildParameterBlock(const TProjectHeader& h, int32_t V) {
    const auto& b = h.Bytes;
    if (V >= kRawBlockVersion) return std::vector<uint8_t>(b.begin(), b.end());

    std::vector<uint8_t> out;
    out.reserve(TProjectHeader::Size);
    auto put = [&out](uint8_t x) { out.push_back(x); };
    auto flag = [&](int k) { put(b[k] != 0 ? 0xFF : 0x00); };
    auto bytes = [&](int first, int count) {
        for (int k = first; k < first + count; ++k) put(b[k]);
    };
    const bool layout39 = b[39] != 0;

    if (V > 510) {
        // Name: length byte and up to 14 characters in 16 bytes. A length
        // above 14 is clipped, and then the 15 bytes behind it go as they are.
        const uint8_t len = b[2];
        if (len <= 14) {
            put(len);
            bytes(3, len);
            for (int i = 1 + len; i < 16; ++i) put(0);
        } else {
            put(14);
            bytes(3, 15);
        }
        if (h.FlashPresent())
            bytes(17, 4);
        else
            for (int i = 0; i < 4; ++i) put(0);
    }
    put(b[38]);
    put(b[39]);
    if (V >= 560) put(static_cast<uint8_t>(2 * b[44]));
    if (V > 540) flag(47);
    if (V > 580) {
        flag(183);
        flag(184);
        flag(185);
        put(b[186]);
        flag(187);
        flag(188);
    }
    if (V > 510) {
        flag(48);
        flag(49);
        bytes(50, 2);
    }
    put(b[52]);
    put(layout39 && b[53] < 2 ? 2 : b[53]);
    put(b[54]);
    if (!layout39) {
        put(0);
        put(0);
        if (V >= 560) put(0);
    } else {
        put(b[55]);
        flag(57);
        if (V >= 560) put(b[56]);
    }
    flag(58);
    flag(59);
    put(b[64]);
    put(b[63]);
    put(b[62]);
    bytes(66, 2);
    bytes(70, 4);
    if (V > 510) bytes(74, 4);
    if (V >= 560) {
        put(b[86] >> 3);
        bytes(82, 4);
        bytes(109, 4);
        put(b[95] >> 3);
        bytes(91, 4);
        bytes(118, 4);
    }
    if (V >= 600) {
        put(b[104] >> 3);
        bytes(100, 4);
        bytes(127, 4);
    }
    if (V >= 560) {
        put(b[140] >> 3);
        bytes(136, 4);
        bytes(145, 4);
        bytes(156, 4);
    }
    if (V > 570) put(b[60]);
    return out;
}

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
inline FlashPlan PlanFlash(const uint8_t* Image, int32_t Length) {
    FlashPlan plan;
    for (int32_t pos = 0; pos < Length; pos += kFlashSectionSize) {
        const int32_t n = Length - pos < kFlashSectionSize ? Length - pos : kFlashSectionSize;
        FlashSection s;
        s.Address = static_cast<uint32_t>(pos);
        s.Length = static_cast<uint16_t>(n);
        for (int32_t i = 0; i < n && !s.Send; ++i) s.Send = Image[pos + i] != 0xFF;
        plan.Total = Sum16(Image + pos, static_cast<size_t>(n), plan.Total);
        plan.Sections.push_back(s);
    }
    return plan;
}

}  // namespace download_detail
