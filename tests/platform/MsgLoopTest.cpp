/*
 * Checks that the message loop's waits last their time, use little processor time and go on
 * dispatching GLib sources and thread timers meanwhile. Elapsed real time is taken from a steady
 * clock, apart from the tick in rtl, which some tests replace or speed up. The tick source, the
 * tick rate, the timer failure switch and GLib's default main context are shared by the whole
 * process, so a test that changes one of them puts it back before the next test runs.
 */
#include <gtest/gtest.h>
#include <glib.h>

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <thread>

#include "msgloop/MsgLoop.h"
#include "rtl/Rtl.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
    // This clock counts the processor time of all threads of the process, and a thread that sleeps
    // in poll adds nothing to it. The difference of two readings therefore tells a sleeping wait
    // from a spinning one.
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

TEST(MsgLoop, ProcessMessagesDispatchesPendingWithoutBlocking) {
    int calls = 0;
    g_idle_add(
        [](gpointer data) -> gboolean {
            ++*static_cast<int*>(data);
            // Removing the source after its first run is what leaves the second ProcessMessages
            // with nothing to do. It also keeps GLib from calling back with a pointer to the local
            // counter after the test has returned.
            return G_SOURCE_REMOVE;
        },
        &calls);
    auto start = Clock::now();
    msgloop::ProcessMessages();
    msgloop::ProcessMessages();  // nothing pending: returns at once
    EXPECT_EQ(calls, 1);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(50));
}

TEST(MsgLoop, WaitLastsItsTimeAndCostsNoCpu) {
    auto start = Clock::now();
    double cpu = CpuSeconds();
    msgloop::WaitDispatching(50);
    auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(50));
    EXPECT_LT(elapsed, std::chrono::milliseconds(1000));
    EXPECT_LT(CpuSeconds() - cpu, 0.02);  // loose: a spinning wait would use ~0.05 s
}

uint32_t g_tickOffset = 0;
// Milliseconds of the monotonic clock cut to 32 bits, plus the offset. The unsigned sum wraps by
// definition, so a suitable offset places the tick anywhere in its range while it still runs at
// real speed.
uint32_t TickNearWrap() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    auto ms =
        static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
    return ms + g_tickOffset;
}

TEST(MsgLoop, WaitIsRightAcrossTheTickWrap) {
    // Put the tick 20 ms before its wrap.
    g_tickOffset = 0;
    // The offset must be 0 here because TickNearWrap adds it to its own result. With a raw tick of
    // 1000 the offset becomes 0xFFFFFFEB - 1000, so the tick reads 0xFFFFFFEB now and reaches 0
    // after 21 ms, well inside the 50 ms wait.
    g_tickOffset = 0xFFFFFFFFu - 20u - TickNearWrap();
    rtl::SetTickSourceForTesting(TickNearWrap);
    uint32_t before = rtl::GetTickCount();
    auto start = Clock::now();
    msgloop::WaitDispatching(50);
    auto elapsed = Clock::now() - start;
    uint32_t after = rtl::GetTickCount();
    // The real source is put back before the checks, which use only the values already read.
    rtl::SetTickSourceForTesting(nullptr);
    EXPECT_GT(before, 0xFFFFFF00u);
    EXPECT_LT(after, 1000u);  // wrapped
    EXPECT_GE(elapsed, std::chrono::milliseconds(50));
    EXPECT_LT(elapsed, std::chrono::milliseconds(1000));
}

// A fast tick for the length of a test.
struct FastTick {
    explicit FastTick(uint32_t rate) { rtl::SetTickRateForTesting(rate); }
    // Runs also when an ASSERT leaves the test early, so neither the rate nor the replaced source
    // reaches a later test. A test that sets its own source needs no reset of its own beside this
    // guard.
    ~FastTick() {
        rtl::SetTickRateForTesting(1);
        rtl::SetTickSourceForTesting(nullptr);
    }
};

TEST(MsgLoop, WaitOnAFastTickTakesItsTimeOnTheTickAndLittleRealTime) {
    // 200 ms on the tick before its wrap, so the wait crosses it as well.
    g_tickOffset = 0;
    // The source starts at 0xFFFFFF37. At ten ticks per real millisecond the wrap comes after
    // about 20 ms, while the 500 tick wait takes about 50 ms.
    g_tickOffset = 0xFFFFFFFFu - 200u - TickNearWrap();
    rtl::SetTickSourceForTesting(TickNearWrap);
    FastTick fast(10);
    int ticks = 0;
    unsigned id = msgloop::SetThreadTimer(5, [&] { ++ticks; });
    ASSERT_NE(id, 0u);
    const uint32_t before = rtl::GetTickCount();
    const auto start = Clock::now();
    msgloop::WaitDispatching(500);
    const auto elapsed = Clock::now() - start;
    const uint32_t after = rtl::GetTickCount();
    msgloop::KillThreadTimer(id);
    // The unsigned difference holds across the wrap: from 0xFFFFFF37 (201 before zero) to 309 it
    // gives 510.
    EXPECT_GT(after - before, 500u) << "more than the wait's time on the tick";
    EXPECT_LT(after, before) << "the tick wrapped during the wait";
    EXPECT_GE(elapsed, std::chrono::milliseconds(49)) << "a tenth of it in real time, rounded up";
    EXPECT_LT(elapsed, std::chrono::milliseconds(500)) << "the real time shrank with the rate";
    EXPECT_GE(ticks, 1) << "the wait still dispatched";
}

TEST(MsgLoop, ThreadTimerTicksThroughTheWaitAndStops) {
    int ticks = 0;
    unsigned id = msgloop::SetThreadTimer(10, [&] { ++ticks; });
    ASSERT_NE(id, 0u);
    // The loop ends on the tick count, not after a fixed number of waits, so a slow machine only
    // takes longer. The bound turns a dead timer into a failure instead of a hang.
    const auto bound = Clock::now() + std::chrono::seconds(10);
    while (ticks < 3 && Clock::now() < bound) msgloop::WaitDispatching(5);
    EXPECT_GE(ticks, 3);
    msgloop::KillThreadTimer(id);
    int stopped = ticks;
    // Four periods of the 10 ms timer, time enough for a timer that survived the kill to change
    // the count.
    msgloop::WaitDispatching(40);
    EXPECT_EQ(ticks, stopped);
}

TEST(MsgLoop, WaitReadableWakesForTheDescriptorAndDispatchesMeanwhile) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int ticks = 0;
    // The byte comes from the timer callback, which runs inside the wait itself. If WaitReadable
    // did not dispatch, nothing would be written and it would run into its 10 s bound.
    unsigned id = msgloop::SetThreadTimer(5, [&] {
        // Write once the timer has run a few times: the wait dispatched it.
        if (++ticks == 3) {
            const char c = 'x';
            ASSERT_EQ(write(fds[1], &c, 1), 1);
        }
    });
    EXPECT_TRUE(msgloop::WaitReadable(fds[0], 10000));
    EXPECT_GE(ticks, 3);
    msgloop::KillThreadTimer(id);
    // The pipe must be emptied first, or the next wait would find the old byte and return true at
    // once.
    char c = 0;
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    const auto start = Clock::now();
    EXPECT_FALSE(msgloop::WaitReadable(fds[0], 30)) << "nothing to read: the bound ends it";
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30));
    close(fds[1]);
    EXPECT_TRUE(msgloop::WaitReadable(fds[0], 10000)) << "the other end closed";
    close(fds[0]);
}

// Another thread runs a loop on the default main context for as long as the test needs.
class ForeignLoop {
public:
    ForeignLoop() : loop_(g_main_loop_new(nullptr, FALSE)) {
        // The guard sits on the same default context as the loop, so the loop's own thread runs
        // it. It ends a loop that nobody quits within 60 s.
        guard_ = g_timeout_add_seconds(
            60,
            [](gpointer l) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(l));
                return G_SOURCE_REMOVE;
            },
            loop_);
        // The constructor returns only once the loop is running. A quit sent before
        // g_main_loop_run has set its running flag would be lost, and the join in the destructor
        // would then wait for the guard.
        thread_ = std::thread([this] { g_main_loop_run(loop_); });
        while (!g_main_loop_is_running(loop_)) std::this_thread::yield();
    }
    ~ForeignLoop() {
        g_main_loop_quit(loop_);
        // Joined before the unref, since the thread uses the loop until g_main_loop_run returns.
        thread_.join();
        g_source_remove(guard_);
        g_main_loop_unref(loop_);
    }

private:
    GMainLoop* loop_;
    guint guard_ = 0;
    std::thread thread_;
};

TEST(MsgLoop, WaitsOnAThreadThatCannotOwnTheContextDoNotBlockOnIt) {
    ForeignLoop other;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const auto start = Clock::now();
    msgloop::ProcessMessages();
    msgloop::BlockForEvents(20);
    msgloop::WaitDispatching(50);
    EXPECT_FALSE(msgloop::WaitReadable(fds[0], 30));
    const char c = 'x';
    ASSERT_EQ(write(fds[1], &c, 1), 1);
    EXPECT_TRUE(msgloop::WaitReadable(fds[0], 10000));
    const auto took = Clock::now() - start;
    // The three waits that must run out add up to 20 + 50 + 30 = 100 ms. The last WaitReadable
    // adds next to nothing, as its byte is already in the pipe.
    EXPECT_GE(took, std::chrono::milliseconds(100)) << "the waits still last their time";
    EXPECT_LT(took, std::chrono::seconds(10)) << "they waited for the other thread's loop";
    close(fds[0]);
    close(fds[1]);
}

TEST(MsgLoop, BlockingWaitsShrinkWithTheRateAlsoWithoutTheContext) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    struct Case {
        const char* what;
        bool foreign;  // another thread runs the context
    };
    for (const Case c : {Case{"own context", false}, Case{"foreign context", true}}) {
        // Made anew for each case and declared before the rate guard, so the rate is back to real
        // time before the other thread is stopped and joined.
        std::optional<ForeignLoop> other;
        if (c.foreign) other.emplace();
        FastTick fast(10);
        const auto took = [](auto wait) {
            const auto start = Clock::now();
            wait();
            return Clock::now() - start;
        };
        const auto block = took([] { msgloop::BlockForEvents(500); });
        // Starts as true, so the check for false also shows that the wait gave a result.
        bool ready = true;
        const auto readable = took([&] { ready = msgloop::WaitReadable(fds[0], 500); });
        EXPECT_FALSE(ready) << c.what;
        for (const auto t : {block, readable}) {
            // 500 ms on the tick at rate 10 are 50 ms of real time; the bound leaves one
            // millisecond of slack.
            EXPECT_GE(t, std::chrono::milliseconds(49)) << c.what;
            EXPECT_LT(t, std::chrono::milliseconds(500)) << c.what;
        }
    }
    close(fds[0]);
    close(fds[1]);
}

TEST(MsgLoop, TimerFailureIsInjectable) {
    msgloop::SetTimerFailureForTesting(true);
    EXPECT_EQ(msgloop::SetThreadTimer(10, [] {}), 0u);
    // An EXPECT above does not leave the test on failure, so this line is reached and later tests
    // can set timers again.
    msgloop::SetTimerFailureForTesting(false);
}

}  // namespace
