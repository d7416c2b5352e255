#include <gtest/gtest.h>

#include <chrono>

#include "core/Orvane.h"
#include "msgloop/MsgLoop.h"
#include "rtl/Rtl.h"

namespace {

TEST(ModuleStartup, SetsFormatsAndStartsTheRealTimer) {
    rtl::DecimalSeparator = ',';
    const auto start = std::chrono::steady_clock::now();  // before the system timer starts
    OrvaneStartup();
    EXPECT_EQ(rtl::DecimalSeparator, '.');
    EXPECT_EQ(rtl::ShortDateFormat, "dd.mm.yy");
    int ticks = 0;
    int32_t id = AddTimer([&](void*) { ++ticks; });
    SetTimerInterval(id, 55);
    // The 55 ms system timer ticks through the dispatch step: three ticks
    // take three periods, however long the machine makes them.
    const auto bound = start + std::chrono::seconds(10);
    while (ticks < 3 && std::chrono::steady_clock::now() < bound) msgloop::WaitDispatching(10);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(ticks, 3);
    EXPECT_GE(took, std::chrono::milliseconds(3 * 55)) << "no faster than its period";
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
