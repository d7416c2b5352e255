// Status streams as the multiplexer sends them, and what each channel's
// stored status is after them: the cases of the status poll's split by
// channel markers, run on the protocol over the fake device and, a few of
// them, end to end.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "chanlink.h"

namespace status_stream {

struct StreamCase {
    const char* name;
    std::vector<std::vector<uint8_t>> arrivals;  // one poll after each
    // Channels not listed keep no status: rcUnknown and "".
    std::map<int32_t, std::pair<TResultCode, std::string>> expect;
};

// A failing case is reported by its name.
inline void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

constexpr uint8_t E = 27;

inline std::vector<StreamCase> Cases() {
    return {
        // A later piece of the same channel replaces an earlier one.
        StreamCase{"LaterPieceReplacesAnEarlierOne",
                   {{E, '2', 'F', E, '3', 'c', E, '2', 0x00}},
                   {{2, {rcProgVerifyOk, "Prog and verify ok"}}, {3, {rcEraseChip, "erase Chip"}}}},
        // Bytes before any marker since load belong to channel 0; the last recognised byte decides.
        StreamCase{"BeforeAnyMarkerChannel0", {{'F', 'f', 0x05}}, {{0, {rcVerifyError, "Verify error"}}}},
        // A marker cut between two polls.
        StreamCase{"MarkerCutBetweenPolls", {{'x', 'y', E}, {'4', 0x01}}, {{4, {rcPowerDown, "Device Power down"}}}},
        // Bytes of no known channel are dropped.
        StreamCase{"NoKnownChannelDropped", {{E, '9', 0x00, E, '1', 0x04}}, {{1, {rcNotEmpty, "Device not empty"}}}},
        // Bytes without a new marker count for the channel of the last one.
        StreamCase{"LastMarkersChannel", {{E, '6', 'E'}, {0x02}}, {{6, {rcWrongSignature, "Wrong signature"}}}},
        // 'C' and other bytes change nothing.
        StreamCase{"OtherBytesChangeNothing", {{E, '5', 'C', 'x', 0x06}}, {}},
        // Other bytes do not put the stream out of step: what follows them still counts.
        StreamCase{"StatusAfterOtherBytesCounts", {{E, '5', 'c', 'C', 'x', 'F'}}, {{5, {rcProgFlash, "prog Flash"}}}},
    };
}

// The cases of the given names, in their order above.
inline std::vector<StreamCase> Named(const std::vector<std::string>& names) {
    std::vector<StreamCase> out;
    for (const StreamCase& c : Cases()) {
        for (const std::string& n : names)
            if (n == c.name) out.push_back(c);
    }
    return out;
}

// What a channel's status should be after the case's stream.
inline std::pair<TResultCode, std::string> Expected(const StreamCase& c, int32_t channel) {
    const auto it = c.expect.find(channel);
    return it != c.expect.end() ? it->second : std::pair<TResultCode, std::string>{rcUnknown, ""};
}

}  // namespace status_stream
