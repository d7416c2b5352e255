#include <gtest/gtest.h>

#include <chrono>

#include "core/Orvane.h"
#include "msgloop/MsgLoop.h"
#include "rtl/Rtl.h"

namespace {

TEST(ModuleStartup, SetsFormatsAndStartsTheRealTimer) {
    rtl::DecimalSeparator = ',';
    OrvaneStartup();
    EXPECT_EQ(rtl::DecimalSeparator, '.');
    EXPECT_EQ(rtl::ShortDateFormat, "dd.mm.yy");
    int ticks = 0;
    int32_t id = AddTimer([&](void*) { ++ticks; });
    SetTimerInterval(id, 55);
    msgloop::WaitDispatching(300);  // the 55 ms system timer ticks through the dispatch step
    EXPECT_GE(ticks, 3);
    EXPECT_LE(ticks, 7);
    OrvaneShutdown();
    RemoveTimer(id);  // after the shut-down: touches nothing
    EXPECT_EQ(rtl::DecimalSeparator, '.');  // nothing is restored
}

TEST(ModuleStartup, FailsWithoutATimer) {
    msgloop::SetTimerFailureForTesting(true);
    try {
        OrvaneStartup();
        ADD_FAILURE() << "no exception";
    } catch (const EOutOfResources& e) {
        EXPECT_STREQ(e.what(), "no more timers");
    }
    msgloop::SetTimerFailureForTesting(false);
    EXPECT_EQ(AddTimer([](void*) {}), -1);  // no service after a failed start
    OrvaneStartup();
    EXPECT_EQ(AddTimer([](void*) {}), 0);
    OrvaneShutdown();
}

}  // namespace
