// Opening files that must be regular files (projects, the store, settings):
// a FIFO or a device given in their place never blocks the caller, it is
// refused.
#pragma once

#include <string>

#include <sys/types.h>

namespace fileio {

// open(2) with flags and mode, but without waiting for a FIFO's other end or
// a device; then fstat: anything but a regular file is closed again and gives
// -1 with errno EINVAL (EISDIR for a folder). O_TRUNC is applied only once
// the file is known to be regular. The descriptor is blocking and close-on-exec.
int OpenRegular(const std::string& path, int flags, mode_t mode = 0);

// True when path names (through links) an existing regular file.
bool IsRegularFile(const std::string& path);

}  // namespace fileio
