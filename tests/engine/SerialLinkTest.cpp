// The engine's byte primitives and modem-line sequences against the comm
// layer's fake device (a pty has no modem lines), and the pieces of the store
// that need no device.
#include <gtest/gtest.h>
#include <glib.h>

#include <chrono>
#include <cstdlib>

#include "ChanlinkLib.h"
#include "ComPorts.h"
#include "EngineAccess.h"
#include "ParamNames.h"
#include "comm/FakeDevice.h"
#include "mainformdll.h"
#include "rtl/Rtl.h"

namespace {

using Clock = std::chrono::steady_clock;
using comm::FakeRecord;
using State = TKFormTestAccess;

// The cast cuts toward zero, so 49.9 ms counts as 49: a lower bound of 50 holds only when a full
// 50 ms have passed.
long long Ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

class Link : public ::testing::Test {
protected:
    // The data folder and the fake are in place before the form is built, so neither its
    // construction nor a later OpenPort works on the user's own store or a real port.
    void SetUp() override {
        setenv("XDG_DATA_HOME", data_.Path().c_str(), 1);
        fake = std::make_shared<comm::FakeDevice>();
        fake->SetModemLineError(0);
        comm::UseFakeDeviceForTesting(fake);
        form = std::make_unique<TKForm>();
    }
    // The form goes first, while the fake is still hooked in. Resetting the tick source here keeps
    // the shifted clock of the wrap test out of the tests that follow.
    void TearDown() override {
        form.reset();
        comm::ClearOpenHookForTesting();
        rtl::SetTickSourceForTesting(nullptr);
    }
    // Keeps the log's order but drops records such as Open and Close, so neighbouring entries can
    // be compared by index.
    std::vector<FakeRecord> Lines(const std::vector<FakeRecord>& log) {
        std::vector<FakeRecord> out;
        for (const auto& r : log) {
            if (r.kind == FakeRecord::Dtr || r.kind == FakeRecord::Rts || r.kind == FakeRecord::Write) out.push_back(r);
        }
        return out;
    }

    testlib::TempDir data_;
    // Shared with the comm layer's hook, so the log and the open state can still be read after the
    // form has closed the port.
    std::shared_ptr<comm::FakeDevice> fake;
    std::unique_ptr<TKForm> form;
};

// Nothing is fed to the fake, so the search runs through all its probes and gives up.
TEST_F(Link, SearchPulsesTheModemLinesThenProbesFiveTimes) {
    form->ProbeComPort("COM1");
    EXPECT_FALSE(State::MuxPresent(*form));
    EXPECT_FALSE(fake->IsOpen()) << "no answer: the port is closed again";

    const auto log = fake->Log();
    ASSERT_FALSE(log.empty());
    ASSERT_EQ(log.front().kind, FakeRecord::Open);
    auto lines = Lines(log);
    size_t firstWrite = 0;
    while (firstWrite < lines.size() && lines[firstWrite].kind != FakeRecord::Write) ++firstWrite;
    // The index s below is unsigned: with fewer than seven line changes before the first byte,
    // firstWrite - 7 would wrap to a huge number.
    ASSERT_GE(firstWrite, 7u);
    // Five probes of two bytes make ten writes; the even count also keeps lines[i + 1] in range in
    // the loop over the pairs.
    ASSERT_EQ(lines.size() - firstWrite, 10u) << "five ESC 'p'";
    // The last seven line changes before the first byte are the search's sequence.
    struct Step {
        FakeRecord::Kind kind;
        bool on;
    };
    const Step want[7] = {{FakeRecord::Dtr, true},  {FakeRecord::Rts, true},  {FakeRecord::Rts, true},
                          {FakeRecord::Dtr, false}, {FakeRecord::Rts, false}, {FakeRecord::Dtr, true},
                          {FakeRecord::Rts, true}};
    const size_t s = firstWrite - 7;
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(lines[s + i].kind, want[i].kind) << i;
        EXPECT_EQ(lines[s + i].on, want[i].on) << i;
    }
    // The pauses are the hold before the lines drop (step 2 to 3), the time they stay low (4 to 5)
    // and the settling before the first byte. Together they give at least 600 ms, which is why the
    // stretch since Open must exceed that.
    EXPECT_GE(Ms(lines[s + 3].time - lines[s + 2].time), 50);
    EXPECT_GE(Ms(lines[s + 5].time - lines[s + 4].time), 50);
    EXPECT_GE(Ms(lines[firstWrite].time - lines[s + 6].time), 500);
    EXPECT_GT(Ms(lines[firstWrite].time - log.front().time), 600);
    for (size_t i = firstWrite; i < lines.size(); i += 2) {
        EXPECT_EQ(lines[i].byte, 27);
        EXPECT_EQ(lines[i + 1].byte, 'p');
    }
    ASSERT_EQ(log.back().kind, FakeRecord::Close);
    EXPECT_GE(Ms(log.back().time - lines.back().time), 200) << "the reply is judged after the wait";
}

TEST_F(Link, ProbePulsesTheChannelThenAsksForTheProgrammer) {
    ASSERT_TRUE(form->OpenPort("COM1"));
    State::MuxPresent(*form) = true;
    fake->ClearLog();
    TResultCode code = -1;
    std::string msg;
    form->ProbeProgrammer(2, code, msg);
    const auto end = Clock::now();
    EXPECT_EQ(code, rcNotFound);
    EXPECT_EQ(msg, "programmer not found! at Multiport 2");
    EXPECT_EQ(State::ProgVersion(*form), 0);
    EXPECT_EQ(form->Protocol().ChannelState(2).Text, "?");

    std::vector<FakeRecord> w;
    for (const auto& r : fake->Log()) {
        if (r.kind == FakeRecord::Write) w.push_back(r);
    }
    const std::vector<uint8_t> want = {27, 'R', '2', 27, 'r', '2', 27, 'R', '2', 27, '2', 'p', 'p', 'p', 'p'};
    ASSERT_EQ(w.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(w[i].byte, want[i]) << i;
    EXPECT_GE(Ms(w[3].time - w[2].time), 50);
    EXPECT_GE(Ms(w[6].time - w[5].time), 50);
    EXPECT_GE(Ms(w[9].time - w[8].time), 500);
    EXPECT_LT(Ms(w[9].time - w[8].time), 1500);
    EXPECT_LT(Ms(w[14].time - w[11].time), 200) << "the four 'p' go out together";
    EXPECT_GE(Ms(end - w[14].time), 500) << "the replies are judged after the wait";
}

TEST_F(Link, AnsweringPortStaysOpen) {
    // The answer is queued inside the write call, so it is already pending when the form next
    // reads. If several 'p' are sent, several 'M' arrive, and the Pending check covers the
    // surplus.
    fake->SetOnWrite([this](uint8_t b) {
        if (b == 'p') fake->Feed('M');
    });
    form->ProbeComPort("COM1");
    EXPECT_TRUE(State::MuxPresent(*form));
    EXPECT_TRUE(fake->IsOpen());
    EXPECT_EQ(fake->Pending(), 0u) << "the rest of the reply was read and dropped";
}

TEST_F(Link, OpenPortClosesTheOpenPortAndReportsAFailedOpening) {
    ASSERT_TRUE(form->OpenPort("COM1"));
    // The new hook replaces the fake only for later openings; COM1 is still open on it, so
    // fake->IsOpen() shows whether OpenPort closed the old port before trying the new one.
    comm::SetOpenHookForTesting(
        [](const std::string& name, std::shared_ptr<comm::Device>&) { return name == "COM2" ? -ENOENT : -EACCES; });
    EXPECT_FALSE(form->OpenPort("COM2"));
    EXPECT_FALSE(form->PortOpen());
    EXPECT_FALSE(fake->IsOpen()) << "the first port was closed first";
}

// Kept at namespace level because the tick source is a plain function pointer and can carry no
// state of its own.
uint32_t g_tickOffset = 0;
// Milliseconds cut to 32 bits; unsigned addition wraps modulo 2^32, so any offset gives a defined
// tick.
uint32_t TickNearWrap() {
    return static_cast<uint32_t>(
               std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count()) +
           g_tickOffset;
}

TEST_F(Link, WaitLastsLongerThanAskedAlsoAcrossTheTickWrap) {
    for (uint32_t before : {0u, 1u, 20u, 50u}) {
        g_tickOffset = 0;
        // With the offset at zero TickNearWrap gives the raw tick T, and the new offset is -before
        // - T. For before = 20 the next reading is about 4294967276, which reaches zero 20 ms into
        // the 50 ms wait; for 0 the tick has just wrapped.
        g_tickOffset = static_cast<uint32_t>(0u - before) - TickNearWrap();  // the tick wraps `before` ms in
        rtl::SetTickSourceForTesting(&TickNearWrap);
        const auto start = Clock::now();
        form->Wait(50);
        const long long took = Ms(Clock::now() - start);
        // Measured with the real clock, not the shifted tick. A wrong comparison at the wrap would
        // end the wait early or stretch it for weeks, and the two bounds catch both.
        EXPECT_GE(took, 50) << before;
        EXPECT_LT(took, 1000) << before;
    }
}

struct TimerCount {
    int ticks = 0;
};
// Returning G_SOURCE_CONTINUE keeps the timer repeating until the test removes it.
gboolean CountTick(gpointer p) {
    ++static_cast<TimerCount*>(p)->ticks;
    return G_SOURCE_CONTINUE;
}

TEST_F(Link, ReceiveByteTakesALateByteAndKeepsTheCallersTimersRunning) {
    ASSERT_TRUE(form->OpenPort("COM1"));
    TimerCount count;
    // The callback writes to a local variable, so this source must be removed before the test
    // returns.
    const guint timer = g_timeout_add(10, CountTick, &count);
    auto* device = fake.get();
    // GLib takes a plain callback, so the lambda captures nothing and gets the device as its data
    // pointer. It feeds one byte after 150 ms and removes itself.
    g_timeout_add(
        150,
        [](gpointer d) -> gboolean {
            static_cast<comm::FakeDevice*>(d)->Feed(0x0D);
            return G_SOURCE_REMOVE;
        },
        device);
    uint8_t b = 0;
    EXPECT_TRUE(form->ReceiveByte(b, 2000));
    EXPECT_EQ(b, 0x0D);
    // About 15 ticks of 10 ms fit before the byte arrives; asking for 5 leaves room for a slow
    // machine. Nothing else in this test runs the main loop, so the ticks come from inside
    // ReceiveByte.
    EXPECT_GE(count.ticks, 5) << "the caller's timer ran inside the wait";
    g_source_remove(timer);
}

TEST_F(Link, ASilentPeerEndsTheWaitAndTheLinkStaysFailedForTheOperation) {
    ASSERT_TRUE(form->OpenPort("COM1"));
    uint8_t b = 7;
    const auto start = Clock::now();
    EXPECT_FALSE(form->ReceiveByte(b, 300));
    EXPECT_GE(Ms(Clock::now() - start), 300);
    EXPECT_LT(Ms(Clock::now() - start), 1500);
    EXPECT_EQ(b, 0);
    EXPECT_TRUE(form->Link().Failed());
    EXPECT_FALSE(form->Link().PortFailed());
    // Further bytes of the same operation do not wait again.
    const auto again = Clock::now();
    EXPECT_FALSE(form->ReceiveByte(b));
    EXPECT_FALSE(form->SendByte(1));
    EXPECT_LT(Ms(Clock::now() - again), 100);
}

TEST_F(Link, AFailedPortEndsTheWritesInBoundedTime) {
    ASSERT_TRUE(form->OpenPort("COM1"));
    EXPECT_TRUE(form->SendByte(27));
    fake->Vanish();
    const auto start = Clock::now();
    EXPECT_FALSE(form->SendByte(27));
    EXPECT_LT(Ms(Clock::now() - start), TKForm::kWriteTimeoutMs + 1000);
    EXPECT_TRUE(form->Link().PortFailed());
}

TEST_F(Link, APollDuringADownloadLeavesTheBytesAtThePort) {
    ASSERT_TRUE(form->OpenPort("COM1"));
    fake->Feed({27, '1', 0x00});
    State::Downloading(*form) = true;
    form->PollStatus();
    EXPECT_EQ(fake->Pending(), 3u);
    EXPECT_EQ(form->Protocol().ChannelState(1).Code, 0);
    State::Downloading(*form) = false;
    form->PollStatus();
    EXPECT_EQ(fake->Pending(), 0u);
    EXPECT_EQ(form->Protocol().ChannelState(1).Code, rcProgVerifyOk);
}

struct FieldCase {
    const char* rec;
    int32_t n;
    const char* field;
};

class Field : public Link, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(Field, AsTheStoreReadsIt) {
    // A call that left the output untouched would show up as "junk".
    std::string f = "junk";
    form->GetField(GetParam().rec, GetParam().n, f);
    EXPECT_EQ(f, GetParam().field);
}

// Blanks around a bar are dropped, so field 2 of the first record is "12". Numbers outside the
// range fall to the nearest field: 0 gives the first, 9 the last. Where the part after the last
// bar is empty, or there is no bar, the whole record comes back with its blanks.
INSTANTIATE_TEST_SUITE_P(Records, Field,
                         ::testing::Values(FieldCase{"/p/a.encr | 12 | x", 1, "/p/a.encr"},
                                           FieldCase{"/p/a.encr | 12 | x", 2, "12"},
                                           FieldCase{"/p/a.encr | 12 | x", 3, "x"},
                                           FieldCase{"/p/a.encr | 12 | x", 9, "x"},
                                           FieldCase{"/p/a.encr | 12 | x", 0, "/p/a.encr"}, FieldCase{"a|b|", 2, "b"},
                                           FieldCase{"a|b|", 3, "a|b|"}, FieldCase{"  /p/a.encr  ", 1, "  /p/a.encr  "},
                                           FieldCase{"  /p/a.encr  ", 2, "  /p/a.encr  "}),
                         [](const ::testing::TestParamInfo<FieldCase>& i) {
                             // Test names must be unique, and the number separates cases that
                             // share a record.
                             return "Field" + std::to_string(i.param.n) + "Of_" + testlib::Identifier(i.param.rec);
                         });

TEST(StorePath, FollowsXdgDataHome) {
    const char* keep = std::getenv("XDG_DATA_HOME");
    // Copied at once, because setenv may invalidate the pointer from getenv; afterwards keep
    // serves only to tell set from unset.
    std::string saved = keep ? keep : "";
    // The trailing slash must not be doubled in the result, while the relative path below is
    // ignored in favour of HOME.
    setenv("XDG_DATA_HOME", "/srv/data/", 1);
    EXPECT_EQ(chanlink_detail::DefaultStorePath(), "/srv/data/chanlink/projects.store");
    setenv("XDG_DATA_HOME", "relative/dir", 1);
    setenv("HOME", "/home/op", 1);
    EXPECT_EQ(chanlink_detail::DefaultStorePath(), "/home/op/.local/share/chanlink/projects.store");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(chanlink_detail::DefaultStorePath(), "/home/op/.local/share/chanlink/projects.store");
    if (keep) setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

// Only the last extension is cut, and a dot in a folder name does not count: "/a.b/Motor" stays
// "Motor".
TEST(ProjectName, FromAPathOrAName) {
    EXPECT_EQ(chanlink_detail::ProjectNameOf("/p/Pump.old.encr"), "Pump.old");
    EXPECT_EQ(chanlink_detail::ProjectNameOf("Motor"), "Motor");
    EXPECT_EQ(chanlink_detail::ProjectNameOf("/a.b/Motor"), "Motor");
    EXPECT_EQ(chanlink_detail::ProjectNameOf("rel/x.encr"), "x");
}

}  // namespace
