// The bits in which a serial line reports what happened on it, with the values
// of the Win32 EV_ and CE_ flags: the comm layer produces them and the serial
// port component hands them on unchanged (its event masks and the Errors of
// OnError), so both use these definitions.
#pragma once

#include <cstdint>

namespace comm {

// Events, one bit each.
inline constexpr uint32_t EV_RXCHAR = 0x0001, EV_RXFLAG = 0x0002, EV_TXEMPTY = 0x0004, EV_CTS = 0x0008, EV_DSR = 0x0010,
                          EV_RLSD = 0x0020, EV_BREAK = 0x0040, EV_ERR = 0x0080, EV_RING = 0x0100;

// Line errors: CE_RXOVER the receive queue overran (the driver's buffer),
// CE_OVERRUN the hardware did.
inline constexpr uint32_t CE_RXOVER = 0x0001, CE_OVERRUN = 0x0002, CE_RXPARITY = 0x0004, CE_FRAME = 0x0008,
                          CE_BREAK = 0x0010;

}  // namespace comm
