// When the opening's event thread empties the receive queue, and how Close
// stops it.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ComPorts.h"
#include "PortOnPty.h"
#include "PtyHelpers.h"
#include "comm/FakeDevice.h"

namespace {

using namespace std::chrono_literals;

// Opens and closes the port and checks when its event thread ends and what that does to bytes
// still waiting. On the pseudo-terminal the thread's end shows as a fall in the process's thread
// count, so those tests count threads before Open. On the fake it shows as a Purge record in the
// log. Bytes that arrive while the thread lives are lost when it ends after a quiet spell, and
// later ones stay until read.
class EventThreadOnPty : public PortOnPty {};

TEST_F(EventThreadOnPty, SilentLineKeepsLaterBytes) {
    const size_t threads = ThreadCount();
    ASSERT_EQ(port.Open(), 0);
    // Sending waits for the thread's end, because its last act would otherwise empty the queue of
    // these three bytes.
    ASSERT_TRUE(WaitFor([&] { return ThreadCount() <= threads; })) << "the thread ends on the silent line";
    pty.Send({1, 2, 3});
    std::this_thread::sleep_for(1500ms);  // a long pause: nothing empties the queue now
    EXPECT_EQ(port.InQueCount(), 3);
    for (uint8_t want : {1, 2, 3}) {
        uint8_t b = 0;
        ASSERT_TRUE(port.ReadByte(b));
        EXPECT_EQ(b, want);
    }
}

TEST_F(EventThreadOnPty, BurstAfterOpeningIsLost) {
    const size_t threads = ThreadCount();
    ASSERT_EQ(port.Open(), 0);
    pty.Send({1, 2, 3, 4, 5, 6, 7, 8});
    // The limit of 90 stays below the hundred milliseconds of quiet that end the thread, so the
    // eight bytes are seen before they are dropped.
    ASSERT_TRUE(WaitFor([&] { return port.InQueCount() == 8; }, 90));
    ASSERT_TRUE(WaitFor([&] { return ThreadCount() <= threads; })) << "the thread ends after the burst";
    EXPECT_EQ(port.InQueCount(), 0);
    // Bytes after that moment stay.
    pty.Send({9});
    EXPECT_TRUE(WaitFor([&] { return port.InQueCount() == 1; }));
    EXPECT_EQ(ThreadCount(), threads) << "no thread to empty the queue";
    EXPECT_EQ(port.InQueCount(), 1);
}

TEST_F(EventThreadOnPty, SteadyStreamKeepsTheThreadAlive) {
    ASSERT_EQ(port.Open(), 0);
    std::atomic<bool> run{true};
    std::atomic<int> sent{0};
    std::thread sender([&] {
        while (run) {
            pty.Send({0x33});
            ++sent;
            std::this_thread::sleep_for(20ms);
        }
    });
    // Gaps of 20 ms never reach the hundred milliseconds of quiet. At most about 30 bytes go out
    // in this time, and the 20 asked for below leaves room for a slow machine.
    std::this_thread::sleep_for(600ms);
    // No emptying while the stream goes on: everything sent is still there.
    const int before = sent;
    const int waiting = port.InQueCount();
    EXPECT_GE(before, 20);
    // The sent count is read first, so bytes arriving in between can only raise the queue's. The
    // one byte of slack is for one still on its way.
    EXPECT_GE(waiting, before - 1);
    const auto start = TestClock::now();
    port.Close();
    // A Close that sat out the thread's quiet wait of a hundred milliseconds would miss this
    // limit.
    EXPECT_LT(MsSince(start), 80);  // the stop ends the wait at once
    run = false;
    sender.join();
}

TEST_F(EventThreadOnPty, CloseLongAfterTheThreadEndedDispatchesOnce) {
    const size_t threads = ThreadCount();
    ASSERT_EQ(port.Open(), 0);
    ASSERT_TRUE(WaitFor([&] { return ThreadCount() <= threads; }));
    bool dispatched = false;
    g_idle_add(
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            // Removing the source keeps it from writing to the local flag after the test has
            // returned.
            return G_SOURCE_REMOVE;
        },
        &dispatched);
    port.Close();
    EXPECT_TRUE(dispatched);
}

// The fake device gives the moments of every feed and purge.
class EventThreadOnFake : public ::testing::Test {
protected:
    void SetUp() override { comm::UseFakeDeviceForTesting(fake); }
    void TearDown() override { comm::ClearOpenHookForTesting(); }

    std::vector<comm::FakeRecord> Records(comm::FakeRecord::Kind kind) const {
        std::vector<comm::FakeRecord> out;
        for (const auto& r : fake->Log()) {
            if (r.kind == kind) out.push_back(r);
        }
        return out;
    }
    std::shared_ptr<comm::FakeDevice> fake = std::make_shared<comm::FakeDevice>();
    TComPortT port;
};

TEST_F(EventThreadOnFake, PurgeComesAHundredMillisecondsAfterTheLastByte) {
    ASSERT_EQ(port.Open(), 0);
    TestClock::time_point last;
    for (int i = 0; i < 5; ++i) {
        fake->Feed(static_cast<uint8_t>(i));
        last = TestClock::now();
        // Each 40 ms pause is shorter than the quiet time, so every byte must restart the wait.
        // The last byte comes at about 160 ms; a wait counted from the opening would purge at 100
        // ms and give a gap of about -60.
        std::this_thread::sleep_for(40ms);
    }
    ASSERT_TRUE(WaitFor([&] { return !Records(comm::FakeRecord::Purge).empty(); }));
    const auto purge = Records(comm::FakeRecord::Purge).front().time;
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(purge - last).count();
    EXPECT_GE(gap, 90);
    EXPECT_LT(gap, 400);
    EXPECT_EQ(fake->Pending(), 0u);
    EXPECT_EQ(port.InQueCount(), 0);
    port.Close();
    EXPECT_EQ(Records(comm::FakeRecord::Purge).size(), 1u);  // once per opening
}

TEST_F(EventThreadOnFake, StopRightAfterOpenIsNeverLost) {
    std::atomic<bool> run{true};
    // A stream that would keep a thread alive whose stop got lost.
    std::thread feeder([&] {
        while (run) {
            fake->Feed(0x11);
            std::this_thread::sleep_for(5ms);
        }
    });
    // Nothing separates Open from Close, so the stop can come before the thread has begun to wait.
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(port.Open(), 0);
        const auto start = TestClock::now();
        port.Close();
        ASSERT_LT(MsSince(start), 2000);
    }
    run = false;
    feeder.join();
    // Each opening emptied the queue once, before its device was closed.
    const auto log = fake->Log();
    int purges = 0;
    for (const auto& r : log) {
        if (r.kind == comm::FakeRecord::Purge) ++purges;
        if (r.kind == comm::FakeRecord::Close) {
            // The counter restarts at each Close record, so an opening with no purge fails here
            // just like one with two.
            EXPECT_EQ(purges, 1);
            purges = 0;
        }
    }
}

TEST_F(EventThreadOnFake, CloseDispatchesWhileTheThreadRuns) {
    ASSERT_EQ(port.Open(), 0);
    bool dispatched = false;
    g_idle_add(
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &dispatched);
    port.Close();
    EXPECT_TRUE(dispatched);
}

TEST_F(EventThreadOnFake, VanishedDeviceEndsTheThread) {
    ASSERT_EQ(port.Open(), 0);
    fake->Vanish();
    // The limit is shorter than the quiet time, so the purge must come from the loss of the device
    // and not from silence.
    ASSERT_TRUE(WaitFor([&] { return !Records(comm::FakeRecord::Purge).empty(); }, 90));
    uint8_t b = 3;
    EXPECT_FALSE(port.ReadByte(b));
    EXPECT_FALSE(port.WriteByte(1));
    port.Close();
    EXPECT_FALSE(port.Connected());
}

}  // namespace
