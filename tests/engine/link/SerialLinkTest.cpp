// The link's byte primitives against the comm layer's fake device (a pty has
// no modem lines): opening, the dispatching wait, receiving and sending, and
// how a silent peer or a failed port ends them.
#include <gtest/gtest.h>
#include <glib.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "SerialLink.h"
#include "comm/FakeDevice.h"
#include "rtl/Rtl.h"

namespace {

using Clock = std::chrono::steady_clock;

long long Ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

class Link : public ::testing::Test {
protected:
    void SetUp() override {
        fake->SetModemLineError(0);
        comm::UseFakeDeviceForTesting(fake);
    }
    void TearDown() override {
        // The link goes first, while the open hook and a substituted tick source are still in
        // place for its closing.
        link.reset();
        comm::ClearOpenHookForTesting();
        rtl::SetTickSourceForTesting(nullptr);
    }

    std::shared_ptr<comm::FakeDevice> fake = std::make_shared<comm::FakeDevice>();
    std::unique_ptr<TSerialLink> link = std::make_unique<TSerialLink>();
};

TEST_F(Link, OpenPortClosesTheOpenPortAndReportsAFailedOpening) {
    ASSERT_TRUE(link->OpenPort("COM1"));
    // From here no name opens, so the link cannot end up on a device again; the fake then shows
    // whether the old port was closed.
    comm::SetOpenHookForTesting(
        [](const std::string& name, std::shared_ptr<comm::Device>&) { return name == "COM2" ? -ENOENT : -EACCES; });
    EXPECT_FALSE(link->OpenPort("COM2"));
    EXPECT_FALSE(link->PortOpen());
    EXPECT_FALSE(fake->IsOpen()) << "the first port was closed first";
}

// Global because the tick source is a plain function pointer and cannot carry state.
uint32_t g_tickOffset = 0;
uint32_t TickNearWrap() {
    return static_cast<uint32_t>(
               std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count()) +
           g_tickOffset;
}

TEST_F(Link, WaitLastsLongerThanAskedAlsoAcrossTheTickWrap) {
    for (uint32_t before : {0u, 1u, 20u, 50u}) {
        g_tickOffset = 0;
        // With `before` 20 the first tick is 0xFFFFFFEC, and 20 ms into the 50 ms wait the tick
        // becomes 0. The offset is zeroed beforehand because TickNearWrap adds it to the clock
        // value that is read here.
        g_tickOffset = static_cast<uint32_t>(0u - before) - TickNearWrap();  // the tick wraps `before` ms in
        rtl::SetTickSourceForTesting(&TickNearWrap);
        const auto start = Clock::now();
        link->Wait(50);
        const long long took = Ms(Clock::now() - start);
        EXPECT_GE(took, 50) << before;
        EXPECT_LT(took, 1000) << before;
    }
}

struct TimerCount {
    int ticks = 0;
};
gboolean CountTick(gpointer p) {
    ++static_cast<TimerCount*>(p)->ticks;
    return G_SOURCE_CONTINUE;
}

TEST_F(Link, ReceiveByteTakesALateByteAndKeepsTheCallersTimersRunning) {
    ASSERT_TRUE(link->OpenPort("COM1"));
    TimerCount count;
    const guint timer = g_timeout_add(10, CountTick, &count);
    auto* device = fake.get();
    // The byte is fed from a source on the main context, so it arrives only if ReceiveByte
    // dispatches while it waits; a wait that merely blocked would end after 2000 ms with nothing.
    g_timeout_add(
        150,
        [](gpointer d) -> gboolean {
            static_cast<comm::FakeDevice*>(d)->Feed(0x0D);
            return G_SOURCE_REMOVE;
        },
        device);
    uint8_t b = 0;
    EXPECT_TRUE(link->ReceiveByte(b, 2000));
    EXPECT_EQ(b, 0x0D);
    EXPECT_GE(count.ticks, 5) << "the caller's timer ran inside the wait";
    // The timer points at count in this stack frame, so it has to go before the test returns; the
    // feeding source has removed itself.
    g_source_remove(timer);
}

TEST_F(Link, ASilentPeerEndsTheWaitAndTheLinkStaysFailedForTheOperation) {
    ASSERT_TRUE(link->OpenPort("COM1"));
    // Not 0 beforehand, so the check below shows that a timed-out receive writes 0.
    uint8_t b = 7;
    const auto start = Clock::now();
    EXPECT_FALSE(link->ReceiveByte(b, 300));
    EXPECT_GE(Ms(Clock::now() - start), 300);
    EXPECT_LT(Ms(Clock::now() - start), 1500);
    EXPECT_EQ(b, 0);
    EXPECT_TRUE(link->Failed());
    EXPECT_FALSE(link->PortFailed());
    // Further bytes of the same operation do not wait again.
    const auto again = Clock::now();
    // The link still counts as failed from the first receive, which is why both calls return false
    // at once instead of waiting.
    EXPECT_FALSE(link->ReceiveByte(b));
    EXPECT_FALSE(link->SendByte(1));
    EXPECT_LT(Ms(Clock::now() - again), 100);
}

TEST_F(Link, AFailedPortEndsTheWritesInBoundedTime) {
    ASSERT_TRUE(link->OpenPort("COM1"));
    EXPECT_TRUE(link->SendByte(27));
    fake->Vanish();
    const auto start = Clock::now();
    EXPECT_FALSE(link->SendByte(27));
    EXPECT_LT(Ms(Clock::now() - start), TSerialLink::kWriteTimeoutMs + 1000);
    // A vanished device sets PortFailed, unlike the silent peer in the test above, which leaves it
    // clear.
    EXPECT_TRUE(link->PortFailed());
}

}  // namespace
