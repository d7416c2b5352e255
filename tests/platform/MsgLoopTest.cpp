#include <gtest/gtest.h>
#include <glib.h>

#include <chrono>
#include <ctime>

#include "msgloop/MsgLoop.h"
#include "rtl/Rtl.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

TEST(MsgLoop, ProcessMessagesDispatchesPendingWithoutBlocking) {
    int calls = 0;
    g_idle_add(
        [](gpointer data) -> gboolean {
            ++*static_cast<int*>(data);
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
uint32_t TickNearWrap() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    auto ms = static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
    return ms + g_tickOffset;
}

TEST(MsgLoop, WaitIsRightAcrossTheTickWrap) {
    // Put the tick 20 ms before its wrap.
    g_tickOffset = 0;
    g_tickOffset = 0xFFFFFFFFu - 20u - TickNearWrap();
    rtl::SetTickSourceForTesting(TickNearWrap);
    uint32_t before = rtl::GetTickCount();
    auto start = Clock::now();
    msgloop::WaitDispatching(50);
    auto elapsed = Clock::now() - start;
    uint32_t after = rtl::GetTickCount();
    rtl::SetTickSourceForTesting(nullptr);
    EXPECT_GT(before, 0xFFFFFF00u);
    EXPECT_LT(after, 1000u);  // wrapped
    EXPECT_GE(elapsed, std::chrono::milliseconds(50));
    EXPECT_LT(elapsed, std::chrono::milliseconds(1000));
}

TEST(MsgLoop, ThreadTimerTicksThroughTheWaitAndStops) {
    int ticks = 0;
    unsigned id = msgloop::SetThreadTimer(10, [&] { ++ticks; });
    ASSERT_NE(id, 0u);
    msgloop::WaitDispatching(105);
    EXPECT_GE(ticks, 3);
    msgloop::KillThreadTimer(id);
    int stopped = ticks;
    msgloop::WaitDispatching(40);
    EXPECT_EQ(ticks, stopped);
}

TEST(MsgLoop, TimerFailureIsInjectable) {
    msgloop::SetTimerFailureForTesting(true);
    EXPECT_EQ(msgloop::SetThreadTimer(10, [] {}), 0u);
    msgloop::SetTimerFailureForTesting(false);
}

}  // namespace
