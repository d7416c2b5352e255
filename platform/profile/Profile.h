// Profile (INI) files: sections of key=value lines. Sections and keys are
// found without regard to case; values come back trimmed of blanks and tabs;
// a missing file, section or key gives the default. A write creates the file
// and the section. A file name without any '/' lies in WindowsDirectory().
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace profile {

// Longest value text a read returns (a longer one is cut).
constexpr size_t kMaxValueLength = 255;
// Bytes of the name lists, each name with its terminator, plus the final one.
constexpr size_t kNamesBufferSize = 32000;

// The value of Key in Section, or Default (cut to kMaxValueLength).
std::string GetString(const std::string& path, const std::string& section, const std::string& key,
                      const std::string& defaultValue);
// Key names of a section / the section names, in file order, cut to fit
// kNamesBufferSize as the system's profile functions cut them.
std::vector<std::string> GetKeyNames(const std::string& path, const std::string& section);
std::vector<std::string> GetSectionNames(const std::string& path);

// Writes Key=Value, creating the file and the section. The file is replaced
// whole (a link stays a link, the mode is kept), or rewritten in place where
// only the file, not its folder, may be written; false when it cannot be
// written at all (nothing of the old file is lost then).
bool WriteString(const std::string& path, const std::string& section, const std::string& key, const std::string& value);
bool DeleteKey(const std::string& path, const std::string& section, const std::string& key);
bool DeleteSection(const std::string& path, const std::string& section);

// $XDG_CONFIG_HOME, else $HOME/.config (no trailing '/').
std::string WindowsDirectory();
// Full file name of the running program (/proc/self/exe).
std::string ApplicationFileName();
// A path without '/' is taken relative to WindowsDirectory().
std::string ResolvePath(const std::string& path);

}  // namespace profile
