// The closing for an owner that is being destroyed: the event thread is
// stopped and the device closed, and none of the caller's messages run.
#include <glib.h>
#include <gtest/gtest.h>

#include "ComPorts.h"
#include "PortOnPty.h"
#include "PtyHelpers.h"
#include "comm/FakeDevice.h"

namespace {

gboolean CountRun(gpointer count) {
    ++*static_cast<int*>(count);
    return G_SOURCE_CONTINUE;
}

class CloseWithoutDispatchingOnPty : public PortOnPty {};

TEST_F(CloseWithoutDispatchingOnPty, StopsTheThreadAndRunsNoSource) {
    const size_t threads = ThreadCount();
    ASSERT_EQ(port.Open(), 0);
    EXPECT_GT(ThreadCount(), threads) << "the opening's event thread runs";
    int runs = 0;
    const guint id = g_idle_add(CountRun, &runs);
    port.CloseWithoutDispatching();
    g_source_remove(id);
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(port.ProviderSubtype(), -1);
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= threads; })) << "the event thread has ended";
    // The device is free again, and the component opens it as before.
    ASSERT_EQ(port.Open(), 0);
    port.Close();
    port.CloseWithoutDispatching();  // closed already: nothing to do
}

class CloseWithoutDispatchingOnFake : public ::testing::Test {
protected:
    void SetUp() override { comm::UseFakeDeviceForTesting(fake); }
    void TearDown() override { comm::ClearOpenHookForTesting(); }

    int Count(comm::FakeRecord::Kind kind) const {
        int n = 0;
        for (const auto& r : fake->Log()) n += r.kind == kind ? 1 : 0;
        return n;
    }
    std::shared_ptr<comm::FakeDevice> fake = std::make_shared<comm::FakeDevice>();
    TComPortT port;
};

// Called from a handler that a Close further out dispatches: that closing is
// finished here, once, and the Close further out returns without closing twice.
TEST_F(CloseWithoutDispatchingOnFake, FinishesAClosingFurtherOut) {
    ASSERT_EQ(port.Open(), 0);
    struct Nested {
        TComPortT* port;
        int runs = 0;
        int laterRuns = 0;
    } n{&port};
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* n = static_cast<Nested*>(data);
            ++n->runs;
            const guint later = g_idle_add(CountRun, &n->laterRuns);
            n->port->CloseWithoutDispatching();
            g_source_remove(later);
            return G_SOURCE_REMOVE;
        },
        &n);
    port.Close();
    EXPECT_EQ(n.runs, 1) << "the outer Close dispatched";
    // The event thread empties the queue as it ends: the nested call waited for that.
    EXPECT_EQ(n.laterRuns, 0) << "the nested closing dispatched nothing";
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(Count(comm::FakeRecord::Close), 1);
    EXPECT_EQ(Count(comm::FakeRecord::Purge), 1) << "the thread emptied the queue before it ended";
}

}  // namespace
