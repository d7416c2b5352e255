// Saving a whole file so that a reader sees the old content or the new, never
// a mix: a new file beside the target, synced, renamed over it, the folder
// synced. A symbolic link stays a link (its target is replaced) and the file
// keeps its mode. Where the folder cannot be written but the file can, the
// file is rewritten in place instead.
#pragma once

#include <string>
#include <string_view>

namespace fileio {

// The file that path finally names: symbolic links followed (a relative link
// from its own folder), at most 40 of them. A path that names nothing yet, or
// a dangling link, gives where the file would be made.
std::string ResolveTarget(const std::string& path);

// Replaces the content of the file at path (made when missing). False, with
// errno set, when it could not be written; the old file is then whole unless
// the in-place rewrite itself failed. Refuses to replace anything that is not
// a regular file (a folder, a FIFO, a device).
bool SaveAtomically(const std::string& path, std::string_view data);

}  // namespace fileio
