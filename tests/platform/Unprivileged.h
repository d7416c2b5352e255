// Runs a check in a forked child: as an unprivileged user when the tests run
// as root, since root ignores the permission bits that the check is about, or
// with mounts of its own (a small file system to fill, an empty /proc).
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testplatform {

constexpr int kCouldNotDrop = 125;

// fn's result (0 = passed, else the number of the failed step), computed in a
// forked child that has become nobody (65534) when the caller is root;
// kCouldNotDrop when the privileges could not be dropped, -1 when the child
// did not end normally.
inline int RunUnprivileged(const std::function<int()>& fn) {
    if (::geteuid() != 0) return fn();
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::geteuid() == 0) ::_exit(kCouldNotDrop);
        ::_exit(fn() & 0x7F);
    }
    int st = 0;
    if (::waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
    return WEXITSTATUS(st);
}

// fn's result, computed in a forked child with mounts of its own that nobody
// else sees; kNoOwnMounts when the child may not have them (not root), -1
// when it did not end normally. fn may answer kNoOwnMounts itself when a
// mount of its own fails.
constexpr int kNoOwnMounts = kCouldNotDrop;
inline int WithOwnMounts(const std::function<int()>& fn) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(kNoOwnMounts);
        ::_exit(fn() & 0x7F);
    }
    int st = 0;
    if (::waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
    return WEXITSTATUS(st);
}

// While it lives, the calling thread alone passes no permission bits that it
// could pass before (root's CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH leave
// its effective set), so that a mode binds root's engine call too while the
// process's other threads (a simulator) run on as they were. Capabilities
// belong to a thread; the permitted set keeps them, so they come back.
class ThreadWithoutPermissionOverride {
public:
    ThreadWithoutPermissionOverride() {
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct dropped[2] = {saved_[0], saved_[1]};
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) dropped[cap / 32].effective &= ~(1u << (cap % 32));
        changed_ = ::syscall(SYS_capset, &header_, dropped) == 0;
    }
    ~ThreadWithoutPermissionOverride() {
        if (changed_) (void)::syscall(SYS_capset, &header_, saved_);
    }
    ThreadWithoutPermissionOverride(const ThreadWithoutPermissionOverride&) = delete;
    ThreadWithoutPermissionOverride& operator=(const ThreadWithoutPermissionOverride&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool changed_ = false;
};

// Removes a test's folder with everything in it, also what a check left without the owner's
// permissions (a folder made read-only and not given back after a failed step). Links are not
// followed.
inline void RemoveTree(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        if (it->symlink_status(ignored).type() == fs::file_type::directory)
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path, ec);
}

// The names in a folder, sorted, so that a file made or left beside others shows.
inline std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Fills the file system under folder (a file "filler" there) until it takes
// no byte more; false when it could not be filled.
inline bool FillUp(const std::string& folder) {
    const int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::vector<char> block(4096, 'x');
    bool full = false;
    for (size_t size = block.size(); !full;) {
        const ssize_t n = ::write(fd, block.data(), size);
        if (n > 0) continue;
        if (n == 0 || errno != ENOSPC) break;
        full = size == 1;
        size = std::max<size_t>(size / 2, 1);
    }
    ::close(fd);
    return full;
}

}  // namespace testplatform
