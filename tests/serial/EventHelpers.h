// Helpers for the tests of the event thread: a fake device kept busy, and a
// call run inside the next dispatch step (inside a Close).
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "comm/FakeDevice.h"

// Feeds the fake a byte every 10 ms, so that the event thread stays alive
// however slowly the test runs.
class KeepAlive {
public:
    explicit KeepAlive(comm::FakeDevice& fake);
    ~KeepAlive();
    KeepAlive(const KeepAlive&) = delete;
    KeepAlive& operator=(const KeepAlive&) = delete;

private:
    std::atomic<bool> run_{true};
    std::thread thread_;
};

// Runs `f` in the next dispatch step of the calling thread (inside a Close).
void RunInNextDispatch(std::function<void()>& f);
