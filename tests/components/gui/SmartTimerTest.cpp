/*
 * Checks when a timer fires by counting service ticks instead of waiting: Run hooks a recording
 * handler onto the timer, calls TimerProc once per tick and returns the tick numbers of the
 * events. The first mode switch registers the timer with a shared service, so the tests look at
 * the firing ticks, at the timer's own state and at TimerClientCount, which has to be back at 0
 * once the timer is freed.
 */
#include "GuiTestUtil.h"
#include "gui/SmartTimer.h"

namespace {

class SmartTimer : public GuiTest {
protected:
    // Tick numbers (1-based) at which the timer fired, over n ticks.
    std::vector<int> Run(TSmartTimer& t, int n, std::vector<bool>* phases = nullptr) {
        std::vector<int> fired;
        int tick = 0;
        t.TimerEvent = [&](TObject* sender, bool high) {
            EXPECT_EQ(sender, &t);
            fired.push_back(tick);
            if (phases) phases->push_back(high);
        };
        for (tick = 1; tick <= n; ++tick) TimerProc();
        // The handler holds references to the locals above, so it has to be off the timer before
        // they go out of scope.
        t.TimerEvent = nullptr;
        return fired;
    }
};

TEST_F(SmartTimer, TimeIsAtLeastFiftyAndReachesOnlyATickingClient) {
    TSmartTimer t(nullptr);
    EXPECT_EQ(t.Time(), 50);
    EXPECT_EQ(t.Cycles(), 1);
    EXPECT_EQ(t.TimerId(), -1);
    t.SetTime(10);
    EXPECT_EQ(t.Time(), 50);
    EXPECT_EQ(TimerClientCount(), 0);  // no client before the first mode switch
    t.SetTimerMode(tmTicking);
    EXPECT_EQ(Run(t, 3), (std::vector<int>{1, 2, 3}));  // 50 ms: one tick
    t.SetTime(300);
    EXPECT_EQ(Run(t, 10), (std::vector<int>{5, 10}));
}

TEST_F(SmartTimer, WritingTheCurrentModeRegistersNothingAnew) {
    TSmartTimer t(nullptr);
    t.SetTimerMode(tmTicking);
    int32_t id = t.TimerId();
    t.SetTimerMode(tmTicking);
    EXPECT_EQ(t.TimerId(), id);
    EXPECT_EQ(TimerClientCount(), 1);
}

TEST_F(SmartTimer, IterateFiresItsCyclesThenStops) {
    // Counts below 1 still give one event: 0 and -4 behave like 1.
    const std::pair<int, int> cases[] = {{3, 3}, {1, 1}, {0, 1}, {-4, 1}};
    for (auto [cycles, events] : cases) {
        TSmartTimer t(nullptr);
        t.SetCycles(cycles);
        t.SetTimerMode(tmIterate);
        EXPECT_EQ(static_cast<int>(Run(t, 10).size()), events) << cycles;
        EXPECT_EQ(t.TimerMode(), tmStopped);
        EXPECT_EQ(t.Cycles(), 0);
        EXPECT_EQ(FindTimerClient(t.TimerId()) >= 0, true);  // the client stays registered
        // Again, without writing Cycles: one event.
        t.SetTimerMode(tmIterate);
        EXPECT_EQ(Run(t, 10).size(), 1u);
    }
}

TEST_F(SmartTimer, IterateKeepsTheIntervalItStartedWith) {
    TSmartTimer t(nullptr);
    t.SetCycles(2);
    t.SetTime(300);
    t.SetTimerMode(tmIterate);
    // Written while the run is on: both events still come 5 ticks apart, as 300 ms gave, not on
    // ticks 1 and 2.
    t.SetTime(50);
    EXPECT_EQ(Run(t, 12), (std::vector<int>{5, 10}));
}

TEST_F(SmartTimer, RestartAfterStopCountsAFullInterval) {
    TSmartTimer t(nullptr);
    t.SetTime(300);  // 5 ticks
    t.SetTimerMode(tmTicking);
    Ticks(3);
    t.SetTimerMode(tmStopped);
    EXPECT_TRUE(Run(t, 4).empty());
    t.SetTimerMode(tmTicking);
    // The 3 ticks counted before the stop are dropped; had they been kept, the event would come on
    // tick 2.
    EXPECT_EQ(Run(t, 6), (std::vector<int>{5}));
}

TEST_F(SmartTimer, BlinkingAlternatesThePhaseOncePerSevenTicks) {
    TSmartTimer t(nullptr);
    t.SetTimerMode(tmBlinking);  // first blink client: slot 0
    std::vector<bool> phases;
    EXPECT_EQ(Run(t, 28, &phases), (std::vector<int>{7, 14, 21, 28}));
    EXPECT_EQ(phases, (std::vector<bool>{true, false, true, false}));
}

TEST_F(SmartTimer, FreedTimerLeavesNoClientInAnyMode) {
    for (TTimerMode mode : {tmStopped, tmTicking, tmBlinking, tmIterate}) {
        {
            TSmartTimer t(nullptr);
            // Passing through tmTicking first gives the timer a client, so that the tmStopped
            // round also has one to remove.
            t.SetTimerMode(tmTicking);
            t.SetTimerMode(mode);
        }
        EXPECT_EQ(TimerClientCount(), 0) << mode;
    }
}

TEST_F(SmartTimer, FreedAfterTheServiceShutDownTouchesNothing) {
    auto* t = new TSmartTimer(nullptr);
    t->SetTimerMode(tmBlinking);
    OrvaneShutdown();
    delete t;  // its late removal goes to a service that is gone
    OrvaneStartup();
    EXPECT_EQ(TimerClientCount(), 0);
}

TEST_F(SmartTimer, HandlerMayFreeItsOwnTimer) {
    auto* t = new TSmartTimer(nullptr);
    int events = 0;
    t->TimerEvent = [&](TObject*, bool) {
        // Counted before the delete, which may destroy this handler and its captures along with
        // the timer.
        ++events;
        delete t;
    };
    t->SetTimerMode(tmIterate);
    Ticks(3);
    EXPECT_EQ(events, 1);
    EXPECT_EQ(TimerClientCount(), 0);
}

}  // namespace
