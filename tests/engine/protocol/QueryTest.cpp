// Channel queries, the start of programming and the status poll.
#include <glib.h>

#include <set>
#include <thread>

#include "E2EFixture.h"
#include "StatusStreamCases.h"

namespace testlib {
namespace {

// A fault of the given kind on one command.
muxsim::Fault FaultOn(muxsim::Fault::Type type, const std::string& command) {
    muxsim::Fault f;
    f.type = type;
    f.command = command;
    return f;
}

class Queries : public E2E {
protected:
    // A multiplexer with the given positions, found and with the ICPs probed.
    muxsim::Simulator& Ready(const std::map<int, std::string>& setups, bool markOnChange = false, int latencyMs = 0) {
        muxsim::Config cfg = WithChannels(setups);
        cfg.markOnChange = markOnChange;
        if (latencyMs > 0) cfg.replyLatencyMs[""] = latencyMs;
        auto& sim = StartSim(1, std::move(cfg));
        Load();
        EXPECT_EQ(Search().code, rcMultiplexerFound);
        for (const auto& entry : setups) Probe(entry.first);
        EXPECT_TRUE(sim.WaitIdle(1000));
        sim.ClearRecord();
        return sim;
    }
    void SetChannelSetup(muxsim::Simulator& sim, int n, const std::string& setup) {
        auto parsed = muxsim::ParseSetup(setup);
        ASSERT_TRUE(parsed.has_value()) << setup;
        muxsim::ChannelSetup keep = *parsed;
        sim.SetChannel(n, keep);
    }
    // Bytes the multiplexer sends unasked, and a wait until they have arrived.
    void Arrive(muxsim::Simulator& sim, std::vector<uint8_t> bytes) {
        muxsim::Fault f;
        f.type = muxsim::Fault::Type::Garbage;
        f.command = "";
        f.bytes = std::move(bytes);
        const size_t before = sim.SlavePending();
        sim.InjectFault(f);
        ASSERT_TRUE(sim.WaitIdle(1000));
        ASSERT_TRUE(WaitUntil([&] { return sim.SlavePending() >= before + f.bytes.size(); }))
            << "the bytes reached the port";
    }
};

struct AccuCase {
    uint16_t raw;
    int32_t percent;
};

class Accu : public Queries, public ::testing::WithParamInterface<AccuCase> {};

TEST_P(Accu, ChargeInPercentRoundedHalfToEven) {
    auto& sim = Ready({{4, "icp:6.2"}});
    auto setup = sim.GetChannel(4);
    setup.accuRaw = GetParam().raw;
    sim.SetChannel(4, setup);
    int32_t value = -5;
    Answer a = Call(lib.GetACCUstate, 4, &value);
    EXPECT_EQ(a.code, rcOk);
    EXPECT_EQ(value, GetParam().percent);
    EXPECT_EQ(a.text, std::to_string(GetParam().percent));
    ASSERT_TRUE(sim.WaitIdle(1000));
    auto rec = sim.Record();
    ASSERT_EQ(Named(rec, "YA", 4).size(), 1u) << "the channel is selected before the command";
}

// The reply's two bytes as the charge, through the library; the rounding and
// the bounds row by row in ReadingsTest.
INSTANTIATE_TEST_SUITE_P(Raw, Accu, ::testing::Values(AccuCase{361, 2}, AccuCase{380, 50}, AccuCase{65535, 100}),
                         [](const ::testing::TestParamInfo<AccuCase>& i) {
                             return "Raw" + std::to_string(i.param.raw);
                         });

struct VoltCase {
    uint16_t value;
    const char* text;
};

class Volt : public Queries, public ::testing::WithParamInterface<VoltCase> {};

TEST_P(Volt, VoltsInTheShortestForm) {
    auto& sim = Ready({{0, "icp:6.2"}});
    auto setup = sim.GetChannel(0);
    setup.targetVoltage = GetParam().value;
    sim.SetChannel(0, setup);
    int32_t value = -1;
    Answer a = Call(lib.GetTargVolt, 0, &value);
    EXPECT_EQ(a.code, rcOk);
    EXPECT_EQ(value, GetParam().value);
    EXPECT_EQ(a.text, GetParam().text);
}

// The reply's two bytes as the voltage, through the library; the text row by
// row in ReadingsTest.
INSTANTIATE_TEST_SUITE_P(Values, Volt,
                         ::testing::Values(VoltCase{503, "5.03"}, VoltCase{450, "4.5"}, VoltCase{65535, "655.35"}),
                         [](const ::testing::TestParamInfo<VoltCase>& i) {
                             return "Value" + std::to_string(i.param.value);
                         });

struct NameCase {
    std::vector<uint8_t> reply;
    std::string name;
    int32_t value;
};

class ProjName : public Queries, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ProjName, TakesTheFirstLNameBytes) {
    auto& sim = Ready({{6, "icp:6.2"}});
    muxsim::Fault f;
    f.type = muxsim::Fault::Type::WrongReply;
    f.command = "uN";
    f.bytes = GetParam().reply;
    sim.InjectFault(f);
    int32_t value = -1;
    Answer a = Call(lib.GetProjName, 6, &value);
    EXPECT_EQ(a.code, rcOk);
    EXPECT_EQ(a.text, GetParam().name);
    EXPECT_EQ(value, GetParam().value);
}

std::vector<uint8_t> NameReply(uint8_t len, const std::string& bytes15, std::vector<uint8_t> value) {
    std::vector<uint8_t> r{len};
    std::string b = bytes15;
    b.resize(15, '\0');
    r.insert(r.end(), b.begin(), b.end());
    r.insert(r.end(), value.begin(), value.end());
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, ProjName,
    ::testing::Values(NameCase{NameReply(5, "ABCDE", {7, 0, 0, 0}), "ABCDE", 7},
                      NameCase{NameReply(0, "ABCDE", {0, 1, 0, 0}), "", 256},
                      NameCase{NameReply(20, "ABCDEFGHIJKLMNO", {0xFF, 0xFF, 0xFF, 0xFF}), "ABCDEFGHIJKLMNO", -1},
                      NameCase{NameReply(3, "MOTXX", {1, 2, 3, 4}), "MOT", 0x04030201}),
    [](const ::testing::TestParamInfo<NameCase>& i) { return "Length" + std::to_string(i.param.reply.at(0)); });

TEST_F(Queries, ProjectNameHeldByTheProgrammer) {
    Ready({{2, "icp:6.2,project=PUMP1,value=7"}});
    int32_t value = 0;
    Answer a = Call(lib.GetProjName, 2, &value);
    EXPECT_EQ(a.code, rcOk);
    EXPECT_EQ(a.text, "PUMP1");
    EXPECT_EQ(value, 7);
}

struct StateCase {
    uint8_t state;
    TResultCode code;
    const char* text;
};

class DeviceState : public Queries, public ::testing::WithParamInterface<StateCase> {};

TEST_P(DeviceState, FromTheReplyByte) {
    auto& sim = Ready({{1, "icp:6.2"}});
    auto setup = sim.GetChannel(1);
    setup.deviceState = GetParam().state;
    sim.SetChannel(1, setup);
    Answer a = Call(lib.CheckDevice, 1);
    EXPECT_EQ(a.code, GetParam().code);
    EXPECT_EQ(a.text, GetParam().text);
    // The stored status is not changed by the query.
    EXPECT_EQ(Call(lib.GetProgStatus, 1).text, "ICP found");
}

// The reply byte as the device state, through the library; every byte's
// state in ReadingsTest.
INSTANTIATE_TEST_SUITE_P(States, DeviceState,
                         ::testing::Values(StateCase{0, rcNotEmpty, "not empty"},
                                           StateCase{3, rcProtected, "protected"},
                                           StateCase{255, rcUnknown, "unknown"}),
                         [](const ::testing::TestParamInfo<StateCase>& i) {
                             return "Reply" + std::to_string(i.param.state);
                         });

TEST_F(Queries, ChannelsWithoutAnIcpOnRecordSendNothing) {
    auto& sim = Ready({{0, "isp:4.0"}, {1, "none"}, {2, "icp:5.2,memfail=F"}});
    for (int32_t ch : {0, 1, 3}) {
        for (auto fn : {lib.ProgDevice, lib.CheckDevice}) {
            Answer a = Call(fn, ch);
            EXPECT_EQ(a.code, rcNotFound) << ch;
            EXPECT_EQ(a.text, "ICP not found");
        }
        int32_t v = 9;
        EXPECT_EQ(Call(lib.GetACCUstate, ch, &v).code, rcNotFound);
        EXPECT_EQ(v, 0) << "set to 0 before the check";
    }
    ASSERT_TRUE(sim.WaitIdle(500));
    EXPECT_TRUE(sim.Record().empty());
    // An ICP whose memory test failed still takes commands.
    int32_t v = 0;
    EXPECT_EQ(Call(lib.GetACCUstate, 2, &v).code, rcOk);
}

TEST_F(Queries, ASilentQueryEndsInBoundedTime) {
    auto& sim = Ready({{0, "icp:6.2"}});
    sim.InjectFault(FaultOn(muxsim::Fault::Type::NoReply, "YT"));
    int32_t v = 3;
    const auto start = std::chrono::steady_clock::now();
    Answer a = Call(lib.GetTargVolt, 0, &v);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(CHANLINK_REPLY_TIMEOUT_MS + 2000));
    EXPECT_EQ(a.code, rcNotFound);
    EXPECT_EQ(a.text, "ICP not answering at Multiport 0");
    EXPECT_EQ(v, 0);
    sim.ClearFaults();
    EXPECT_EQ(Call(lib.GetTargVolt, 0, &v).code, rcOk);
}

TEST_F(Queries, ProgrammingCyclesRunToTheirFinalStatus) {
    Ready({{0, "icp:6.2,final=0,cycle=600,project=P0"},
           {3, "icp:6.2,final=5,cycle=900,project=P3"},
           {7, "icp:5.2,final=1,cycle=300,project=P7"}});
    for (int32_t ch : {0, 3, 7}) {
        Answer a = Call(lib.ProgDevice, ch);
        EXPECT_EQ(a.code, rcOk);
        EXPECT_EQ(a.text, "programming");
    }
    // Before the first status byte: 34 with the text stored before the start.
    Answer first = Call(lib.GetProgStatus, 3);
    if (first.code == rcOk) {
        EXPECT_EQ(first.text, "ICP found");
    }

    std::map<int32_t, Answer> last;
    std::map<int32_t, std::set<TResultCode>> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto final = [](TResultCode c) { return c >= 16 && c <= 21; };
    while (std::chrono::steady_clock::now() < deadline) {
        bool done = true;
        for (int32_t ch : {0, 3, 7}) {
            last[ch] = Call(lib.GetProgStatus, ch);
            seen[ch].insert(last[ch].code);
            done = done && final(last[ch].code);
        }
        if (done) break;
        g_usleep(50000);
    }
    EXPECT_EQ(last[0].code, rcProgVerifyOk);
    EXPECT_EQ(last[0].text, "Prog and verify ok");
    EXPECT_EQ(last[3].code, rcVerifyError);
    EXPECT_EQ(last[3].text, "Verify error");
    EXPECT_EQ(last[7].code, rcPowerDown);
    EXPECT_EQ(last[7].text, "Device Power down");
    EXPECT_TRUE(seen[3].count(rcProgFlash) || seen[3].count(rcEraseChip) || seen[3].count(rcProgEeprom))
        << "progress was reported on the way";
    // Untouched channels keep their status.
    EXPECT_EQ(Call(lib.GetProgStatus, 1).code, rcUnknown);
}

using status_stream::StreamCase;

class StatusStream : public Queries, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(StatusStream, SplitByChannelMarkers) {
    auto& sim = Ready({});
    for (const auto& bytes : GetParam().arrivals) {
        Arrive(sim, bytes);
        Call(lib.GetProgStatus, 0);
    }
    for (int32_t ch = 0; ch < CHANLINK_CHANNELS; ++ch) {
        Answer a = Call(lib.GetProgStatus, ch);
        const auto [code, text] = status_stream::Expected(GetParam(), ch);
        EXPECT_EQ(a.code, code) << "channel " << ch;
        EXPECT_EQ(a.text, text) << "channel " << ch;
    }
}

// Over a pty through the library; every case on the protocol over the fake
// device in StatusStreamTest.
INSTANTIATE_TEST_SUITE_P(Streams, StatusStream,
                         ::testing::ValuesIn(status_stream::Named({"LaterPieceReplacesAnEarlierOne",
                                                                   "MarkerCutBetweenPolls", "NoKnownChannelDropped"})),
                         [](const ::testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

TEST_F(Queries, AStreamThatNeverStopsDoesNotHoldThePoll) {
    auto& sim = Ready({{0, "icp:6.2"}});
    muxsim::Fault f;
    f.type = muxsim::Fault::Type::EndlessStream;
    f.command = "";
    f.bytes = {'F'};  // no markers: every byte counts for channel 0, wherever a poll stops
    sim.InjectFault(f);
    ASSERT_TRUE(WaitUntil([&] { return sim.SlavePending() > 0; })) << "the stream is running";
    int flash = 0;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        Answer a = Call(lib.GetProgStatus, 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
        if (a.code == rcProgFlash) ++flash;
    }
    EXPECT_EQ(flash, 5);
    sim.ClearFaults();
}

// ---- a reply that comes after its time-out --------------------------------

enum class Ask { Accu, Volt, Device, Name, Status };

struct LateCase {
    const char* name;
    const char* command;  // the query whose reply comes late
    Ask first;
    size_t replyBytes;
    Ask then;  // asked next, after the device's values changed
    TResultCode code;
    const char* text;
};

class LateReply : public Queries, public ::testing::WithParamInterface<LateCase> {
protected:
    Answer Run(Ask q, int32_t ch) {
        int32_t v = -1;
        switch (q) {
            case Ask::Accu: return Call(lib.GetACCUstate, ch, &v);
            case Ask::Volt: return Call(lib.GetTargVolt, ch, &v);
            case Ask::Device: return Call(lib.CheckDevice, ch);
            case Ask::Name: return Call(lib.GetProjName, ch, &v);
            case Ask::Status: return Call(lib.GetProgStatus, ch);
        }
        return {};
    }
};

TEST_P(LateReply, IsNeverTakenForALaterReplyOrStatus) {
    const LateCase& c = GetParam();
    auto& sim = Ready({{0, "icp:6.2,accu=392,volt=500,state=3,project=PUMP1,value=1001"}});
    muxsim::Fault f;
    f.type = muxsim::Fault::Type::LateReply;
    f.command = c.command;
    f.delayMs = CHANLINK_REPLY_TIMEOUT_MS + 500;
    sim.InjectFault(f);
    Answer first = Run(c.first, 0);
    EXPECT_EQ(first.code, rcNotFound);
    EXPECT_EQ(first.text, "ICP not answering at Multiport 0");
    // The late reply waits at the port before the next call.
    ASSERT_TRUE(sim.WaitIdle(CHANLINK_REPLY_TIMEOUT_MS + 2000));
    ASSERT_TRUE(WaitUntil([&] { return sim.SlavePending() >= c.replyBytes; }));
    SetChannelSetup(sim, 0, "icp:6.2,accu=380,volt=330,state=1");

    Answer then = Run(c.then, 0);
    EXPECT_EQ(then.code, c.code);
    EXPECT_EQ(then.text, c.text);
    // The link is in step again.
    int32_t volt = 0;
    EXPECT_EQ(Call(lib.GetTargVolt, 0, &volt).code, rcOk);
    EXPECT_EQ(volt, 330);
    EXPECT_EQ(Call(lib.GetProgStatus, 0).text, "ICP found");
}

INSTANTIATE_TEST_SUITE_P(
    Queries, LateReply,
    ::testing::Values(LateCase{"Accu", "YA", Ask::Accu, 2, Ask::Accu, rcOk, "50"},
                      LateCase{"Volt", "YT", Ask::Volt, 2, Ask::Volt, rcOk, "3.3"},
                      LateCase{"Device", "b", Ask::Device, 1, Ask::Device, rcPowerDown, "power down"},
                      LateCase{"NameThenStatus", "uN", Ask::Name, 20, Ask::Status, rcIcpFound, "ICP found"},
                      LateCase{"VoltThenStatus", "YT", Ask::Volt, 2, Ask::Status, rcIcpFound, "ICP found"}),
    [](const ::testing::TestParamInfo<LateCase>& i) { return std::string(i.param.name); });

TEST_F(Queries, StatusOfAnotherChannelBehindALateReplyIsKept) {
    auto& sim = Ready({{0, "icp:6.2,volt=500"}, {3, "icp:6.2,final=0,cycle=800,project=P3"}});
    ASSERT_EQ(Call(lib.ProgDevice, 3).code, rcOk);
    muxsim::Fault f;
    f.type = muxsim::Fault::Type::LateReply;
    f.command = "YT";
    f.delayMs = CHANLINK_REPLY_TIMEOUT_MS + 300;
    sim.InjectFault(f);
    int32_t v = 0;
    EXPECT_EQ(Call(lib.GetTargVolt, 0, &v).code, rcNotFound);
    // The cycle's status bytes follow the late reply on the line.
    Answer status;
    EXPECT_TRUE(WaitUntil(
        [&] {
            status = Call(lib.GetProgStatus, 3);
            return status.code == rcProgVerifyOk;
        },
        10000))
        << status.code << " " << status.text;
    EXPECT_EQ(status.text, "Prog and verify ok");
    EXPECT_EQ(Call(lib.GetProgStatus, 0).text, "ICP found");
}

// A reply late by up to the window after its time-out, against a multiplexer
// that marks every status byte and one that marks only a change of channel,
// while another channel programs: the reply is no later answer and no status,
// and the programming channel still reaches its end.
struct WindowCase {
    const char* name;
    bool markOnChange;
    int lateMs;  // after the time-out
    bool commandsNext;  // commands right after the time-out, or polls only
};

class LateWithinTheWindow : public Queries, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(LateWithinTheWindow, IsDroppedWholeAndTheOtherChannelEnds) {
    const WindowCase& c = GetParam();
    // The project value 0x0000301B goes out as 1B 30 00 00: ESC '0' and a 0.
    auto& sim = Ready(
        {{0, "icp:6.2,accu=380,volt=500,project=PUMP1,value=12315"}, {3, "icp:6.2,final=0,cycle=6000,project=P3"}},
        c.markOnChange);
    ASSERT_EQ(Call(lib.ProgDevice, 3).code, rcOk);
    ASSERT_TRUE(WaitUntil([&] { return Call(lib.GetProgStatus, 3).code == rcEraseChip; }))
        << "the channel's marker came before the time-out";
    muxsim::Fault f = FaultOn(muxsim::Fault::Type::LateReply, "uN");
    f.channel = 0;
    f.delayMs = CHANLINK_REPLY_TIMEOUT_MS + c.lateMs;
    sim.InjectFault(f);
    int32_t value = -1;
    Answer first = Call(lib.GetProjName, 0, &value);
    EXPECT_EQ(first.code, rcNotFound);
    EXPECT_EQ(first.text, "ICP not answering at Multiport 0");

    if (c.commandsNext) {
        int32_t v = -1;
        Answer volt = Call(lib.GetTargVolt, 0, &v);
        EXPECT_EQ(volt.code, rcOk);
        EXPECT_EQ(volt.text, "5") << "not the late name reply";
        Answer accu = Call(lib.GetACCUstate, 0, &v);
        EXPECT_EQ(accu.code, rcOk);
        EXPECT_EQ(accu.text, "50");
        Answer name = Call(lib.GetProjName, 0, &v);
        EXPECT_EQ(name.code, rcOk);
        EXPECT_EQ(name.text, "PUMP1");
        EXPECT_EQ(v, 12315);
    }
    // Polls until the cycle has ended; the late reply has come by then.
    Answer status;
    EXPECT_TRUE(WaitUntil(
        [&] {
            status = Call(lib.GetProgStatus, 3);
            return status.code == rcProgVerifyOk;
        },
        15000))
        << status.code << " " << status.text;
    EXPECT_EQ(status.text, "Prog and verify ok");
    ASSERT_TRUE(sim.WaitIdle(5000));
    Answer zero = Call(lib.GetProgStatus, 0);
    EXPECT_EQ(zero.code, rcIcpFound) << zero.text;
    EXPECT_EQ(zero.text, "ICP found");
    int32_t v = -1;
    EXPECT_EQ(Call(lib.GetTargVolt, 0, &v).text, "5") << "in step";
}

INSTANTIATE_TEST_SUITE_P(PeersAndLateness, LateWithinTheWindow,
                         ::testing::Values(WindowCase{"EveryByteMarked200Commands", false, 200, true},
                                           WindowCase{"EveryByteMarked500Commands", false, 500, true},
                                           WindowCase{"EveryByteMarked800Commands", false, 800, true},
                                           WindowCase{"EveryByteMarked500Polls", false, 500, false},
                                           WindowCase{"EveryByteMarked800Polls", false, 800, false},
                                           WindowCase{"MarkOnChange200Commands", true, 200, true},
                                           WindowCase{"MarkOnChange500Commands", true, 500, true},
                                           WindowCase{"MarkOnChange800Commands", true, 800, true},
                                           WindowCase{"MarkOnChange200Polls", true, 200, false},
                                           WindowCase{"MarkOnChange800Polls", true, 800, false}),
                         [](const ::testing::TestParamInfo<WindowCase>& i) { return std::string(i.param.name); });

// A reply later than the window shifts one command at most: the command after
// the time-out may take it, the one after that gets its own answer.
class LaterThanTheWindow : public Queries, public ::testing::WithParamInterface<bool> {};

TEST_P(LaterThanTheWindow, ShiftsOneCommandAtMost) {
    auto& sim = Ready({{0, "icp:6.2,accu=380,volt=500"}}, GetParam());
    muxsim::Fault f = FaultOn(muxsim::Fault::Type::LateReply, "YT");
    f.delayMs = CHANLINK_REPLY_TIMEOUT_MS + CHANLINK_LATE_REPLY_WINDOW_MS + 500;
    sim.InjectFault(f);
    int32_t v = -1;
    EXPECT_EQ(Call(lib.GetTargVolt, 0, &v).code, rcNotFound);
    const auto start = std::chrono::steady_clock::now();
    Call(lib.GetACCUstate, 0, &v);  // may answer the late voltage
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200))
        << "it waited for the late reply's window";
    // Its own reply (0x7C 0x01) comes behind the late one.
    ASSERT_TRUE(sim.WaitIdle(5000));
    Answer volt = Call(lib.GetTargVolt, 0, &v);
    EXPECT_EQ(volt.code, rcOk);
    EXPECT_EQ(volt.text, "5");
    EXPECT_EQ(v, 500);
    Answer accu = Call(lib.GetACCUstate, 0, &v);
    EXPECT_EQ(accu.text, "50");
    EXPECT_EQ(Call(lib.GetProgStatus, 0).text, "ICP found") << "the stray reply was no status";
}

INSTANTIATE_TEST_SUITE_P(Peers, LaterThanTheWindow, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return std::string(i.param ? "MarkOnChange" : "EveryByteMarked");
                         });

// A programmer that never answers: what the other channels send within the
// window is no reply of its, and counts as their status once the window ends.
class SilentReply : public Queries, public ::testing::WithParamInterface<bool> {};

TEST_P(SilentReply, LeavesTheOtherChannelsStatusToThem) {
    const bool markOnChange = GetParam();
    // A cycle long enough that its own next step comes well after the window.
    auto& sim = Ready({{0, "icp:6.2"}, {3, "icp:6.2,cycle=40000,project=P3"}}, markOnChange);
    ASSERT_EQ(Call(lib.ProgDevice, 3).code, rcOk);
    ASSERT_TRUE(WaitUntil([&] { return Call(lib.GetProgStatus, 3).code == rcEraseChip; }, 15000))
        << "the channel's marker came before the time-out";
    muxsim::Fault f = FaultOn(muxsim::Fault::Type::NoReply, "uN");
    f.channel = 0;
    f.count = 0;
    sim.InjectFault(f);
    int32_t value = -1;
    EXPECT_EQ(Call(lib.GetProjName, 0, &value).code, rcNotFound);
    // Within the window: channel 3's end, behind its marker or, where the last
    // marker was its own already, without one.
    muxsim::Fault end;
    end.type = muxsim::Fault::Type::Garbage;
    end.command = "";
    end.bytes = markOnChange ? std::vector<uint8_t>{0} : std::vector<uint8_t>{muxsim::kEsc, '3', 0};
    sim.InjectFault(end);
    Answer status;
    EXPECT_TRUE(WaitUntil(
        [&] {
            status = Call(lib.GetProgStatus, 3);
            return status.code == rcProgVerifyOk;
        },
        5000))
        << status.code << " " << status.text;
    EXPECT_EQ(Call(lib.GetProgStatus, 0).text, "ICP found");
}

INSTANTIATE_TEST_SUITE_P(Peers, SilentReply, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return std::string(i.param ? "MarkOnChange" : "EveryByteMarked");
                         });

// The caller's timer polls the status while a query waits for its reply: the
// reply stays with the query.
TEST_F(Queries, APollInsideAReplyWaitLeavesTheReply) {
    auto& sim = Ready({{0, "icp:6.2,volt=503"}});
    muxsim::Fault f = FaultOn(muxsim::Fault::Type::LateReply, "YT");
    f.delayMs = 300;  // well inside the reply's time-out
    sim.InjectFault(f);
    struct Poller {
        Chanlink* lib;
        muxsim::Simulator* sim;
        int polls = 0;
    } poller{&lib, &sim};
    // Polls once the reply waits at the port, as a timer that happens to come
    // due right then.
    const guint timer = g_timeout_add(
        10,
        [](gpointer p) -> gboolean {
            auto* self = static_cast<Poller*>(p);
            if (!WaitUntil([&] { return self->sim->SlavePending() >= 2; }, 2000)) return G_SOURCE_CONTINUE;
            Call(self->lib->GetProgStatus, 0);
            ++self->polls;
            return G_SOURCE_REMOVE;
        },
        &poller);
    int32_t v = -1;
    Answer volt = Call(lib.GetTargVolt, 0, &v);
    if (poller.polls == 0) g_source_remove(timer);
    EXPECT_EQ(poller.polls, 1) << "the timer ran inside the call";
    EXPECT_EQ(volt.code, rcOk);
    EXPECT_EQ(volt.text, "5.03");
    EXPECT_EQ(Call(lib.GetProgStatus, 0).text, "ICP found");
}

// ---- peers that act as real devices ---------------------------------------
// Programmers that answer after 25 ms, against both kinds of multiplexer: a
// fault may cost one refused answer, never a wrong one.
class RealPeer : public Queries, public ::testing::WithParamInterface<bool> {
protected:
    // Accumulator and voltage back to back; counts refusals, fails on a wrong value.
    int AskPairs(int pairs) {
        int refused = 0;
        for (int i = 0; i < pairs; ++i) {
            int32_t v = -1;
            Answer accu = Call(lib.GetACCUstate, 0, &v);
            if (accu.code == rcOk) {
                EXPECT_EQ(accu.text, "50") << "pair " << i;
            } else {
                EXPECT_EQ(accu.code, rcNotFound);
                ++refused;
            }
            Answer volt = Call(lib.GetTargVolt, 0, &v);
            if (volt.code == rcOk) {
                EXPECT_EQ(volt.text, "5") << "pair " << i;
            } else {
                EXPECT_EQ(volt.code, rcNotFound);
                ++refused;
            }
        }
        return refused;
    }
};

// Every accumulator reply comes 1.2 s after its time-out, inside the wait of
// the voltage asked next; each time-out may cost that one answer.
TEST_P(RealPeer, AReplyLaterThanItsWindowShiftsNoAnswer) {
    auto& sim = Ready({{0, "icp:6.2,accu=380,volt=500"}}, GetParam(), 25);
    muxsim::Fault f = FaultOn(muxsim::Fault::Type::LateReply, "YA");
    f.delayMs = CHANLINK_REPLY_TIMEOUT_MS + 1200;
    f.count = 0;
    sim.InjectFault(f);
    EXPECT_LE(AskPairs(4), 8);
    sim.ClearFaults();
    ASSERT_TRUE(sim.WaitIdle(CHANLINK_REPLY_TIMEOUT_MS + 3000));
    EXPECT_LE(AskPairs(4), 1) << "in step once the replies come in time";
    EXPECT_EQ(Call(lib.GetProgStatus, 0).text, "ICP found") << "the late replies were no status";
}

// The copy right behind the first: found with it. (A copy that comes only
// after the next command went cannot be told from that command's reply
// without a watch after every reply.)
TEST_P(RealPeer, AReplySentTwiceShiftsNoAnswer) {
    auto& sim = Ready({{0, "icp:6.2,accu=380,volt=500"}}, GetParam(), 25);
    sim.InjectFault(FaultOn(muxsim::Fault::Type::DuplicateReply, "YA"));
    EXPECT_LE(AskPairs(20), 1);
    EXPECT_EQ(Call(lib.GetProgStatus, 0).text, "ICP found") << "the copy was no status";
}

// Another channel's status waits at the port when a block or a probe begins:
// it is that channel's status, not the block's or the probe's answer.
TEST_P(RealPeer, StatusWaitingBeforeABlockOrAProbeReachesItsChannel) {
    for (bool block : {true, false}) {
        SCOPED_TRACE(block ? "block" : "probe");
        auto& sim = Ready({{3, "icp:6.2,final=5,cycle=300,project=P3"}, {5, "icp:6.2"}}, GetParam(), 25);
        ASSERT_EQ(Call(lib.ProgDevice, 3).code, rcOk);
        // The whole cycle waits at the port, unpolled.
        ASSERT_TRUE(sim.WaitIdle(5000));
        ASSERT_TRUE(WaitUntil([&] { return sim.SlavePending() >= (GetParam() ? 6u : 12u); }));
        if (block) {
            const uint8_t data[4] = {1, 2, 3, 4};
            const Answer a = Call(lib.DownLoadBlockF, data, int32_t{sizeof data}, 0, 5);
            EXPECT_EQ(a.code, rcOk) << a.text;
        } else {
            EXPECT_EQ(Probe(5).code, rcIcpFound);
        }
        Answer three = Call(lib.GetProgStatus, 3);
        EXPECT_EQ(three.code, rcVerifyError) << three.text;
        EXPECT_EQ(three.text, "Verify error");
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, RealPeer, ::testing::Values(false, true), [](const ::testing::TestParamInfo<bool>& i) {
    return std::string(i.param ? "MarkOnChange" : "EveryByteMarked");
});

// Stray bytes that never stop after a time-out: the next command gives up
// within the resynchronisation's bound, and the link works once they stop.
TEST_F(Queries, AStrayStreamAfterATimeOutEndsTheNextCommandInBoundedTime) {
    auto& sim = Ready({{0, "icp:6.2,accu=380,volt=500"}});
    sim.InjectFault(FaultOn(muxsim::Fault::Type::NoReply, "YT"));
    int32_t v = -1;
    EXPECT_EQ(Call(lib.GetTargVolt, 0, &v).code, rcNotFound);
    muxsim::Fault stream;
    stream.type = muxsim::Fault::Type::EndlessStream;
    stream.command = "";
    stream.bytes = {'x', 0x90};  // at line rate: the line never falls quiet
    sim.InjectFault(stream);
    ASSERT_TRUE(WaitUntil([&] { return sim.SlavePending() > 0; }));
    const auto start = std::chrono::steady_clock::now();
    Answer a = Call(lib.GetACCUstate, 0, &v);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(CHANLINK_REPLY_TIMEOUT_MS));
    EXPECT_EQ(a.code, rcNotFound);
    sim.ClearFaults();
    EXPECT_TRUE(WaitUntil([&] { return Call(lib.GetACCUstate, 0, &v).code == rcOk; }, 5000));
    EXPECT_EQ(v, 50);
}

// A programming start that the link refuses leaves the channel as it was.
TEST_F(Queries, AProgrammingStartOnABrokenLinkKeepsTheFormerState) {
    auto& sim = Ready({{0, "icp:6.2,project=P0"}});
    sim.HangUp();
    Answer a = Call(lib.ProgDevice, 0);
    EXPECT_EQ(a.code, rcNoMultiplexer);
    Answer status = Call(lib.GetProgStatus, 0);
    EXPECT_EQ(status.code, rcNoMultiplexer) << "not programming: no cycle was started";
    EXPECT_EQ(status.text, "serial port failed");
}

// ---- the device goes away ---------------------------------------------------

TEST_F(Queries, AHangUpEndsProgrammingStatusAndLaterCallsAnswerNoPort) {
    auto& sim = Ready({{2, "icp:6.2,final=0,cycle=30000,project=P2"}});
    ASSERT_EQ(Call(lib.ProgDevice, 2).code, rcOk);
    ASSERT_TRUE(WaitUntil([&] { return Call(lib.GetProgStatus, 2).code == rcEraseChip; }, 10000));
    sim.HangUp();
    const auto start = std::chrono::steady_clock::now();
    Answer a = Call(lib.GetProgStatus, 2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(CHANLINK_REPLY_TIMEOUT_MS));
    EXPECT_EQ(a.code, rcNoMultiplexer);
    EXPECT_EQ(a.text, "serial port failed");
    EXPECT_EQ(Call(lib.GetProgStatus, 5).code, rcNoMultiplexer) << "every channel";
    int32_t v = 0;
    Answer later = Call(lib.GetACCUstate, 2, &v);
    EXPECT_EQ(later.code, rcNoMultiplexer);
    EXPECT_EQ(later.text, "No multiplexer");
    EXPECT_EQ(Probe(2).code, rcNoMultiplexer);
}

TEST_F(Queries, AHangUpDuringAReplyWaitEndsTheCallAtOnce) {
    auto& sim = Ready({{1, "icp:6.2"}});
    sim.InjectFault(FaultOn(muxsim::Fault::Type::NoReply, "b"));
    std::thread unplug([&] {
        WaitUntil([&] { return !Named(sim.Record(), "b", 1).empty(); });
        sim.HangUp();
    });
    const auto start = std::chrono::steady_clock::now();
    Answer a = Call(lib.CheckDevice, 1);
    const auto took = std::chrono::steady_clock::now() - start;
    unplug.join();
    EXPECT_EQ(a.code, rcNoMultiplexer);
    EXPECT_EQ(a.text, "serial port failed");
    EXPECT_LT(took, std::chrono::milliseconds(CHANLINK_REPLY_TIMEOUT_MS)) << "not the reply time-out";
    EXPECT_EQ(Call(lib.CheckDevice, 1).code, rcNoMultiplexer);
}

// ---- calls from a thread that does not run the main context -----------------

TEST_F(Queries, ACallWhileAnotherThreadRunsTheMainContextReturnsWithinItsBound) {
    auto& sim = Ready({{0, "icp:6.2,volt=503"}});
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // Ends the loop by itself should a call never return.
    const guint guard = g_timeout_add_seconds(
        60,
        [](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
        },
        loop);
    std::thread owner([loop] { g_main_loop_run(loop); });
    ASSERT_TRUE(WaitUntil([loop] { return g_main_loop_is_running(loop) != FALSE; }));

    const auto start = std::chrono::steady_clock::now();
    int32_t v = 0;
    Answer volt = Call(lib.GetTargVolt, 0, &v);
    int32_t port = 1;
    Answer search = Search(port);  // opens and closes ports: the event thread's stop waits too
    Answer probe = Probe(0);
    const auto took = std::chrono::steady_clock::now() - start;
    g_main_loop_quit(loop);
    owner.join();
    g_source_remove(guard);
    g_main_loop_unref(loop);

    EXPECT_EQ(volt.code, rcOk);
    EXPECT_EQ(volt.text, "5.03");
    EXPECT_EQ(search.code, rcMultiplexerFound);
    EXPECT_EQ(probe.code, rcIcpFound);
    EXPECT_LT(took, std::chrono::seconds(20)) << "the calls waited for the other thread's loop";
    (void)sim;
}

}  // namespace
}  // namespace testlib
