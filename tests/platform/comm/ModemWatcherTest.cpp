// The modem-line watcher through its ioctl seam, and the counters' meaning.
#include "ModemWatcher.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "comm/Comm.h"

namespace {

using namespace comm;
using namespace comm::detail;
using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 3000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A driver in memory. WaitForChange blocks in poll() as TIOCMIWAIT blocks in
// the kernel, so only the watcher's signal gets it out (EINTR).
class FakeModemIo : public ModemIo {
public:
    FakeModemIo() : wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~FakeModemIo() override { close(wakeFd_); }

    // errno values; the calls answer -errno, as the seam does.
    int waitError = 0;  // what WaitForChange refuses with instead of blocking
    int countersError = 0;  // TIOCGICOUNT refused
    int linesError = 0;  // TIOCMGET refused
    // Run after each successful ReadCounters, with the lock held: a line that
    // moves right after the watcher looked.
    std::function<void(LineCounters&)> afterRead;

    // A line moves: counters and levels change, a blocked wait returns.
    void Move(const std::function<void(LineCounters&, int&)>& change) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            change(counters_, lines_);
        }
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
    }
    int Waits() const { return waits_.load(); }
    int LineReads() const { return lineReads_.load(); }

    int WaitForChange() override {
        ++waits_;
        if (waitError != 0) return -waitError;
        pollfd p{wakeFd_, POLLIN, 0};
        if (poll(&p, 1, -1) < 0) return -errno;  // EINTR from the stop signal
        uint64_t value = 0;
        [[maybe_unused]] ssize_t n = read(wakeFd_, &value, sizeof value);
        return hangUpAfterWake ? -EIO : 0;
    }
    int ReadCounters(LineCounters& c) override {
        if (countersError != 0) return -countersError;
        std::lock_guard<std::mutex> lock(mutex_);
        c = counters_;
        if (afterRead) afterRead(counters_);
        return 0;
    }
    int ReadLines(int& lines) override {
        ++lineReads_;
        if (linesError != 0) return -linesError;
        std::lock_guard<std::mutex> lock(mutex_);
        lines = lines_;
        return 0;
    }
    bool hangUpAfterWake = false;

private:
    int wakeFd_;
    std::mutex mutex_;
    LineCounters counters_;
    int lines_ = 0;
    std::atomic<int> waits_{0};
    std::atomic<int> lineReads_{0};
};

constexpr uint32_t kModem = EV_CTS | EV_DSR | EV_RING | EV_RLSD;

struct LineCase {
    const char* name;
    void (*move)(LineCounters&, int&);
    uint32_t event;
};
const LineCase kLines[] = {
    {"CTS",
     [](LineCounters& c, int& l) {
         ++c.cts;
         l ^= kLineCts;
     },
     EV_CTS},
    {"DSR",
     [](LineCounters& c, int& l) {
         ++c.dsr;
         l ^= kLineDsr;
     },
     EV_DSR},
    {"RING",
     [](LineCounters& c, int& l) {
         ++c.rng;
         l ^= kLineRing;
     },
     EV_RING},
    {"RLSD",
     [](LineCounters& c, int& l) {
         ++c.dcd;
         l ^= kLineRlsd;
     },
     EV_RLSD},
};

// Both ways of watching tell which line moved.
TEST(ModemWatcher, TellsWhichLineMovedWaitingAndPolling) {
    for (bool refuseWait : {false, true}) {
        for (const LineCase& c : kLines) {
            auto io = std::make_shared<FakeModemIo>();
            if (refuseWait) io->waitError = ENOTTY;
            std::atomic<int> notified{0};
            ModemWatcher watcher(io, kModem | EV_RXCHAR, [&] { ++notified; });
            io->Move(c.move);
            ASSERT_TRUE(WaitFor([&] { return notified.load() > 0; })) << c.name << " refuseWait " << refuseWait;
            EXPECT_EQ(watcher.Take(), c.event) << c.name;
            EXPECT_EQ(watcher.Take(), 0u);
            EXPECT_EQ(watcher.CurrentMode(), refuseWait ? ModemWatcher::Polling : ModemWatcher::Waiting);
        }
    }
}

TEST(ModemWatcher, OnlyTheLinesAskedFor) {
    auto io = std::make_shared<FakeModemIo>();
    std::atomic<int> notified{0};
    ModemWatcher watcher(io, EV_DSR, [&] { ++notified; });
    io->Move(kLines[0].move);  // CTS: not asked for
    ASSERT_TRUE(WaitFor([&] { return io->Waits() >= 2; }));  // seen, and waiting again
    EXPECT_EQ(notified.load(), 0);
    io->Move(kLines[1].move);
    ASSERT_TRUE(WaitFor([&] { return notified.load() > 0; }));
    EXPECT_EQ(watcher.Take(), EV_DSR);
}

// A line that moves after the watcher read the counters and before it waits
// again raises no wake-up of its own: the counters show it.
TEST(ModemWatcher, ChangeBetweenWaitsIsSeen) {
    auto io = std::make_shared<FakeModemIo>();
    std::atomic<int> reads{0};
    std::atomic<int> notified{0};
    ModemWatcher watcher(io, kModem, [&] { ++notified; });
    ASSERT_TRUE(WaitFor([&] { return io->Waits() >= 1; }));
    io->afterRead = [&](LineCounters& c) {
        if (++reads == 1) ++c.dsr;  // right after the read that follows the CTS wake-up
    };
    io->Move(kLines[0].move);
    ASSERT_TRUE(WaitFor([&] { return notified.load() >= 2; }));
    EXPECT_EQ(watcher.Take(), EV_CTS | EV_DSR);
}

TEST(ModemWatcher, StopInterruptsABlockedWait) {
    auto io = std::make_shared<FakeModemIo>();
    auto watcher = std::make_unique<ModemWatcher>(io, kModem, [] {});
    ASSERT_TRUE(WaitFor([&] { return io->Waits() >= 1; }));
    // The fake blocks for ever unless the signal interrupts it.
    auto stopped = std::async(std::launch::async, [&] { watcher.reset(); });
    EXPECT_EQ(stopped.wait_for(5s), std::future_status::ready);
}

TEST(ModemWatcher, NoThreadWithoutModemEventsOrLines) {
    {
        auto io = std::make_shared<FakeModemIo>();
        ModemWatcher watcher(io, EV_RXCHAR | EV_BREAK, [] {});
        EXPECT_EQ(watcher.CurrentMode(), ModemWatcher::Off);
        EXPECT_EQ(io->Waits() + io->LineReads(), 0);
    }
    {
        auto io = std::make_shared<FakeModemIo>();
        io->countersError = ENOTTY;
        io->linesError = ENOTTY;
        ModemWatcher watcher(io, kModem, [] {});
        EXPECT_EQ(watcher.CurrentMode(), ModemWatcher::Off);
        EXPECT_EQ(io->Waits(), 0);
    }
}

TEST(ModemWatcher, PollsLinesOnlyWhileAlive) {
    auto io = std::make_shared<FakeModemIo>();
    io->countersError = EINVAL;  // no counters: TIOCMGET polling
    auto watcher = std::make_unique<ModemWatcher>(io, kModem, [] {});
    EXPECT_EQ(watcher->CurrentMode(), ModemWatcher::Polling);
    ASSERT_TRUE(WaitFor([&] { return io->LineReads() >= 3; }));
    watcher.reset();  // joined: nothing polls any more
    const int reads = io->LineReads();
    EXPECT_EQ(io->LineReads(), reads);
}

TEST(ModemWatcher, HangUpEndsTheWatch) {
    auto io = std::make_shared<FakeModemIo>();
    std::atomic<int> notified{0};
    ModemWatcher watcher(io, kModem, [&] { ++notified; });
    io->hangUpAfterWake = true;
    io->Move([](LineCounters&, int&) {});  // wakes, then EIO as a hung-up tty
    ASSERT_TRUE(WaitFor([&] { return watcher.CurrentMode() == ModemWatcher::Off; }));
    EXPECT_EQ(notified.load(), 0);
}

TEST(ModemWatcher, PtyHasNoModemLines) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ModemWatcher watcher(MakeTtyModemIo(slave), kModem, [] {});
    EXPECT_EQ(watcher.CurrentMode(), ModemWatcher::Off);
    // The seam's refusals, as the whole layer's, are -errno.
    const auto io = MakeTtyModemIo(slave);
    LineCounters counters;
    int lines = 0;
    EXPECT_LT(io->ReadCounters(counters), 0);  // -ENOTTY or -EINVAL, by kernel
    EXPECT_EQ(io->ReadLines(lines), -ENOTTY);
    close(slave);
    close(master);
}

TEST(LineCounters, ErrorBitsOfEachCounter) {
    struct Case {
        int LineCounters::*counter;
        uint32_t error;
    } cases[] = {
        {&LineCounters::frame, CE_FRAME},     {&LineCounters::parity, CE_RXPARITY},
        {&LineCounters::overrun, CE_OVERRUN}, {&LineCounters::bufOverrun, CE_RXOVER},
        {&LineCounters::brk, CE_BREAK},       {&LineCounters::cts, 0},
    };
    for (const Case& c : cases) {
        LineCounters before, after;
        after.*c.counter += 1;
        EXPECT_EQ(LineErrors(before, after), c.error);
    }
    LineCounters before, after;
    after.rng = 3;
    after.dcd = 1;
    EXPECT_EQ(ModemEvents(before, after), EV_RING | EV_RLSD);
}

}  // namespace
