/*
 * Makes a uniquely named folder on construction and keeps its path for the destructor to remove.
 */
#include "TempDir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "Unprivileged.h"

namespace testsupport {

TempDir::TempDir(const std::string& prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the six X's inside tmpl itself, so path_ can be set only afterwards.
    if (::mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder " + tmpl + ": " + std::strerror(errno));
    ::chmod(tmpl.c_str(), 0755);
    path_ = tmpl;
}

TempDir::~TempDir() { testplatform::RemoveTree(path_); }

}  // namespace testsupport
