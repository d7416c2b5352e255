// Opening files without ever blocking at the open: a FIFO or a device given
// where a regular file belongs (a project, the store, settings) is refused.
#pragma once

#include <string>

#include <sys/types.h>

namespace fileio {

// open(2) with flags and mode, but without waiting for a FIFO's other end or
// a device (O_NONBLOCK at the open only); the descriptor is then blocking and
// close-on-exec. -1 with errno on failure; EINVAL for a path with a zero byte
// inside, which the system would take for the shorter name before it.
int OpenWithoutWaiting(const std::string& path, int flags, mode_t mode = 0);

// OpenWithoutWaiting, then fstat: anything but a regular file is closed again and gives
// -1 with errno EINVAL (EISDIR for a folder). O_TRUNC is applied only once
// the file is known to be regular.
int OpenRegular(const std::string& path, int flags, mode_t mode = 0);

// True when path names (through links) an existing regular file.
bool IsRegularFile(const std::string& path);

// True when both descriptors are open on one file (device and inode): one
// name twice, a link and its target, or two names of one file.
bool SameFile(int a, int b);

}  // namespace fileio
