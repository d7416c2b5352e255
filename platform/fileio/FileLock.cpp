#include "fileio/FileLock.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "fileio/RegularFile.h"

namespace fileio {

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

FileLock::Outcome FileLock::Acquire(const std::string& path, bool exclusive, bool create, int timeoutMs) {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    int fd = OpenRegular(path, create ? O_RDWR | O_CREAT : O_RDONLY, 0600);
    if (fd < 0 && create) fd = OpenRegular(path, O_RDONLY);  // made by another user, say
    if (fd < 0) return Outcome::NoFile;

    // flock has no timed form: try, and sleep briefly between tries. The
    // holders here keep a lock for milliseconds.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) {
            fd_ = fd;
            return Outcome::Locked;
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            ::close(fd);
            return Outcome::Unsupported;
        }
        if (Clock::now() >= deadline) {
            ::close(fd);
            return Outcome::TimedOut;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace fileio
