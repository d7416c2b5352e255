// Internal: line settings into a termios record (raw mode, frame, flow control,
// characters; not the speed). -EINVAL for what Linux cannot do; like the whole
// layer, 0 or -errno.
#pragma once

#include <termios.h>

#include <cstdint>

#include "comm/Comm.h"

namespace comm::detail {

int BuildTermios(const LineSettings& s, termios& t);

// The line speed through termios2 (CustomBaud.cpp), any rate > 0: both
// directions, read back; -EINVAL when the driver did not take it.
int SetSpeeds(int fd, uint32_t rate);
// The speeds of both directions as the driver reports them.
int GetSpeeds(int fd, uint32_t& in, uint32_t& out);
// Whether read-back speeds are the asked rate, within the 2 % by which
// drivers (and the kernel for its standard rates) round.
bool SpeedsTaken(uint32_t asked, uint32_t in, uint32_t out);

}  // namespace comm::detail
