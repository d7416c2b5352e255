// The link's step as a unit: byte sequences with the ticks they were read at,
// against a multiplexer that marks every status byte and one that marks only
// a change of channel, and a programmer whose reply comes in time, late
// within its window, beyond it, twice, or never. No port and no real time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Wire.h"
#include "LineStep.h"

namespace {

constexpr uint32_t kQuiet = 100, kWindow = 1000, kForget = 30000;
constexpr uint8_t E = wire::ESC;

struct Step {
    enum Op { Reply, Got, TimeOut, Came, Behind, AtOnce, Verdict, Stream, Advance, Waits } op;
    uint32_t t = 0;
    std::vector<uint8_t> bytes;
    int n = 0;  // Reply: its length; Got: bytes received
    bool expect = false;  // Came: watched; Verdict: taken; Waits: must wait
};

Step Ask(int n) { return {Step::Reply, 0, {}, n}; }
Step Got(int n) { return {Step::Got, 0, {}, n}; }
Step TimeOut(uint32_t t) { return {Step::TimeOut, t, {}}; }
Step Came(uint32_t t, bool watched) { return {Step::Came, t, {}, 0, watched}; }
Step Behind(uint32_t t, std::vector<uint8_t> b) { return {Step::Behind, t, std::move(b)}; }
Step AtOnce(uint32_t t, std::vector<uint8_t> b) { return {Step::AtOnce, t, std::move(b)}; }
Step Verdict(uint32_t t, bool taken) { return {Step::Verdict, t, {}, 0, taken}; }
Step Arrive(uint32_t t, std::vector<uint8_t> b) { return {Step::Stream, t, std::move(b)}; }
Step Later(uint32_t t) { return {Step::Advance, t, {}}; }
Step Waits(uint32_t t, bool waits) { return {Step::Waits, t, {}, 0, waits}; }

// A project-name reply: length byte, 15 name bytes, the value low byte first.
std::vector<uint8_t> NameReply(const std::string& name, uint32_t value) {
    std::vector<uint8_t> r{static_cast<uint8_t>(name.size())};
    for (size_t i = 0; i < 15; ++i) r.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
    for (int i = 0; i < 4; ++i) r.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return r;
}

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string status;  // what the status text receives, markers included
    bool settledAtEnd;
};

std::string S(std::initializer_list<uint8_t> b) { return std::string(b.begin(), b.end()); }

class LineStepCase : public ::testing::TestWithParam<Case> {};

void Play(const Case& c, uint32_t base) {
    TLineStep step(kQuiet, kWindow, kForget);
    std::string status;
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        const uint32_t t = base + s.t;
        switch (s.op) {
            case Step::Reply: step.BeginReply(s.n, 0); break;
            case Step::Got:
                for (int k = 0; k < s.n; ++k) step.ReplyByte();
                break;
            case Step::TimeOut: step.ReplyTimedOut(t); break;
            case Step::Came: EXPECT_EQ(step.ReplyCame(t), s.expect) << "watched"; break;
            case Step::Behind: step.Behind(s.bytes.data(), s.bytes.size(), t, false, status); break;
            case Step::AtOnce: step.Behind(s.bytes.data(), s.bytes.size(), t, true, status); break;
            case Step::Verdict: EXPECT_EQ(step.TakeReply(t, status), s.expect) << "taken"; break;
            case Step::Stream: step.Stream(s.bytes.data(), s.bytes.size(), t, status); break;
            case Step::Advance: step.Advance(t, status); break;
            case Step::Waits: EXPECT_EQ(step.MustWait(t), s.expect) << "a command waits"; break;
        }
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(!step.Unsettled(), c.settledAtEnd) << "settled";
}

TEST_P(LineStepCase, SaysWhatEachByteIs) { Play(GetParam(), 5000); }

// The same sequences with the tick wrapping around in the middle of them.
TEST_P(LineStepCase, SaysTheSameAcrossTheTicksWrap) { Play(GetParam(), 0xFFFFFFFFu - 3500); }

const std::vector<uint8_t> kPump = NameReply("PUMP1", 1001);
const std::vector<uint8_t> kSensor = NameReply("SENSOR", 42);

INSTANTIATE_TEST_SUITE_P(
    Cases, LineStepCase,
    ::testing::Values(
        // ---- a settled line: the status stream as it comes ----
        Case{"SettledStreamAsItComes", {Arrive(0, {E, '3', 'F', 'x', 5, E})}, S({E, '3', 'F', 'x', 5, E}), true},
        Case{"ReplyInTimeWithMarkedStatusBehind",
             {Ask(2), Got(2), Came(10, false), AtOnce(10, {E, '3', 5}), Verdict(10, true)},
             S({E, '3', 5}),
             true},
        // A reply that came twice: the copy waits behind the first, whatever its values.
        Case{"DoubledReplyFoundBehindIt",
             {Ask(2), Got(2), Came(10, false), AtOnce(10, {0xF4, 0x01}), Verdict(10, false), Waits(50, true),
              Later(200), Waits(200, false), Ask(2), Got(2), Came(220, true), Verdict(320, true)},
             "",
             true},
        Case{"DoubledStatusLikeReplyFoundBehindIt",
             {Ask(1), Got(1), Came(10, false), AtOnce(10, {3}), Verdict(10, false)},
             "",
             false},

        // ---- a reply late within its window ----
        Case{"LateWithinTheWindowDroppedWhole",
             {Ask(2), TimeOut(0), Waits(100, true), Arrive(200, {0x90, 0x01}), Waits(200, false),
              Arrive(300, {E, '3', 0})},
             S({E, '3', 0}),
             false},
        // The late name of channel 0 holds 1B 30 (ESC '0'): its own digit is no marker.
        Case{"OwnChannelsDigitInTheOwedBytesIsTheReplys",
             {Ask(20), TimeOut(0), Arrive(200, NameReply("PUMP1", 0x301B)), Later(2000)},
             "",
             false},
        // Another channel's final status between the time-out and the late reply.
        Case{"OwedBytesCountedPastAnotherChannelsMarker",
             {Ask(20), TimeOut(0), Arrive(200, {E, '3', 5}), Arrive(400, kSensor), Later(2000)},
             S({E, '3', 5}),
             false},
        Case{"OwedBytesCountedPastAMarkerInTheSameRead",
             {Ask(20), TimeOut(0), Arrive(200, Cat({E, '3', 5}, kSensor)), Later(2000)},
             S({E, '3', 5}),
             false},
        // A reply that timed out after 5 of its 20 bytes owes only the other 15.
        Case{"ATimedOutReplyOwesOnlyTheRest",
             {Ask(20), Got(5), TimeOut(0), Arrive(100, std::vector<uint8_t>(15, 'x')), Arrive(200, {5}), Later(400)},
             S({5}),
             false},
        // The next command's reply after the late one came: watched, and the line settles.
        Case{"NextReplyAfterALateOneSettlesTheLine",
             {Ask(2), TimeOut(0), Arrive(500, {0x90, 0x01}), Ask(2), Got(2), Came(520, true), Behind(560, {'F'}),
              Verdict(620, true)},
             "F",
             true},

        // ---- a reply later than its window ----
        // A name of 0 to 5 characters begins with a byte of the status table.
        Case{"LateNameBeyondTheWindowDroppedWhole",
             {Ask(20), TimeOut(0), Later(1000), Arrive(2200, NameReply("ABCDE", 7)), Later(2400)},
             "",
             false},
        Case{"LateEmptyNameBeyondTheWindowDroppedByItsLength",
             {Ask(20), TimeOut(0), Later(1000), Arrive(2200, NameReply("", 0)), Later(2400)},
             "",
             false},
        // 2.83 V goes out as 1B 01: no marker of no channel.
        Case{"EscInALateReplyIsNoMarker",
             {Ask(2), TimeOut(0), Later(1000), Arrive(2200, {E, 0x01}), Later(2400), Arrive(3000, {'E'}), Later(3200)},
             "E",
             false},
        // The late reply comes inside the next command's wait, that command's
        // own reply right behind it.
        Case{"LateReplyInTheNextWaitFoundByTheSurplus",
             {Ask(2), TimeOut(0), Later(1000), Ask(2), Got(2), Came(1200, true), Behind(1225, {0xF4, 0x01}),
              Verdict(1300, false), Waits(1300, true), Later(1400), Waits(1400, false), Ask(2), Got(2),
              Came(1420, true), Verdict(1520, true)},
             "",
             true},
        // Bytes that are no status seen before a command: its reply is refused.
        Case{"StraysBeforeACommandRefuseIt",
             {Ask(2), TimeOut(0), Later(1000), Arrive(1500, {'x', 'y'}), Waits(1550, true), Later(1700), Ask(2), Got(2),
              Came(1800, true), Verdict(1900, false)},
             "",
             true},

        // ---- status while a reply is missing, both kinds of multiplexer ----
        // Marked only on a change of channel: a final status without a marker.
        Case{"UnmarkedVerifyErrorAfterTheWindowIsStatus",
             {Ask(2), TimeOut(0), Later(1000), Arrive(1500, {5}), Later(1700)},
             S({5}),
             false},
        Case{"UnmarkedBurstOfCAndOkAfterTheWindowIsStatus",
             {Ask(2), TimeOut(0), Later(1000), Arrive(3000, {'C', 0}), Later(3200)},
             S({'C', 0}),
             false},
        Case{"MarkerThenCAndOkLaterIsStatus",
             {Ask(2), TimeOut(0), Later(1000), Arrive(1500, {E, '3', 'E'}), Arrive(3000, {'C', 0}), Later(3200)},
             S({E, '3', 'E', 'C', 0}),
             false},
        // A silent programmer: what was counted for it goes to the status stream.
        Case{"SilentReplyGivesWhatWasCountedBack",
             {Ask(20), TimeOut(0), Arrive(500, {0}), Later(1000), Later(1200)},
             S({0}),
             false},
        Case{"SilentReplyGivesAMarkedStatusBackAtOnce",
             {Ask(20), TimeOut(0), Arrive(500, {E, '3', 0}), Later(1000)},
             S({E, '3', 0}),
             false},
        // An ESC handed on before the time-out keeps the protocol's marker whole.
        Case{"AnEscHandedOnBeforeTheTimeOut",
             {Arrive(0, {E}), Ask(2), TimeOut(10), Arrive(100, {'3', 5})},
             S({E, '3', 5}),
             false},
        // A missing reply is looked for no longer than the forget time.
        Case{"AMissingReplyIsForgotten",
             {Ask(2), TimeOut(0), Later(1000), Later(kForget + 10), Ask(2), Got(2), Came(kForget + 20, true),
              Verdict(kForget + 130, true), Arrive(kForget + 200, {5, 0x90})},
             S({5, 0x90}),
             true}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// An endless stream of stray bytes at line rate never lets a command go, and
// the held run stays bounded.
// A step whose two-byte reply timed out at 0 and is missing after its window.
TLineStep AfterAMissingReply(std::string& status) {
    TLineStep step(kQuiet, kWindow, kForget);
    step.BeginReply(2, 0);
    step.ReplyTimedOut(0);
    step.Advance(kWindow, status);
    return step;
}

TEST(LineStep, AStrayStreamKeepsACommandWaiting) {
    std::string status;
    TLineStep step = AfterAMissingReply(status);
    for (uint32_t t = kWindow; t < kWindow + 3000; ++t) {
        const uint8_t b[5] = {'x', 'y', 'z', 0x90, 0xA5};
        step.Stream(b, sizeof b, t, status);
        ASSERT_TRUE(step.MustWait(t)) << t;
        ASSERT_LE(step.WakeAt(t) - t, kQuiet);
    }
    EXPECT_EQ(status, "");
    step.Advance(kWindow + 3000 + kQuiet, status);
    EXPECT_FALSE(step.MustWait(kWindow + 3000 + kQuiet));
}

// A status stream that never stops while the line is unsettled still reaches
// the status text.
TEST(LineStep, AnEndlessStatusStreamIsStatus) {
    std::string status;
    TLineStep step = AfterAMissingReply(status);
    for (uint32_t t = kWindow; t < kWindow + 100; ++t) {
        const uint8_t b[4] = {'F', 'F', 'F', 'F'};
        step.Stream(b, sizeof b, t, status);
    }
    EXPECT_GE(status.size(), 300u);
    EXPECT_EQ(status.find_first_not_of('F'), std::string::npos);
}

}  // namespace
