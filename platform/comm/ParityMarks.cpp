#include "ParityMarks.h"

namespace comm::detail {

namespace {

constexpr uint8_t kMark = 0xFF;

// The raw length of the sequence at raw[i]: 1 for a plain byte, 2 for a
// doubled 0xFF, 3 for a marked byte; 0 when it does not end before n. An 0xFF
// followed by anything else is no mark (queued before marking was on) and
// stands for itself.
int SequenceAt(const uint8_t* raw, int i, int n) {
    if (raw[i] != kMark) return 1;
    if (i + 1 >= n) return 0;
    if (raw[i + 1] == kMark) return 2;
    if (raw[i + 1] != 0) return 1;
    return i + 2 < n ? 3 : 0;
}

}  // namespace

int UnfinishedMark(const uint8_t* raw, int n) {
    for (int i = 0; i < n;) {
        const int len = SequenceAt(raw, i, n);
        if (len == 0) return i;
        i += len;
    }
    return n;
}

int TakeOutMarks(uint8_t* raw, int n) {
    int out = 0;
    for (int i = 0; i < n;) {
        const int len = SequenceAt(raw, i, n);
        if (len == 0) break;
        raw[out++] = raw[i + len - 1];
        i += len;
    }
    return out;
}

}  // namespace comm::detail
