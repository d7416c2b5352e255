#include "fileio/FileLock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fileio {

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

FileLock::Outcome FileLock::Acquire(const std::string& folder, int timeoutMs) {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // O_DIRECTORY: a FIFO, a device or a file there is refused, never opened.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Outcome::NoFile;

    // flock has no timed form: try, and sleep between tries, a little longer
    // each time. The holders here keep a lock for milliseconds.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            fd_ = fd;
            return Outcome::Locked;
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            ::close(fd);
            return Outcome::Unsupported;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            ::close(fd);
            return Outcome::TimedOut;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

}  // namespace fileio
