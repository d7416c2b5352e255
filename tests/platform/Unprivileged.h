// Runs a check as an unprivileged user when the tests run as root, since root
// ignores the permission bits that the check is about.
#pragma once

#include <cstdio>
#include <functional>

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

}  // namespace testplatform
