// An advisory lock (flock) on a file, so that programs sharing a file take
// turns at it. Held from Acquire until the object ends; bounded waits only.
#pragma once

#include <string>

namespace fileio {

class FileLock {
public:
    enum class Outcome {
        Locked,  // held now
        NoFile,  // the file could not be opened (or made): nothing is held
        Unsupported,  // the file system keeps no such locks: nothing is held
        TimedOut,  // another holder kept it for the whole wait
    };

    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Locks the file at path, exclusively or shared; with create, a missing
    // file is made (mode 0600). Waits at most timeoutMs for another holder.
    Outcome Acquire(const std::string& path, bool exclusive, bool create, int timeoutMs);
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace fileio
