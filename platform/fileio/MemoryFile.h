// A file that lives in memory only and has a path, for code that writes by
// path (the container) when the bytes are wanted, not a file on disk.
#pragma once

#include <string>

namespace fileio {

class MemoryFile {
public:
    MemoryFile();
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    bool Valid() const { return fd_ >= 0; }
    // A path that opens this file (empty when it could not be made).
    std::string Path() const;
    // All that was written to it; false when it cannot be read back.
    bool Contents(std::string& out) const;

private:
    int fd_;
};

}  // namespace fileio
