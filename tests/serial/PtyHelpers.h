// A pseudo-terminal whose master side the test holds, and small waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "WaitUntil.h"

using TestClock = std::chrono::steady_clock;

long MsSince(TestClock::time_point start);

// testsupport::WaitUntil within the serial tests' bound: `done` polled until
// it holds or `ms` pass; its last value.
inline bool WaitFor(const std::function<bool()>& done, int ms = 2000) { return testsupport::WaitUntil(done, ms); }

// Threads of this process now. A port's event thread leaves no other trace
// on a silent pty, so tests see it end by the count going back.
size_t ThreadCount();

struct Pty {
    int master = -1;
    std::string slavePath;
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    void CloseMaster();
    void Send(const std::vector<uint8_t>& bytes) const;
    // Reads what the master has, waiting up to `ms` for `count` bytes.
    std::vector<uint8_t> Receive(size_t count, int ms = 2000) const;
};
