/*
 * Keeps an anonymous memory file open and names it through /proc/self/fd, so the path works only
 * inside this process and while the object lives.
 */
#include "fileio/MemoryFile.h"

#include <cerrno>

#include <sys/mman.h>
#include <unistd.h>

namespace fileio {

MemoryFile::MemoryFile() : fd_(::memfd_create("chanlink", MFD_CLOEXEC)) {}

MemoryFile::~MemoryFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::string MemoryFile::Path() const { return fd_ >= 0 ? "/proc/self/fd/" + std::to_string(fd_) : std::string(); }

bool MemoryFile::Contents(std::string& out) const {
    out.clear();
    if (fd_ < 0) return false;
    char buf[16384];
    // pread takes its own offset, so each call starts at byte 0.
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd_, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<size_t>(n));
        at += n;
    }
}

}  // namespace fileio
