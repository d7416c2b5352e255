/*
 * Opens a path without blocking, then judges the file through the descriptor, so a rename between
 * the open and the check cannot swap in another file.
 */
#include "fileio/RegularFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fileio {

namespace {

bool HoldsAZero(const std::string& path) { return path.find('\0') != std::string::npos; }

}  // namespace

int OpenWithoutWaiting(const std::string& path, int flags, mode_t mode) {
    if (HoldsAZero(path)) {
        errno = EINVAL;
        return -1;
    }
    // A FIFO opened with O_WRONLY while nobody reads it fails here with ENXIO instead of waiting.
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    const int status = ::fcntl(fd, F_GETFL);
    // Clears just the one bit, so status flags such as O_APPEND survive.
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

int OpenRegular(const std::string& path, int flags, mode_t mode) {
    // Truncate only once the file is known to be regular.
    const int fd = OpenWithoutWaiting(path, flags & ~O_TRUNC, mode);
    if (fd < 0) return -1;
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0) {
        err = errno;
    } else if (!S_ISREG(st.st_mode)) {
        // A folder gets this far only when opened for reading; with O_WRONLY the open itself
        // already fails with EISDIR.
        err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    } else if ((flags & O_TRUNC) != 0 && ::ftruncate(fd, 0) != 0) {
        err = errno;
    }
    if (err != 0) {
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && !HoldsAZero(path) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool SameFile(int a, int b) {
    struct stat sa {
    }, sb{};
    // Inode numbers are unique only within one device, so both must match; a failed fstat counts
    // as different.
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace fileio
