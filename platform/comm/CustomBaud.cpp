// Rates that termios has no constant for, through termios2 and BOTHER. Kept in
// a file of its own: <asm/termbits.h> cannot be included beside <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>

namespace comm::detail {

int SetCustomBaud(int fd, uint32_t rate) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return -errno;
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = rate;
    t.c_ospeed = rate;
    if (ioctl(fd, TCSETS2, &t) != 0) return -errno;
    return 0;
}

int GetCustomBaud(int fd, uint32_t& rate) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return -errno;
    rate = t.c_ospeed;
    return 0;
}

}  // namespace comm::detail
