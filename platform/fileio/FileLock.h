// An advisory lock (flock) on a folder, so that programs sharing the files in
// it take turns at them. The folder's own descriptor carries the lock: nothing
// is created, no path beside the files can be planted, and a read-only folder
// locks as well. Held from Acquire until the object ends; bounded waits only.
#pragma once

#include <string>

namespace fileio {

class FileLock {
public:
    enum class Outcome {
        Locked,  // held now
        NoFile,  // the folder could not be opened: nothing is held
        Unsupported,  // the file system keeps no such locks: nothing is held
        TimedOut,  // another holder kept it for the whole wait
    };

    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Locks the folder at path exclusively. Waits at most timeoutMs for
    // another holder.
    Outcome Acquire(const std::string& folder, int timeoutMs);
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace fileio
