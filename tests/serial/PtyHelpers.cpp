/*
 * Gives the serial tests a pseudo-terminal whose master end they read and write, along with an
 * elapsed-time reading and a thread count. The constructor sets the master non-blocking, so Send
 * and Receive try the call first and sleep in poll only when it moves no bytes. CloseMaster leaves
 * -1 behind, so the destructor does not close the descriptor a second time.
 */
#include "PtyHelpers.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

long MsSince(TestClock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(TestClock::now() - start).count();
}

size_t ThreadCount() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

Pty::Pty() {
    int slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    slavePath = name;
    close(slave);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
}

Pty::~Pty() { CloseMaster(); }

void Pty::CloseMaster() {
    if (master >= 0) close(master);
    master = -1;
}

void Pty::Send(const std::vector<uint8_t>& bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        pollfd p{master, POLLOUT, 0};
        if (poll(&p, 1, 1000) <= 0) throw std::runtime_error("pty master: write stuck");
    }
}

std::vector<uint8_t> Pty::Receive(size_t count, int ms) const {
    std::vector<uint8_t> got;
    const auto deadline = TestClock::now() + std::chrono::milliseconds(ms);
    while (got.size() < count) {
        uint8_t buf[512];
        // Each read takes whatever is ready, up to 512 bytes, so the result can be longer than
        // `count`.
        const ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) {
            got.insert(got.end(), buf, buf + n);
            continue;
        }
        const long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TestClock::now()).count();
        // Running out of time is not an error: the caller gets what did arrive, perhaps nothing.
        if (left <= 0) break;
        pollfd p{master, POLLIN, 0};
        poll(&p, 1, static_cast<int>(left));
    }
    return got;
}
