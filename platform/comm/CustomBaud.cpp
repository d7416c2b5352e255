// The line speed through termios2, for both directions at once. Kept in a file
// of its own: <asm/termbits.h> cannot be included beside <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>

namespace comm::detail {

namespace {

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

bool Near(uint32_t asked, uint32_t got) {
    const uint32_t diff = got > asked ? got - asked : asked - got;
    return diff <= asked / 50;
}

}  // namespace

bool SpeedsTaken(uint32_t asked, uint32_t in, uint32_t out) { return Near(asked, in) && Near(asked, out); }

int GetSpeeds(int fd, uint32_t& in, uint32_t& out) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return -errno;
    in = t.c_ispeed;
    out = t.c_ospeed;
    return 0;
}

int SetSpeeds(int fd, uint32_t rate) {
    if (rate == 0) return -EINVAL;  // B0 would hang up the line
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return -errno;
    // The input bits are set as well: left as they were, a rate that the
    // previous setting (or opener) gave the input direction would stay.
    const tcflag_t code = StandardCode(rate);
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= code | (code << IBSHIFT);
    t.c_ispeed = rate;
    t.c_ospeed = rate;
    if (ioctl(fd, TCSETS2, &t) != 0) return -errno;
    // A driver takes what it can and says so only in what it reports back.
    uint32_t in = 0, out = 0;
    if (int err = GetSpeeds(fd, in, out); err != 0) return err;
    return SpeedsTaken(rate, in, out) ? 0 : -EINVAL;
}

}  // namespace comm::detail
