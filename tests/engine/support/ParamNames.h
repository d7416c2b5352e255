// Names for the cases of parameterized tests, so that each case keeps one
// readable name from build to build (ctest lists every case under its name).
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace testlib {

// Letters and digits as they are; every other run of characters one '_',
// none at either end.
inline std::string Identifier(std::string_view text) {
    std::string out;
    bool gap = false;
    for (unsigned char c : text) {
        if (std::isalnum(c) == 0) {
            gap = !out.empty();
            continue;
        }
        if (gap) out += '_';
        gap = false;
        out += static_cast<char>(c);
    }
    return out;
}

// Letters and digits as they are, other bytes as 0xNN, joined by '_'.
inline std::string BytesName(const std::vector<uint8_t>& bytes) {
    std::string out;
    for (uint8_t b : bytes) {
        if (!out.empty()) out += '_';
        if (std::isalnum(b) != 0) {
            out += static_cast<char>(b);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "0x%02X", b);
            out += hex;
        }
    }
    return out;
}

}  // namespace testlib
