/*
 * Checks the line settings against what termios can express, then rewrites the caller's record for
 * raw mode with that frame and flow control. Each rejection comes before the first change, so
 * -EINVAL leaves the record untouched.
 */
#include "TermiosFrame.h"

#include <cerrno>

namespace comm::detail {

int BuildTermios(const LineSettings& s, termios& t) {
    if (s.dataBits < 5 || s.dataBits > 8) return -EINVAL;
    if (s.stopBits == StopBits::OnePointFive && s.dataBits != 5) return -EINVAL;
    // No DSR sensitivity, error-character replacement or null stripping in termios.
    if (s.dsrSensitivity || s.errorCharReplace || s.nullStrip) return -EINVAL;
    // Output flow control by DSR: none in termios either.
    if (!s.keepFlowControl && s.dsrFlow) return -EINVAL;

    // Saved first because cfmakeraw clears IXON and the masks below clear the rest;
    // keepFlowControl puts them back.
    const tcflag_t oldFlow = t.c_iflag & (IXON | IXOFF | IXANY);
    const tcflag_t oldCts = t.c_cflag & CRTSCTS;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= s.dataBits == 5 ? CS5 : s.dataBits == 6 ? CS6 : s.dataBits == 7 ? CS7 : CS8;
    switch (s.parity) {
        case Parity::None: break;
        case Parity::Odd: t.c_cflag |= PARENB | PARODD; break;
        case Parity::Even: t.c_cflag |= PARENB; break;
        // CMSPAR makes the parity bit constant: 1 with PARODD (mark), 0 without (space).
        case Parity::Mark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
        case Parity::Space: t.c_cflag |= PARENB | CMSPAR; break;
    }
    if (s.stopBits != StopBits::One) t.c_cflag |= CSTOPB;  // 1.5 with 5 data bits
    t.c_iflag &= ~(INPCK | IGNPAR | IXON | IXOFF | IXANY);
    // With IGNPAR and PARMRK off, a byte failing this check reads as 0 instead of being dropped.
    if (s.parityCheck) t.c_iflag |= INPCK;
    if (s.keepFlowControl) {
        t.c_iflag |= oldFlow;
        t.c_cflag |= oldCts;
    } else {
        if (s.ctsFlow) t.c_cflag |= CRTSCTS;
        if (s.xonXoff) t.c_iflag |= IXON | IXOFF;
    }
    t.c_cc[VSTART] = static_cast<cc_t>(s.xonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(s.xoffChar);
    t.c_cc[VMIN] = 1;  // with O_NONBLOCK: EAGAIN when empty, 0 only at hang-up
    t.c_cc[VTIME] = 0;
    return 0;
}

}  // namespace comm::detail
