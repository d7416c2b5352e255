#include "TermiosFrame.h"

#include <algorithm>
#include <cerrno>

namespace comm::detail {

namespace {

constexpr tcflag_t kFrame = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;

termios ToTermios(const LineRecord& r) {
    termios t{};
    t.c_iflag = r.iflag;
    t.c_oflag = r.oflag;
    t.c_cflag = r.cflag;
    t.c_lflag = r.lflag;
    t.c_line = r.line;
    std::copy_n(r.cc, std::min(sizeof r.cc, sizeof t.c_cc), t.c_cc);
    return t;
}

// The flags and characters of `t` over `r`, whose speeds stay.
void TakeFlags(LineRecord& r, const termios& t) {
    r.iflag = t.c_iflag;
    r.oflag = t.c_oflag;
    r.cflag = t.c_cflag;
    r.lflag = t.c_lflag;
    r.line = t.c_line;
    std::copy_n(t.c_cc, std::min(sizeof r.cc, sizeof t.c_cc), r.cc);
}

tcflag_t SizeBits(int dataBits) { return dataBits == 5 ? CS5 : dataBits == 6 ? CS6 : dataBits == 7 ? CS7 : CS8; }

}  // namespace

int BuildTermios(const LineSettings& s, termios& t) {
    int result = 0;
    // No DSR sensitivity, error-character replacement or null stripping in
    // termios, and no output flow control by DSR.
    if (s.dsrSensitivity || s.errorCharReplace || s.nullStrip) result = -EINVAL;
    if (!s.keepFlowControl && s.dsrFlow) result = -EINVAL;

    const tcflag_t oldFlow = t.c_iflag & (IXON | IXOFF | IXANY);
    const tcflag_t oldCts = t.c_cflag & CRTSCTS;
    const tcflag_t oldSize = t.c_cflag & CSIZE;
    const tcflag_t oldStop = t.c_cflag & CSTOPB;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(kFrame | CRTSCTS);
    tcflag_t size = oldSize;
    if (s.dataBits >= 5 && s.dataBits <= 8) {
        size = SizeBits(s.dataBits);
    } else {
        result = -EINVAL;
    }
    t.c_cflag |= size;
    switch (s.parity) {
        case Parity::None: break;
        case Parity::Odd: t.c_cflag |= PARENB | PARODD; break;
        case Parity::Even: t.c_cflag |= PARENB; break;
        case Parity::Mark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
        case Parity::Space: t.c_cflag |= PARENB | CMSPAR; break;
    }
    if (s.stopBits == StopBits::OnePointFive && size != CS5) {
        t.c_cflag |= oldStop;  // 1.5 stop bits exist beside 5 data bits only
        result = -EINVAL;
    } else if (s.stopBits != StopBits::One) {
        t.c_cflag |= CSTOPB;  // 1.5 with 5 data bits
    }
    t.c_iflag &= ~(INPCK | IGNPAR | PARMRK | IXON | IXOFF | IXANY);
    // An errored byte is marked rather than replaced by a null, so that the
    // byte reaches the reader as it was received.
    if (s.parityCheck) t.c_iflag |= INPCK | PARMRK;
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
    return result;
}

int ApplyLineSettings(LineIo& io, const LineSettings& s) {
    LineRecord before;
    if (int err = io.Read(before); err != 0) return err;
    termios t = ToTermios(before);
    int result = BuildTermios(s, t);
    LineRecord wanted = before;
    TakeFlags(wanted, t);
    if (s.baud == 0) {
        result = -EINVAL;  // B0 would hang up the line
    } else {
        SetRate(wanted, s.baud);
    }
    if (int err = io.Write(wanted); err != 0) return err;
    LineRecord now;
    if (int err = io.Read(now); err != 0) return err;
    if (s.baud != 0 && !SpeedsTaken(s.baud, now.ispeed, now.ospeed)) {
        // A driver takes what it can and says so only in what it reports
        // back: the line must not run at a rate that nobody asked for.
        KeepRate(wanted, before);
        if (int err = io.Write(wanted); err != 0) return err;
        if (int err = io.Read(now); err != 0) return err;
        result = -EINVAL;
    }
    // A write succeeds when any part of it took, and ptys force 8 data bits
    // without parity.
    if ((now.cflag & kFrame) != (wanted.cflag & kFrame)) result = -EINVAL;
    return result;
}

}  // namespace comm::detail
