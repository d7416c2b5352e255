// A temporary folder of a test's own, removed with everything in it however
// the test ends.
#pragma once

#include <string>

namespace testsupport {

class TempDir {
public:
    // Makes a new folder under the system's temporary folder, named after
    // prefix; throws std::runtime_error when it cannot be made. Others may
    // enter it (0755), so that a check run as an unprivileged user reaches it.
    explicit TempDir(const std::string& prefix = "chanlink-test");
    // Removes the folder, also what a check left without the owner's
    // permissions (a read-only folder inside it).
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace testsupport
