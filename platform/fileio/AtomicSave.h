// Saving a whole file so that a reader sees the old content or the new, never
// a mix: a new file beside the target, synced, renamed over it, the folder
// synced. A symbolic link stays a link (its target is replaced) and the file
// keeps its mode.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace fileio {

// The file that path finally names: symbolic links followed (a relative link
// from its own folder), at most 40 of them. A path that names nothing yet, or
// a dangling link, gives where the file would be made.
std::string ResolveTarget(const std::string& path);

// A new file beside the file at path (the link target), made exclusively and
// never through a link, that takes the target's place whole on Commit. The
// caller fills it through Descriptor() or by Path() (code that writes by
// path). Removed again unless committed. The target is never written in
// place: where no new file can be made beside it, Valid() is false.
class Replacement {
public:
    explicit Replacement(const std::string& path);
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // False (errno set at the construction) when the new file could not be
    // made, or the target is not a regular file.
    bool Valid() const { return fd_ >= 0; }
    const std::string& Path() const { return temp_; }
    int Descriptor() const { return fd_; }
    // Syncs the new file, gives it the old one's mode (and owner, where
    // allowed), renames it over the target and syncs the folder. False, with
    // errno set, when any step failed; the target is then as it was.
    bool Commit();

private:
    std::string target_;
    std::string temp_;
    int fd_ = -1;
    bool existed_ = false;
    struct stat old_ {};
};

// For tests: called with the new file's path each time a Replacement has made
// one, before anything is written into it (a test plants something there).
// An empty hook removes it.
void SetReplacementMadeHookForTesting(std::function<void(const std::string& newFile)> hook);

// Removes new files that a Replacement of path left behind when its process
// was killed before Commit (their process is gone). For files whose every
// writer holds one lock, which the caller holds now.
void RemoveLeftReplacements(const std::string& path);

// Replaces the content of the file at path (made when missing). False, with
// errno set, when it could not be written; the old file is then whole.
// Refuses to replace anything that is not a regular file (a folder, a FIFO, a
// device). Where the folder takes no new file but the file itself may be
// written (a settings file of a program installed read-only), the file is
// rewritten in place, once room for the new text has been reserved, so that
// a full disk leaves the old text whole.
bool SaveAtomically(const std::string& path, std::string_view data);

}  // namespace fileio
