// Internal: what a tty that checks parity queues (PARMRK), turned back into
// the bytes received. The line discipline doubles a received 0xFF (FF FF) and
// puts FF 00 before a byte received with a parity or framing error; that byte
// is delivered as received, and the driver's counters report its error as they
// report every line error. A mark is queued whole, so its rest is there as
// soon as its first byte is.
#pragma once

#include <cstdint>

namespace comm::detail {

// Where an unfinished mark at the end of raw[0..n) begins (more raw bytes
// complete it); n when raw ends in none.
int UnfinishedMark(const uint8_t* raw, int n);

// Takes the marks out of raw[0..n) in place; the count of bytes received. An
// unfinished mark at the end gives nothing: its byte was lost (purged).
int TakeOutMarks(uint8_t* raw, int n);

}  // namespace comm::detail
