// Descriptor I/O shared by the file layer and the component: restarted on
// EINTR, never raising.
#pragma once

#include <cerrno>
#include <cstddef>

#include <sys/types.h>
#include <unistd.h>

namespace container_detail {

// One read: bytes read, 0 at the end of the file, -1 on an error.
inline ssize_t ReadSome(int fd, void* buf, size_t n) {
    for (;;) {
        ssize_t got = ::read(fd, buf, n);
        if (got >= 0 || errno != EINTR) return got;
    }
}

// Bytes written; fewer than n after any failure, with errno telling why.
inline size_t WriteQuietly(int fd, const void* buf, size_t n) {
    const char* p = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < n) {
        ssize_t put = ::write(fd, p + done, n - done);
        if (put > 0)
            done += static_cast<size_t>(put);
        else if (put < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    return done;
}

}  // namespace container_detail
