/*
 * Moves a tty's flags, control characters and speeds between the kernel's termios2 and a
 * LineRecord. SetRate and KeepRate edit only the record, so nothing reaches the line before Write.
 * As Write's success does not prove that the rate was taken, a caller reads the record again and
 * gives its speeds to SpeedsTaken.
 */
#include "LineIo.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>

namespace comm::detail {

namespace {

// BOTHER tells the kernel to use the numeric speed fields, so 250000 needs no code of its own.
tcflag_t StandardCode(uint32_t rate) {
    switch (rate) {
        case 110: return B110;
        case 300: return B300;
        case 600: return B600;
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        case 230400: return B230400;
        default: return BOTHER;
    }
}

// For 115200 the margin is 2304, so 112896 to 117504 pass; below 50 it is 0 and only an exact
// match does.
bool Near(uint32_t asked, uint32_t got) {
    const uint32_t diff = got > asked ? got - asked : asked - got;
    return diff <= asked / 50;
}

constexpr tcflag_t kSpeedBits = CBAUD | (CBAUD << IBSHIFT);
static_assert(sizeof(termios2::c_cc) <= sizeof(LineRecord::cc));

class TtyLineIo : public LineIo {
public:
    explicit TtyLineIo(int fd) : fd_(fd) {}

    int Read(LineRecord& r) override {
        struct termios2 t {};
        if (ioctl(fd_, TCGETS2, &t) != 0) return -errno;
        // Clears the tail of cc that termios2 does not fill, so that records compare equal by
        // content.
        r = {};
        r.iflag = t.c_iflag;
        r.oflag = t.c_oflag;
        r.cflag = t.c_cflag;
        r.lflag = t.c_lflag;
        r.line = t.c_line;
        std::copy(std::begin(t.c_cc), std::end(t.c_cc), r.cc);
        r.ispeed = t.c_ispeed;
        r.ospeed = t.c_ospeed;
        return 0;
    }

    int Write(const LineRecord& r) override {
        struct termios2 t {};
        t.c_iflag = r.iflag;
        t.c_oflag = r.oflag;
        t.c_cflag = r.cflag;
        t.c_lflag = r.lflag;
        t.c_line = r.line;
        std::copy_n(r.cc, sizeof t.c_cc, t.c_cc);
        t.c_ispeed = r.ispeed;
        t.c_ospeed = r.ospeed;
        return ioctl(fd_, TCSETS2, &t) == 0 ? 0 : -errno;
    }

private:
    int fd_;
};

}  // namespace

std::unique_ptr<LineIo> MakeTtyLineIo(int fd) { return std::make_unique<TtyLineIo>(fd); }

void SetRate(LineRecord& r, uint32_t rate) {
    // The input bits are set as well: left as they were, a rate that the
    // previous setting (or opener) gave the input direction would stay.
    const tcflag_t code = StandardCode(rate);
    r.cflag = (r.cflag & ~kSpeedBits) | code | (code << IBSHIFT);
    r.ispeed = rate;
    r.ospeed = rate;
}

void KeepRate(LineRecord& r, const LineRecord& from) {
    // Code and numbers go together: BOTHER means nothing without the speeds beside it.
    r.cflag = (r.cflag & ~kSpeedBits) | (from.cflag & kSpeedBits);
    r.ispeed = from.ispeed;
    r.ospeed = from.ospeed;
}

bool SpeedsTaken(uint32_t asked, uint32_t in, uint32_t out) { return Near(asked, in) && Near(asked, out); }

int GetSpeeds(int fd, uint32_t& in, uint32_t& out) {
    LineRecord r;
    // On failure `in` and `out` keep their values.
    if (int err = TtyLineIo(fd).Read(r); err != 0) return err;
    in = r.ispeed;
    out = r.ospeed;
    return 0;
}

}  // namespace comm::detail
