// Internal: line settings into a termios record (raw mode, frame, flow control,
// characters; not the speed). -EINVAL for what Linux cannot do; like the whole
// layer, 0 or -errno.
#pragma once

#include <termios.h>

#include <cstdint>

#include "comm/Comm.h"

namespace comm::detail {

int BuildTermios(const LineSettings& s, termios& t);

// Rates without a termios constant, through termios2 (CustomBaud.cpp).
int SetCustomBaud(int fd, uint32_t rate);
int GetCustomBaud(int fd, uint32_t& rate);

}  // namespace comm::detail
