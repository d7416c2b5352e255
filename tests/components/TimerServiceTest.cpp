/*
 * Drives the timer service by calling TimerProc by hand, so each result depends on a tick count
 * and not on the clock. AddTimer registers an inactive client, SetTimerInterval turns milliseconds
 * into ticks and starts it, and TimerProc runs the callbacks that are due. Blink clients instead
 * share a cycle of seven slots. The fixture starts and stops the service around each test, so ids
 * and slots begin at 0 again, and some tests rely on that.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/Orvane.h"

namespace {

// A fresh service per test; ticks come only from TimerProc, never real time.
class TimerService : public ::testing::Test {
protected:
    void SetUp() override { OrvaneStartup(); }
    // Also runs after a test that has already shut the service down, so a second shut-down must do
    // no harm.
    void TearDown() override { OrvaneShutdown(); }
    static void Ticks(int n) {
        for (int i = 0; i < n; ++i) TimerProc();
    }
};

TEST_F(TimerService, MillisecondsToTicks) {
    // The rows fit a division by 55.5 rounded to the nearest whole, but never below one tick: 83 /
    // 55.5 = 1.495 gives 1 and 84 / 55.5 = 1.514 gives 2, while 1 ms still gives 1.
    const std::pair<uint16_t, uint16_t> cases[] = {
        {1, 1},   {27, 1},  {83, 1},  {84, 2},  {138, 2}, {139, 3},   {194, 3},      {250, 5},
        {300, 5}, {305, 5}, {472, 9}, {500, 9}, {527, 9}, {1000, 18}, {65518, 1181}, {65535, 1181},
    };
    for (auto [ms, ticks] : cases) EXPECT_EQ(MillisecondsToTicks(ms), ticks) << ms;
}

TEST_F(TimerService, IntervalClientFiresEveryNTicks) {
    std::vector<int> fired;
    int tick = 0;
    int32_t id = AddTimer([&](void*) { fired.push_back(tick); });
    Ticks(5);
    EXPECT_TRUE(fired.empty());  // registered inactive
    SetTimerInterval(id, 0);  // 0 ms leaves it as it was
    EXPECT_FALSE(TimerClientAt(FindTimerClient(id))->Active);
    SetTimerInterval(id, 166);  // 3 ticks
    // The loop counts in the variable that the callback captured, so each firing records the tick
    // it happened in.
    for (tick = 1; tick <= 10; ++tick) TimerProc();
    EXPECT_EQ(fired, (std::vector<int>{3, 6, 9}));

    StopTimer(id);
    EXPECT_EQ(FindTimerClient(id), 0);  // keeps its id
    Ticks(10);
    EXPECT_EQ(fired.size(), 3u);
}

// A new id is one more than the largest still registered. With 2 removed the largest is 1, so 2
// comes again; with 0 removed the largest is 2, so the next is 3 and the gap at 0 stays.
TEST_F(TimerService, IdsRiseAndTheLargestIsHandedOutAgain) {
    auto none = [](void*) {};
    EXPECT_EQ(AddTimer(none), 0);
    EXPECT_EQ(AddTimer(none), 1);
    EXPECT_EQ(AddTimer(none), 2);
    RemoveTimer(2);
    EXPECT_EQ(AddTimer(none), 2);
    RemoveTimer(0);
    EXPECT_EQ(AddTimer(none), 3);
    RemoveTimer(-1);  // unknown ids do nothing
    SetTimerInterval(77, 100);
    StopTimer(77);
    EXPECT_EQ(TimerClientCount(), 3);
}

TEST_F(TimerService, BlinkSlotsAndPhase) {
    std::vector<std::pair<int, bool>> slot0, slot3;
    int tick = 0;
    AddBlinkTimer([&](void*) { slot0.push_back({tick, BlinkPhase()}); });
    // Two idle clients take slots 1 and 2, so that the next one gets slot 3.
    for (int i = 1; i < 3; ++i) AddBlinkTimer([](void*) {});
    AddBlinkTimer([&](void*) { slot3.push_back({tick, BlinkPhase()}); });
    for (tick = 1; tick <= 14; ++tick) TimerProc();
    ASSERT_EQ(slot0.size(), 2u);
    // Slot 0 comes round at ticks 7 and 14, slot 3 at 3 and 10. The phase flips every seven ticks,
    // and at tick 7 it has flipped before slot 0 is called. Each client therefore sees the other
    // phase on its next call.
    EXPECT_EQ(slot0[0], std::make_pair(7, true));
    EXPECT_EQ(slot0[1], std::make_pair(14, false));
    ASSERT_GE(slot3.size(), 2u);
    EXPECT_EQ(slot3[0], std::make_pair(3, false));
    EXPECT_EQ(slot3[1], std::make_pair(10, true));
}

TEST_F(TimerService, SlotsAreHandedOutRoundRobin) {
    std::vector<uint16_t> slots;
    for (int i = 0; i < 17; ++i) {
        int32_t id = AddBlinkTimer([](void*) {});
        // For a blink client Reload holds the slot number rather than an interval.
        slots.push_back(TimerClientAt(FindTimerClient(id))->Reload);
    }
    EXPECT_EQ(slots, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6, 0, 1, 2}));
}

TEST_F(TimerService, NestedTickSkipsBusyClients) {
    int outer = 0, nested = 0;
    int32_t id = -1;
    id = AddTimer([&](void*) {
        ++outer;
        if (outer == 1) {
            TimerProc();  // re-entrance through nested dispatching
            TimerProc();
        }
    });
    AddTimer([&](void*) { ++nested; });
    SetTimerInterval(id, 50);  // 1 tick
    // The second client has id 1, because ids count up from 0 in a fresh service.
    SetTimerInterval(1, 50);
    TimerProc();
    EXPECT_EQ(outer, 1);  // the busy client was held, not re-entered
    // Two calls come from the nested ticks and the third from the outer pass, which goes on to
    // this client after the first callback returns.
    EXPECT_EQ(nested, 3);
    EXPECT_EQ(TimerClientAt(FindTimerClient(id))->Countdown, 1);
    TimerProc();
    EXPECT_EQ(outer, 2);
}

TEST_F(TimerService, CallbacksThatRegisterOrRemoveClientsAreSafe) {
    // Under the sanitizers, touching a freed record or a position beyond the
    // list would be reported.
    int selfRemovedCalls = 0, laterCalls = 0, appendedCalls = 0;
    // Declared before the callbacks, which capture them by reference and read the ids only when a
    // tick runs.
    int32_t self = -1, later = -1;
    self = AddTimer([&](void*) {
        ++selfRemovedCalls;
        RemoveTimer(self);  // itself
        RemoveTimer(later);  // a client later in the same pass
        // This still uses the callback's captures after its client was removed, so the service
        // must keep a running callback alive until it returns. The new client is inactive and
        // cannot fire in this pass.
        AddTimer([&](void*) { ++appendedCalls; });
    });
    later = AddTimer([&](void*) { ++laterCalls; });
    SetTimerInterval(self, 50);
    SetTimerInterval(later, 50);
    TimerProc();
    EXPECT_EQ(selfRemovedCalls, 1);
    EXPECT_EQ(laterCalls, 0);  // removed before its turn: not called
    EXPECT_EQ(TimerClientCount(), 1);  // the appended one
    SetTimerInterval(TimerClientAt(0)->Id, 50);
    TimerProc();
    EXPECT_EQ(appendedCalls, 1);
    EXPECT_EQ(selfRemovedCalls, 1);
}

// Both clients are due in the same tick, so the pass must notice after the first callback that its
// list is gone.
TEST_F(TimerService, ShutDownFromACallbackAndLateRemovalsAreSafe) {
    int32_t id = AddTimer([](void*) { OrvaneShutdown(); });
    int32_t other = AddTimer([](void*) {});
    SetTimerInterval(id, 50);
    SetTimerInterval(other, 50);
    TimerProc();
    // The service is gone: late calls from component destructors do nothing.
    RemoveTimer(other);
    StopTimer(id);
    EXPECT_EQ(AddTimer([](void*) {}), -1);
    TimerProc();
}

TEST_F(TimerService, AllocationFailureGivesMinusOne) {
    SetTimerAllocationFailureForTesting(true);
    EXPECT_EQ(AddTimer([](void*) {}), -1);
    EXPECT_EQ(AddBlinkTimer([](void*) {}), -1);
    SetTimerAllocationFailureForTesting(false);
    EXPECT_EQ(TimerClientCount(), 0);
}

}  // namespace
