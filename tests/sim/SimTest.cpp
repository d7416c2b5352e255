// The multiplexer, the probe, the queries, programming cycles and faults,
// driven over the simulator's pty.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "Port.h"
#include "Simulator.h"

using namespace simtest;
using muxsim::Command;
using muxsim::Fault;
using muxsim::Kind;

namespace {

using SimTest = SimFixture;

TEST_F(SimTest, MultiplexerAnswersEveryProbeAndIgnoresUnknownSequences) {
    muxsim::Config cfg;
    cfg.muxReply = '?';
    Begin(cfg);
    Bytes probes;
    for (int i = 0; i < 5; ++i) probes = Cat({probes, Esc('p')});
    EXPECT_EQ(Ask(probes, 5), Str("?????"));
    // ESC followed by no known byte, a pulse for no channel: nothing comes back.
    port_->Send(Cat({Esc('x'), Esc('R'), Str("9")}));
    EXPECT_TRUE(port_->ReadFor(100).empty());
    ASSERT_TRUE(sim_->WaitIdle(1000));
    const auto rec = sim_->Record();
    ASSERT_EQ(rec.size(), 7u);
    EXPECT_EQ(rec[5].name, "ESC ?");
    EXPECT_EQ(rec[5].note, "unknown");
    EXPECT_EQ(rec[6].name, "ESC R");
    EXPECT_EQ(rec[6].note, "bad channel");
}

// The probe of an ICP, as the search's probe runs it, and the reply bytes of
// every position kind.
TEST_F(SimTest, ProbeOfIcpIspAndEmptyPosition) {
    muxsim::Config cfg;
    cfg.channels[1] = Icp('5', '2');
    cfg.channels[1].memTest = {1, 0, 1};
    cfg.channels[2].kind = Kind::Isp;
    cfg.channels[2].version = {'2', '6'};
    cfg.channels[2].presenceReply = '?';
    cfg.channels[2].vReply = {'x', 'y'};
    Begin(cfg);

    auto pulse = [](char d) {
        return Cat(
            {Esc('R'), Str(std::string(1, d)), Esc('r'), Str(std::string(1, d)), Esc('R'), Str(std::string(1, d))});
    };
    // ICP on channel 1.
    EXPECT_EQ(Ask(Cat({pulse('1'), Esc('1'), Str("pppp")}), 4), Str("SSSS"));
    EXPECT_EQ(Ask(Str("V"), 2), Str("52"));
    EXPECT_EQ(Ask(Str("uFuEuP"), 3), (Bytes{1, 0, 1}));
    EXPECT_EQ(Ask(Str("a"), 1), Str("K"));
    // ISP on channel 2: '?' to 'p', the 'v' exchange; no memory tests.
    EXPECT_EQ(Ask(Cat({pulse('2'), Esc('2'), Str("pppp")}), 4), Str("????"));
    EXPECT_EQ(Ask(Str("Vv"), 4), Str("26xy"));
    port_->Send(Str("uF"));
    EXPECT_TRUE(port_->ReadFor(100).empty());
    // Empty channel 3: silence.
    port_->Send(Cat({pulse('3'), Esc('3'), Str("ppppV")}));
    EXPECT_TRUE(port_->ReadFor(150).empty());

    ASSERT_TRUE(sim_->WaitIdle(1000));
    const auto rec = sim_->Record();
    const auto uF = Named(rec, "uF");
    ASSERT_EQ(uF.size(), 2u);
    EXPECT_EQ(uF[1].channel, 2);
    EXPECT_EQ(uF[1].note, "unsupported");
    const auto vs = Named(rec, "V");
    ASSERT_EQ(vs.size(), 3u);
    EXPECT_EQ(vs[2].channel, 3);
    EXPECT_EQ(vs[2].note, "absent");
    EXPECT_EQ(Named(rec, "ESC R").size(), 6u);
    EXPECT_EQ(Named(rec, "ESC r").size(), 3u);
}

TEST_F(SimTest, QueriesAnswerWithTheChannelsValues) {
    muxsim::Config cfg;
    cfg.channels[4] = Icp('6', '2');
    cfg.channels[4].accuRaw = 0x0188;
    cfg.channels[4].targetVoltage = 503;
    cfg.channels[4].deviceState = 7;
    cfg.channels[4].projectName = "ABCDE";
    cfg.channels[4].projectValue = 0x01020304;
    Begin(cfg);
    Bytes name = Cat({Bytes{5}, Str("ABCDE"), Bytes(10, 0), Bytes{4, 3, 2, 1}});
    EXPECT_EQ(Ask(Cat({Esc('4'), Str("uN")}), 20), name);
    EXPECT_EQ(Ask(Cat({Esc('4'), Str("YA")}), 2), (Bytes{0x88, 0x01}));
    EXPECT_EQ(Ask(Cat({Esc('4'), Str("YT")}), 2), Le16(503));
    EXPECT_EQ(Ask(Cat({Esc('4'), Str("b")}), 1), Bytes{7});
    // The selection holds between commands.
    EXPECT_EQ(Ask(Str("b"), 1), Bytes{7});
    // A position without a project answers an empty name and value 0.
    sim_->SetChannel(4, Icp('6', '2'));
    EXPECT_EQ(Ask(Cat({Esc('4'), Str("uN")}), 20), Bytes(20, 0));
}

// A programmer with a latency answers no sooner, and one command after the
// other; a reply sent twice comes twice.
TEST_F(SimTest, LatencyAndADoubledReply) {
    muxsim::Config cfg;
    cfg.channels[4] = Icp('6', '2');
    cfg.channels[4].accuRaw = 0x0188;
    cfg.replyLatencyMs[""] = 60;
    cfg.replyLatencyMs["b"] = 0;
    Begin(cfg);
    const auto start = std::chrono::steady_clock::now();
    port_->Send(Cat({Esc('4'), Str("YA"), Str("YA")}));
    EXPECT_EQ(port_->Read(4, 3000), (Bytes{0x88, 0x01, 0x88, 0x01}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(120)) << "one after the other";
    EXPECT_EQ(Ask(Str("b"), 1), Bytes{0}) << "a command's own latency";
    Fault twice;
    twice.type = Fault::Type::DuplicateReply;
    twice.command = "b";
    sim_->InjectFault(twice);
    EXPECT_EQ(Ask(Str("b"), 2), (Bytes{0, 0}));
}

// Parses the unsolicited stream into (channel, status) in arrival order;
// every status byte must stand behind its own marker.
std::vector<std::pair<int, int>> Markers(const Bytes& b) {
    std::vector<std::pair<int, int>> v;
    EXPECT_EQ(b.size() % 3, 0u);
    for (std::size_t i = 0; i + 2 < b.size(); i += 3) {
        EXPECT_EQ(b[i], 27) << "at " << i;
        v.push_back({b[i + 1] - '0', b[i + 2]});
    }
    return v;
}

TEST_F(SimTest, CyclesOnTwoChannelsInterleaveBehindMarkers) {
    muxsim::Config cfg;
    cfg.channels[2] = Icp('6', '2');
    cfg.channels[2].projectName = "P2";
    cfg.channels[2].cycleMs = 300;
    cfg.channels[3] = Icp('5', '2');
    cfg.channels[3].projectName = "P3";
    cfg.channels[3].cycleMs = 450;
    cfg.channels[3].finalStatus = 4;
    cfg.channels[5] = Icp('5', '2');  // holds no project
    Begin(cfg);
    port_->Send(Cat({Esc('2'), Str("A"), Esc('3'), Str("A"), Esc('5'), Str("A")}));
    const Bytes stream = port_->Read(24, 3000);
    const auto m = Markers(stream);
    std::map<int, std::vector<int>> per;
    for (auto [ch, st] : m) per[ch].push_back(st);
    EXPECT_EQ(per[2], (std::vector<int>{'c', 'F', 'E', 0}));
    EXPECT_EQ(per[3], (std::vector<int>{'c', 'F', 'E', 4}));
    EXPECT_EQ(per.count(5), 0u);
    // The shorter cycle is over before the longer one: interleaved, not queued.
    ASSERT_EQ(m.size(), 8u);
    EXPECT_EQ(m[0].first, 2);
    int lastOf2 = 0, firstFinalOf3 = 0;
    for (std::size_t i = 0; i < m.size(); ++i) {
        if (m[i].first == 2) lastOf2 = static_cast<int>(i);
        if (m[i].first == 3 && m[i].second == 4) firstFinalOf3 = static_cast<int>(i);
    }
    EXPECT_LT(lastOf2, firstFinalOf3);
    EXPECT_TRUE(sim_->WaitIdle(1000));
    const auto starts = Named(sim_->Record(), "A");
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts[2].note, "no project");
}

TEST_F(SimTest, MarkOnChangeMarksOnlyANewChannelAndNotAfterAReply) {
    muxsim::Config cfg;
    cfg.markOnChange = true;
    cfg.channels[2] = Icp('6', '2');
    cfg.channels[2].projectName = "P2";
    cfg.channels[2].cycleMs = 300;
    cfg.channels[3] = Icp('5', '2');
    cfg.channels[3].projectName = "P3";
    cfg.channels[3].cycleMs = 3000;
    Begin(cfg);
    port_->Send(Cat({Esc('2'), Str("A")}));
    // One marker, then the channel's bytes plain.
    EXPECT_EQ(port_->Read(5, 3000), (Bytes{27, '2', 'c', 'F', 'E'}));
    EXPECT_EQ(port_->Read(1, 3000), (Bytes{0}));
    // A reply in between is no change of channel; another channel is.
    EXPECT_EQ(Ask(Cat({Esc('3'), Str("YT")}), 2, 2000), (Bytes{500 & 0xFF, 500 >> 8}));
    port_->Send(Str("A"));
    EXPECT_EQ(port_->Read(3, 3000), (Bytes{27, '3', 'c'}));
    EXPECT_TRUE(sim_->WaitIdle(5000));
}

TEST_F(SimTest, StatusBytesWaitForACommandInProgress) {
    muxsim::Config cfg;
    cfg.channels[1] = Icp('6', '2');
    cfg.channels[1].projectName = "P";
    cfg.channels[1].cycleMs = 100;
    cfg.channels[1].accuRaw = 0x3131;
    Begin(cfg);
    port_->Send(Cat({Esc('1'), Str("AY")}));  // 'Y' waits for its second letter
    EXPECT_TRUE(port_->ReadFor(250).empty());
    // The reply comes first, whole, then the held status bytes.
    const Bytes b = Ask(Str("A"), 2 + 12, 2000);
    ASSERT_EQ(b.size(), 14u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 2), (Bytes{0x31, 0x31}));
    EXPECT_EQ(Markers(Bytes(b.begin() + 2, b.end())).size(), 4u);
}

TEST_F(SimTest, FaultsOnChosenCommands) {
    muxsim::Config cfg;
    cfg.channels[0] = Icp('5', '2');
    cfg.channels[1] = Icp('6', '0');
    Begin(cfg);
    port_->Send(Esc('0'));

    // No reply, only on channel 1, once.
    Fault noV;
    noV.command = "V";
    noV.channel = 1;
    sim_->InjectFault(noV);
    EXPECT_EQ(Ask(Str("V"), 2), Str("52"));
    port_->Send(Cat({Esc('1'), Str("V")}));
    EXPECT_TRUE(port_->ReadFor(150).empty());
    EXPECT_EQ(Ask(Str("V"), 2), Str("60"));

    // A wrong reply after one good one.
    Fault wrong;
    wrong.type = Fault::Type::WrongReply;
    wrong.command = "b";
    wrong.skip = 1;
    wrong.bytes = {'Z'};
    sim_->InjectFault(wrong);
    EXPECT_EQ(Ask(Str("b"), 1), Bytes{0});
    EXPECT_EQ(Ask(Str("b"), 1), Str("Z"));
    EXPECT_EQ(Ask(Str("b"), 1), Bytes{0});

    // A late reply.
    Fault late;
    late.type = Fault::Type::LateReply;
    late.command = "YT";
    late.delayMs = 300;
    sim_->InjectFault(late);
    const auto t0 = std::chrono::steady_clock::now();
    port_->Send(Str("YT"));
    EXPECT_TRUE(port_->Read(1, 150).empty());
    EXPECT_EQ(port_->Read(2, 2000), Le16(500));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));

    // Garbage before a reply, and at once.
    Fault garbage;
    garbage.type = Fault::Type::Garbage;
    garbage.command = "V";
    garbage.bytes = {'g', 'g'};
    sim_->InjectFault(garbage);
    EXPECT_EQ(Ask(Str("V"), 4), Str("gg60"));
    Fault now;
    now.type = Fault::Type::Garbage;
    sim_->InjectFault(now);
    EXPECT_EQ(port_->Read(4), (Bytes{0x00, 0xA5, 'x', '#'}));

    // An endless stream keeps coming until the faults are cleared.
    Fault endless;
    endless.type = Fault::Type::EndlessStream;
    endless.command = "";
    endless.bytes = {'S'};
    sim_->InjectFault(endless);
    EXPECT_EQ(port_->Read(600, 2000).size(), 600u);
    EXPECT_FALSE(sim_->WaitIdle(50));
    sim_->ClearFaults();
    ASSERT_TRUE(sim_->WaitIdle(1000));
    port_->ReadFor(50);
    EXPECT_TRUE(port_->ReadFor(100).empty());

    // A fault on every command of the multiplexer probe.
    Fault dead;
    dead.type = Fault::Type::NoReply;
    dead.command = "ESC p";
    dead.count = 0;
    sim_->InjectFault(dead);
    EXPECT_TRUE(Ask(Cat({Esc('p'), Esc('p')}), 1, 150).empty());
}

TEST_F(SimTest, SurvivesTheClientClosingAndReopeningTheLine) {
    muxsim::Config cfg;
    cfg.channels[0] = Icp('6', '2');
    Begin(cfg);
    const std::string path = sim_->SlavePath();
    for (int i = 0; i < 5; ++i) {
        port_.reset();
        // Bytes sent while nobody listens are the client's to flush.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        port_ = std::make_unique<Port>(path);
        ASSERT_TRUE(port_->ok());
        EXPECT_EQ(Ask(Esc('p'), 1), Str("M")) << "opening " << i;
    }
}

TEST_F(SimTest, PacingHoldsTheLineRate) {
    muxsim::Config cfg;
    cfg.channels[0] = Icp('6', '2');
    cfg.pace = true;
    Begin(cfg);
    port_->Send(Esc('0'));
    // 10 name queries: 20 bytes out, 200 bytes back; 220 characters take
    // about 42 ms at 57600 baud with 11 bits.
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) port_->Send(Str("uN"));
    EXPECT_EQ(port_->Read(200, 5000).size(), 200u);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(30));
    sim_->SetPacing(false);
    EXPECT_EQ(Ask(Str("V"), 2), Str("62"));
}

TEST(ParseSetup, AcceptsKindsVersionsAndOptions) {
    auto s = muxsim::ParseSetup(
        "icp:5.2,memfail=EP,accu=380,volt=330,state=1,final=5,cycle=200,"
        "presence=?,project=PUMP1,value=7");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->kind, Kind::Icp);
    EXPECT_EQ(s->VersionValue(), 520);
    EXPECT_EQ(s->memTest, (std::array<std::uint8_t, 3>{1, 0, 0}));
    EXPECT_EQ(s->accuRaw, 380);
    EXPECT_EQ(s->targetVoltage, 330);
    EXPECT_EQ(s->deviceState, 1);
    EXPECT_EQ(s->finalStatus, 5);
    EXPECT_EQ(s->cycleMs, 200);
    EXPECT_EQ(s->presenceReply, '?');
    EXPECT_EQ(s->projectName, "PUMP1");
    EXPECT_EQ(s->projectValue, 7u);

    EXPECT_EQ(muxsim::ParseSetup("none")->kind, Kind::None);
    EXPECT_EQ(muxsim::ParseSetup("isp:4.0")->VersionValue(), 400);
    EXPECT_EQ(muxsim::ParseSetup("icp")->VersionValue(), 620);
    // A version answer that is no number.
    EXPECT_EQ(muxsim::ParseSetup("icp:x.1")->VersionValue(), 0);
}

TEST(ParseSetup, RefusesBadSetupsWithAReason) {
    for (const char* bad :
         {"", "icx", "icp:52", "icp:5.2.1", "none:1.0", "icp:5.2,memfail=X", "icp:5.2,accu=70000", "icp:5.2,final=6",
          "icp:5.2,cycle=0", "icp:5.2,project=ABCDEFGHIJKLMNOP", "icp:5.2,colour=red", "icp:5.2,accu"}) {
        std::string error;
        EXPECT_FALSE(muxsim::ParseSetup(bad, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

}  // namespace

// The default bench lets every command be tried on every ICP: sound memories,
// a project held, a cycle that ends well. The errors bench keeps the faults.
TEST(Bench, DefaultServesEveryCommandAndErrorsKeepsTheFaults) {
    const muxsim::Config def = muxsim::DefaultBench();
    int icps = 0;
    for (int k = 0; k < 8; ++k) {
        const muxsim::ChannelSetup& s = def.channels[k];
        if (s.kind != Kind::Icp) continue;
        SCOPED_TRACE(k);
        ++icps;
        EXPECT_EQ(s.memTest, (std::array<std::uint8_t, 3>{1, 1, 1}));
        EXPECT_FALSE(s.projectName.empty());
        EXPECT_EQ(s.finalStatus, 0);
    }
    EXPECT_EQ(icps, 5);

    const muxsim::Config err = muxsim::ErrorsBench();
    EXPECT_TRUE(err.channels[1].kind == Kind::Icp && err.channels[1].projectName.empty());
    EXPECT_EQ(err.channels[6].memTest, (std::array<std::uint8_t, 3>{1, 0, 1}));
    EXPECT_EQ(err.channels[7].finalStatus, 5);

    ASSERT_TRUE(muxsim::NamedBench("default"));
    EXPECT_EQ(muxsim::NamedBench("default")->channels[1].projectName, def.channels[1].projectName);
    ASSERT_TRUE(muxsim::NamedBench("errors"));
    EXPECT_EQ(muxsim::NamedBench("errors")->channels[6].memTest, err.channels[6].memTest);
    EXPECT_FALSE(muxsim::NamedBench("Errors"));
    EXPECT_FALSE(muxsim::NamedBench(""));
}
