#include "beep/Beep.h"

#include <fcntl.h>
#include <unistd.h>

namespace beep {

void MessageBeep() {
    // O_NOCTTY: never acquire a terminal; O_NONBLOCK: a stopped terminal must not hold us.
    int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    const char bell = '\a';
    ssize_t ignored = ::write(fd, &bell, 1);
    (void)ignored;
    ::close(fd);
}

}  // namespace beep
