// Internal: line settings into a termios record (raw mode, frame, flow control,
// characters; not the speed), and onto a line with the speed. Like the whole
// layer, 0 or -errno.
#pragma once

#include <termios.h>

#include <cstdint>

#include "LineIo.h"
#include "comm/Comm.h"

namespace comm::detail {

// Always makes the line raw (no echo, no translation, no canonical mode) and
// puts every setting that Linux can carry into `t`; a setting that it cannot
// carry (4 data bits, 1.5 stop bits beside more than 5 data bits, DSR
// sensitivity or flow, error-character replacement, null stripping) leaves
// the line's own value and makes the result -EINVAL. A parity check marks the
// errored bytes (PARMRK): see ParityMarks.h.
int BuildTermios(const LineSettings& s, termios& t);

// Applies the settings and the speed in one call. A rate that the driver
// reports back otherwise (beyond the 2 % of SpeedsTaken) is not carried: the
// line goes back to its previous rate with every other setting applied, and
// the result is -EINVAL, as it is for a frame that the line did not take
// (ptys force 8 data bits without parity) and for what BuildTermios refuses.
int ApplyLineSettings(LineIo& io, const LineSettings& s);

}  // namespace comm::detail
