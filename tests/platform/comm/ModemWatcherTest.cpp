// The modem-line watcher through its ioctl seam, and the counters' meaning.
#include "ModemWatcher.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <vector>

#include "WaitUntil.h"
#include "comm/Comm.h"

namespace {

using namespace comm;
using namespace comm::detail;
using namespace std::chrono_literals;

// testsupport::WaitUntil within the watcher tests' bound.
bool WaitFor(const std::function<bool()>& done) { return testsupport::WaitUntil(done, 3000); }

// A driver in memory: counters and levels that the test moves.
class FakeModemIo : public ModemIo {
public:
    // errno values; the calls answer -errno, as the seam does.
    std::atomic<int> countersError{0};  // TIOCGICOUNT refused (EIO: hung up)
    int linesError = 0;  // TIOCMGET refused
    // Run after each successful ReadCounters, with the lock held: a line that
    // moves right after the watcher looked at the counters, before it looks
    // at the levels.
    void SetAfterRead(std::function<void(LineCounters&, int&)> f) {
        std::lock_guard<std::mutex> lock(mutex_);
        afterRead_ = std::move(f);
    }

    void Move(const std::function<void(LineCounters&, int&)>& change) {
        std::lock_guard<std::mutex> lock(mutex_);
        change(counters_, lines_);
    }
    int CounterReads() const { return counterReads_.load(); }
    int LineReads() const { return lineReads_.load(); }

    int ReadCounters(LineCounters& c) override {
        ++counterReads_;
        if (countersError != 0) return -countersError;
        std::lock_guard<std::mutex> lock(mutex_);
        c = counters_;
        if (afterRead_) afterRead_(counters_, lines_);
        return 0;
    }
    int ReadLines(int& lines) override {
        ++lineReads_;
        if (linesError != 0) return -linesError;
        std::lock_guard<std::mutex> lock(mutex_);
        lines = lines_;
        return 0;
    }

private:
    std::mutex mutex_;
    std::function<void(LineCounters&, int&)> afterRead_;
    LineCounters counters_;
    int lines_ = 0;
    std::atomic<int> counterReads_{0};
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
TEST(ModemWatcher, TellsWhichLineMovedCountingAndPolling) {
    for (bool levelsOnly : {false, true}) {
        for (const LineCase& c : kLines) {
            auto io = std::make_shared<FakeModemIo>();
            if (levelsOnly) io->countersError = EINVAL;
            std::atomic<int> notified{0};
            ModemWatcher watcher(io, kModem | EV_RXCHAR, [&] { ++notified; });
            io->Move(c.move);
            ASSERT_TRUE(WaitFor([&] { return notified.load() > 0; })) << c.name << " levelsOnly " << levelsOnly;
            EXPECT_EQ(watcher.Take(), c.event) << c.name;
            EXPECT_EQ(watcher.Take(), 0u);
            EXPECT_EQ(watcher.CurrentMode(), levelsOnly ? ModemWatcher::Polling : ModemWatcher::Counting);
        }
    }
}

// A ring is counted at its trailing edge: its level going up alone is no
// event, and the fall with its count is one.
TEST(ModemWatcher, OneRingIsOneEvent) {
    auto io = std::make_shared<FakeModemIo>();
    std::atomic<int> notified{0};
    ModemWatcher watcher(io, kModem, [&] { ++notified; });
    ASSERT_EQ(watcher.CurrentMode(), ModemWatcher::Counting);
    io->Move([](LineCounters&, int& l) { l |= kLineRing; });
    int reads = io->CounterReads();
    ASSERT_TRUE(WaitFor([&] { return io->CounterReads() >= reads + 2; }));  // seen, and looked again
    EXPECT_EQ(notified.load(), 0);
    io->Move([](LineCounters& c, int& l) {
        l &= ~kLineRing;
        ++c.rng;
    });
    ASSERT_TRUE(WaitFor([&] { return notified.load() > 0; }));
    reads = io->CounterReads();
    ASSERT_TRUE(WaitFor([&] { return io->CounterReads() >= reads + 2; }));
    EXPECT_EQ(notified.load(), 1);
    EXPECT_EQ(watcher.Take(), EV_RING);
}

// A driver that keeps counters but does not count the modem lines in them:
// their levels still show the change.
TEST(ModemWatcher, LevelsMoveWhereTheCountersDoNot) {
    auto io = std::make_shared<FakeModemIo>();
    std::atomic<int> notified{0};
    ModemWatcher watcher(io, kModem, [&] { ++notified; });
    EXPECT_EQ(watcher.CurrentMode(), ModemWatcher::Counting);
    io->Move([](LineCounters&, int& l) { l ^= kLineRlsd; });
    ASSERT_TRUE(WaitFor([&] { return notified.load() > 0; }));
    EXPECT_EQ(watcher.Take(), EV_RLSD);
}

TEST(ModemWatcher, OnlyTheLinesAskedFor) {
    auto io = std::make_shared<FakeModemIo>();
    std::atomic<int> notified{0};
    ModemWatcher watcher(io, EV_DSR, [&] { ++notified; });
    io->Move(kLines[0].move);  // CTS: not asked for
    const int reads = io->CounterReads();
    ASSERT_TRUE(WaitFor([&] { return io->CounterReads() >= reads + 2; }));  // seen, and looked again
    EXPECT_EQ(notified.load(), 0);
    io->Move(kLines[1].move);
    ASSERT_TRUE(WaitFor([&] { return notified.load() > 0; }));
    EXPECT_EQ(watcher.Take(), EV_DSR);
}

// A line that moves right after a reading of the counters is seen at the
// next one: each reading is compared with the last.
TEST(ModemWatcher, ChangeBetweenReadingsIsSeen) {
    auto io = std::make_shared<FakeModemIo>();
    std::atomic<int> reads{0};
    std::atomic<int> notified{0};
    ModemWatcher watcher(io, kModem, [&] { ++notified; });
    ASSERT_TRUE(WaitFor([&] { return io->CounterReads() >= 2; }));
    io->SetAfterRead([&](LineCounters& c, int&) {
        if (++reads == 1) ++c.dsr;  // right after the read that follows the CTS wake-up
    });
    io->Move(kLines[0].move);
    ASSERT_TRUE(WaitFor([&] { return notified.load() >= 2; }));
    EXPECT_EQ(watcher.Take(), EV_CTS | EV_DSR);
}

// A line that moves between the reading of the counters and that of the
// levels shows in the levels at once and in the counters only at the next
// reading: one change, one event, on every line.
TEST(ModemWatcher, ChangeBetweenCountersAndLevelsIsOneEvent) {
    for (const LineCase& c : kLines) {
        auto io = std::make_shared<FakeModemIo>();
        std::atomic<int> notified{0};
        std::atomic<bool> moved{false};
        ModemWatcher watcher(io, kModem, [&] { ++notified; });
        ASSERT_EQ(watcher.CurrentMode(), ModemWatcher::Counting);
        io->SetAfterRead([&](LineCounters& counters, int& lines) {
            if (!moved.exchange(true)) c.move(counters, lines);
        });
        ASSERT_TRUE(WaitFor([&] { return notified.load() > 0; })) << c.name;
        int reads = io->CounterReads();
        ASSERT_TRUE(WaitFor([&] { return io->CounterReads() >= reads + 3; })) << c.name;
        EXPECT_EQ(notified.load(), 1) << c.name;
        EXPECT_EQ(watcher.Take(), c.event) << c.name;
        // The next change, seen by both readings at once, is an event again.
        io->Move(c.move);
        ASSERT_TRUE(WaitFor([&] { return notified.load() > 1; })) << c.name;
        reads = io->CounterReads();
        ASSERT_TRUE(WaitFor([&] { return io->CounterReads() >= reads + 3; })) << c.name;
        EXPECT_EQ(notified.load(), 2) << c.name;
        EXPECT_EQ(watcher.Take(), c.event) << c.name;
    }
}

TEST(ModemWatcher, StopEndsAWatchInProgress) {
    auto io = std::make_shared<FakeModemIo>();
    auto watcher = std::make_unique<ModemWatcher>(io, kModem, [] {});
    ASSERT_TRUE(WaitFor([&] { return io->CounterReads() >= 3; }));
    auto stopped = std::async(std::launch::async, [&] { watcher.reset(); });
    EXPECT_EQ(stopped.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(io.use_count(), 1) << "joined: the thread holds the driver no more";
}

// The host's own use of signals: a handler with SA_RESTART, or the signal
// ignored, on any real-time signal. The watcher takes none of them over, and
// stopping it returns within its bound whatever they are set to.
TEST(ModemWatcher, StopsWhateverTheHostDoesWithItsSignals) {
    struct Disposition {
        const char* name;
        void (*handler)(int);
        int flags;
    } dispositions[] = {
        {"handler with SA_RESTART", [](int) {}, SA_RESTART},
        {"ignored", SIG_IGN, 0},
        {"handler without SA_RESTART", [](int) {}, 0},
    };
    for (const Disposition& d : dispositions) {
        std::vector<struct sigaction> saved(SIGRTMAX - SIGRTMIN + 1);
        for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
            struct sigaction sa {};
            sa.sa_handler = d.handler;
            sa.sa_flags = d.flags;
            sigemptyset(&sa.sa_mask);
            ASSERT_EQ(sigaction(sig, &sa, &saved[sig - SIGRTMIN]), 0);
        }
        for (int round = 0; round < 2; ++round) {  // the second on a process that has watched before
            auto io = std::make_shared<FakeModemIo>();
            std::atomic<int> notified{0};
            auto watcher = std::make_unique<ModemWatcher>(io, kModem, [&] { ++notified; });
            EXPECT_NE(watcher->CurrentMode(), ModemWatcher::Off) << d.name;
            io->Move(kLines[0].move);
            ASSERT_TRUE(WaitFor([&] { return notified.load() > 0; })) << d.name;
            auto stopped = std::async(std::launch::async, [&] { watcher.reset(); });
            const bool inTime = stopped.wait_for(3s) == std::future_status::ready;
            EXPECT_TRUE(inTime) << d.name << ": the watcher does not stop";
            stopped.wait();
            for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
                struct sigaction now {};
                ASSERT_EQ(sigaction(sig, nullptr, &now), 0);
                EXPECT_EQ(now.sa_handler, d.handler) << d.name << ": signal " << sig << " taken over";
            }
        }
        for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaction(sig, &saved[sig - SIGRTMIN], nullptr);
    }
}

TEST(ModemWatcher, NoThreadWithoutModemEventsOrLines) {
    {
        auto io = std::make_shared<FakeModemIo>();
        ModemWatcher watcher(io, EV_RXCHAR | EV_BREAK, [] {});
        EXPECT_EQ(watcher.CurrentMode(), ModemWatcher::Off);
        EXPECT_EQ(io->CounterReads() + io->LineReads(), 0);
    }
    {
        auto io = std::make_shared<FakeModemIo>();
        io->countersError = ENOTTY;
        io->linesError = ENOTTY;
        ModemWatcher watcher(io, kModem, [] {});
        EXPECT_EQ(watcher.CurrentMode(), ModemWatcher::Off);
        EXPECT_EQ(io->CounterReads() + io->LineReads(), 2);  // the probes alone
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
    ASSERT_TRUE(WaitFor([&] { return io->CounterReads() >= 2; }));
    io->countersError = EIO;  // as a hung-up tty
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
