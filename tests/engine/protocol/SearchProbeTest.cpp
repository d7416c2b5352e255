// Finding the multiplexer over the COM ports and probing the programmers.
#include <glib.h>

#include <clocale>

#include "E2EFixture.h"

namespace testlib {
namespace {

using MuxSearch = E2E;

// Builds a fault that replaces the reply to every multiplexer probe. The zero count sets no limit,
// so a repeated probe cannot get the simulator's own reply and turn a failing port into a found
// one.
muxsim::Fault MuxReply(std::vector<uint8_t> bytes) {
    muxsim::Fault f;
    f.type = muxsim::Fault::Type::WrongReply;
    f.command = "ESC p";
    f.count = 0;
    f.bytes = std::move(bytes);
    return f;
}

TEST_F(MuxSearch, FindsTheMultiplexerOnCom4AfterThreePortsThatFail) {
    // COM1 is nothing, COM2 stays silent, COM3 answers with a wrong first byte.
    auto& silent = StartSim(2);
    muxsim::Fault none;
    none.type = muxsim::Fault::Type::NoReply;
    none.command = "ESC p";
    none.count = 0;
    silent.InjectFault(none);
    auto& wrong = StartSim(3);
    wrong.InjectFault(MuxReply({'x'}));
    auto& mux = StartSim(4);
    Load();

    // Zero asks for a scan over the ports; a non-zero value restricts the search to that port, as
    // the next test does with 3. On success the call writes the port found back into the variable.
    int32_t port = 0;
    Answer a = E2E::Search(port);
    EXPECT_EQ(a.code, rcMultiplexerFound);
    EXPECT_EQ(a.text, "Multiplexer at COM4");
    EXPECT_EQ(port, 4);
    // All five probes go out whatever the port answers: silence, a wrong byte and the right reply
    // give the same count. A search that stopped at the first good answer would fail here on COM4.
    for (auto* sim : {&silent, &wrong, &mux}) {
        ASSERT_TRUE(sim->WaitIdle(1000));
        EXPECT_EQ(Named(sim->Record(), "ESC p").size(), 5u) << "five probes on each port opened";
    }
    // The port stays open on COM4 only: a channel command reaches it.
    silent.ClearRecord();
    wrong.ClearRecord();
    mux.ClearRecord();
    Probe(0);
    EXPECT_TRUE(silent.Record().empty());
    EXPECT_TRUE(wrong.Record().empty());
    EXPECT_FALSE(mux.Record().empty());
}

TEST_F(MuxSearch, SinglePortSearchTriesThatPortOnly) {
    auto& mux = StartSim(4);
    Load();
    // Nothing is simulated on COM3, so the search has to fail even though a multiplexer waits on
    // COM4. The variable keeps its 3, and the empty record shows that COM4 was not tried as a
    // fallback.
    int32_t port = 3;
    Answer a = E2E::Search(port);
    EXPECT_EQ(a.code, rcNoMultiplexer);
    EXPECT_EQ(a.text, "Check Com Port");
    EXPECT_EQ(port, 3);
    EXPECT_TRUE(mux.Record().empty());
    port = 4;
    a = E2E::Search(port);
    EXPECT_EQ(a.code, rcMultiplexerFound);
    EXPECT_EQ(a.text, "Multiplexer at COM4");
    EXPECT_EQ(port, 4);
}

struct FirstByteCase {
    std::vector<uint8_t> reply;  // what each ESC 'p' is answered with
    bool found;
};

class FirstByte : public E2E, public ::testing::WithParamInterface<FirstByteCase> {};

// Either 'M' or '?' as the first byte is accepted. {'x', 'M'} and {0x00, 'M'} are refused although
// an 'M' follows, so neither a stray byte nor a leading zero is skipped in search of a better one.
TEST_P(FirstByte, OnlyTheFirstByteDecides) {
    auto& sim = StartSim(1);
    sim.InjectFault(MuxReply(GetParam().reply));
    Load();
    int32_t port = 1;
    Answer a = E2E::Search(port);
    EXPECT_EQ(a.code, GetParam().found ? rcMultiplexerFound : rcNoMultiplexer);
    if (GetParam().found) {
        // The rest of the reply was dropped: no stray byte reaches a status poll.
        sim.ClearFaults();
        Answer s = Call(lib.GetProgStatus, 0);
        EXPECT_EQ(s.code, rcUnknown);
        EXPECT_EQ(s.text, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, FirstByte,
                         ::testing::Values(FirstByteCase{{'x', 'M'}, false}, FirstByteCase{{'M', '?', 'x'}, true},
                                           FirstByteCase{{'?'}, true}, FirstByteCase{{'M'}, true},
                                           FirstByteCase{{0x00, 'M'}, false}),
                         [](const ::testing::TestParamInfo<FirstByteCase>& i) {
                             return "Reply_" + BytesName(i.param.reply);
                         });

// The programmer stays connected throughout; only the stored result goes. After a search the
// status text is empty, whereas a probe that finds no usable ICP leaves "?". CheckDevice relies on
// that stored result and so refuses until the channel is probed again.
TEST_F(MuxSearch, ASearchResetsTheStoredStatus) {
    StartSim(1, WithChannels({{0, "icp:6.2"}}));
    Load();
    ASSERT_EQ(E2E::Search().code, rcMultiplexerFound);
    ASSERT_EQ(Probe(0).code, rcIcpFound);
    EXPECT_EQ(Call(lib.GetProgStatus, 0).text, "ICP found");
    ASSERT_EQ(E2E::Search().code, rcMultiplexerFound);
    Answer s = Call(lib.GetProgStatus, 0);
    EXPECT_EQ(s.code, rcUnknown);
    EXPECT_EQ(s.text, "");
    EXPECT_EQ(Call(lib.CheckDevice, 0).text, "ICP not found");
}

// ---- programmer probe ---------------------------------------------------

struct ProbeCase {
    // Describes the simulated programmer on the channel: kind and version, then optional settings.
    // The test's name is made from it too, so each row needs a distinct one.
    const char* setup;
    TResultCode code;
    const char* text;  // with channel 5
    const char* status;  // stored status text afterwards
    // Differs from the code returned by the probe when no ICP is found: isp:4.0 returns
    // rcWrongType to the caller, but rcUnknown is what is stored.
    TResultCode statusCode;
    bool vExchange;  // 'v' sent
    bool aSent;  // 'a' sent
};

class ProbeTable : public E2E, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbeTable, ClassifiesTheProgrammer) {
    const ProbeCase& c = GetParam();
    auto& sim = StartSim(1, WithChannels({{5, c.setup}}));
    Load();
    ASSERT_EQ(E2E::Search().code, rcMultiplexerFound);
    // Waiting before clearing keeps late bytes of the search out of the record, so the counts
    // below cover the probe alone.
    ASSERT_TRUE(sim.WaitIdle(1000));
    sim.ClearRecord();
    Answer a = Probe(5);
    EXPECT_EQ(a.code, c.code);
    EXPECT_EQ(a.text, c.text);
    Answer s = Call(lib.GetProgStatus, 5);
    EXPECT_EQ(s.code, c.statusCode);
    EXPECT_EQ(s.text, c.status);
    ASSERT_TRUE(sim.WaitIdle(1000));
    auto rec = sim.Record();
    EXPECT_EQ(Named(rec, "v").size(), c.vExchange ? 1u : 0u);
    EXPECT_EQ(Named(rec, "a").size(), c.aSent ? 1u : 0u);
    // These three counts hold for every row, even with no programmer connected: the resets and all
    // four presence queries are sent regardless of the outcome.
    EXPECT_EQ(Named(rec, "ESC R").size(), 2u);
    EXPECT_EQ(Named(rec, "ESC r").size(), 1u);
    EXPECT_EQ(Named(rec, "p").size(), 4u);
}

// The version decides the type, not the word in the setup: icp:5.0 is reported as an ISP and
// icp:5.1 as an ICP. Only the rows with 2.6 and 3.9 cause a 'v'; 4.0 does not. The 'a' is sent
// only once an ICP has passed its memory tests, so memfail=E still reads "ICP at Multiport 5" but
// shows its failure in the code and the stored status.
INSTANTIATE_TEST_SUITE_P(
    Versions, ProbeTable,
    ::testing::Values(
        ProbeCase{"none", rcNotFound, "programmer not found! at Multiport 5", "?", rcUnknown, false, false},
        ProbeCase{"icp:5.0", rcWrongType, "ISP at Multiport 5", "?", rcUnknown, false, false},
        ProbeCase{"icp:5.1", rcIcpFound, "ICP at Multiport 5", "ICP found", rcIcpFound, false, true},
        ProbeCase{"isp:2.6", rcWrongType, "ISP at Multiport 5", "?", rcUnknown, true, false},
        ProbeCase{"isp:3.9", rcWrongType, "ISP at Multiport 5", "?", rcUnknown, true, false},
        ProbeCase{"isp:4.0", rcWrongType, "ISP at Multiport 5", "?", rcUnknown, false, false},
        ProbeCase{"icp:6.2,presence=?", rcIcpFound, "ICP at Multiport 5", "ICP found", rcIcpFound, false, true},
        ProbeCase{"icp:6.2,presence=x", rcNotFound, "programmer not found! at Multiport 5", "?", rcUnknown, false,
                  false},
        ProbeCase{"icp:5.2,memfail=E", rcIcpMemoryFailed, "ICP at Multiport 5", "ICP found memory failed",
                  rcIcpMemoryFailed, false, false}),
    [](const ::testing::TestParamInfo<ProbeCase>& i) { return Identifier(i.param.setup); });

TEST_F(E2E, PresenceCountsAQuestionMarkAnywhereInTheReply) {
    auto& sim = StartSim(1, WithChannels({{2, "icp:6.2,presence=x"}}));
    muxsim::Fault f;
    f.type = muxsim::Fault::Type::WrongReply;
    f.command = "p";
    // Leaves the first presence query alone and changes just the second, so a probe that judged by
    // the first or the last reply would miss the programmer.
    f.skip = 1;
    f.count = 1;
    f.bytes = {'?'};
    sim.InjectFault(f);  // 'x' '?' 'x' 'x'
    Load();
    ASSERT_EQ(Search().code, rcMultiplexerFound);
    EXPECT_EQ(Probe(2).code, rcIcpFound);
}

// A failure is remembered rather than ending the series: uF, uE and uP each run once, and only the
// later 'a' is left out.
TEST_F(E2E, AFailedMemoryTestStillRunsTheOthers) {
    auto& sim = StartSim(1, WithChannels({{1, "icp:6.2,memfail=E"}}));
    Load();
    ASSERT_EQ(Search().code, rcMultiplexerFound);
    EXPECT_EQ(Probe(1).code, rcIcpMemoryFailed);
    ASSERT_TRUE(sim.WaitIdle(1000));
    auto rec = sim.Record();
    EXPECT_EQ(Named(rec, "uF").size(), 1u);
    EXPECT_EQ(Named(rec, "uE").size(), 1u);
    EXPECT_EQ(Named(rec, "uP").size(), 1u);
    EXPECT_TRUE(Named(rec, "a").empty());
}

TEST_F(E2E, VersionIsReadWithAPointWhateverTheLocale) {
    const char* comma = nullptr;
    // setlocale returns null for a locale that is not installed, so the first one present is used.
    // The first three write a decimal comma. A locale-dependent parse would stop at the point and
    // read "5.2" as 5, turning that ICP into an ISP; "5.0" gives 5 either way.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "C.UTF-8"}) {
        if (std::setlocale(LC_ALL, name) != nullptr) {
            comma = name;
            break;
        }
    }
    StartSim(1, WithChannels({{0, "icp:5.2"}, {1, "icp:5.0"}}));
    Load();
    ASSERT_EQ(Search().code, rcMultiplexerFound);
    EXPECT_EQ(Probe(0).code, rcIcpFound) << "5.2 is an ICP (locale " << (comma ? comma : "C") << ")";
    EXPECT_EQ(Probe(1).code, rcWrongType);
    // The locale belongs to the whole process and would otherwise carry over into later tests.
    std::setlocale(LC_ALL, "C");
}

// The programmer is present and does answer, so an unreadable version yields the wrong type, not
// rcNotFound.
TEST_F(E2E, AVersionThatIsNoNumberCountsAsIsp) {
    auto& sim = StartSim(1, WithChannels({{0, "icp:6.2"}}));
    muxsim::Fault f;
    f.type = muxsim::Fault::Type::WrongReply;
    f.command = "V";
    f.bytes = {'x', '2'};
    sim.InjectFault(f);
    Load();
    ASSERT_EQ(Search().code, rcMultiplexerFound);
    Answer a = Probe(0);
    EXPECT_EQ(a.code, rcWrongType);
    EXPECT_EQ(a.text, "ISP at Multiport 0");
}

TEST_F(E2E, AProgrammerThatStopsAnsweringEndsTheProbeInBoundedTime) {
    auto& sim = StartSim(1, WithChannels({{3, "icp:6.2"}}));
    muxsim::Fault f;
    f.type = muxsim::Fault::Type::NoReply;
    // Silence starts in the middle of the memory tests, after the programmer has been detected.
    // The code is the same as for an absent one, but the text says "not answering" instead of "not
    // found!".
    f.command = "uE";
    sim.InjectFault(f);
    Load();
    ASSERT_EQ(Search().code, rcMultiplexerFound);
    const auto start = std::chrono::steady_clock::now();
    Answer a = Probe(3);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(a.code, rcNotFound);
    EXPECT_EQ(a.text, "programmer not answering at Multiport 3");
    // Allows one full reply timeout plus three seconds for the rest of the probe.
    EXPECT_LT(took, std::chrono::milliseconds(CHANLINK_REPLY_TIMEOUT_MS + 3000));
    EXPECT_EQ(Call(lib.ProgDevice, 3).text, "ICP not found") << "no ICP on record";
    // The link works again for the next call.
    sim.ClearFaults();
    EXPECT_EQ(Probe(3).code, rcIcpFound);
}

// A timer of the caller runs AbortAll and a search of its own at the first
// dispatch step of a running search.
struct NestedCase {
    const char* name;
    bool openBefore;  // a search has left COM1 open: the outer search first closes it
    int32_t outerPort;
    int32_t nestedPort;
    TResultCode nestedCode;
    const char* nestedText;
};

class NestedSearch : public E2E, public ::testing::WithParamInterface<NestedCase> {};

// Carries the port into the idle callback and the answer back out. It lives on the test's stack,
// so the callback must not be left pending when the test returns.
struct Nested {
    Chanlink* lib;
    int32_t port;
    Answer answer;
    bool ran = false;
};

// Runs inside the outer search, when that search dispatches the main loop. Removing the source
// makes it run once; otherwise each later dispatch could start another nested search.
gboolean RunNestedSearch(gpointer data) {
    auto* n = static_cast<Nested*>(data);
    n->ran = true;
    n->lib->AbortAll();
    n->answer = Call(n->lib->CheckMultiplexer, &n->port);
    return G_SOURCE_REMOVE;
}

// Covers both outcomes of re-entry. While the outer search is closing its port, the nested one is
// turned away as busy and the outer one still finds COM1. While the outer search waits on COM2,
// the nested one succeeds on COM1, and the outer search must then report COM1 as well, not its own
// failed port.
TEST_P(NestedSearch, EachSearchWorksOnItsOwnPortAndTheAnswersAgree) {
    const NestedCase& c = GetParam();
    StartSim(1, WithChannels({{0, "icp:6.2"}}));
    auto& other = StartSim(2);
    other.InjectFault(MuxReply({'x'}));  // answers, but is no multiplexer
    Load();
    if (c.openBefore) {
        ASSERT_EQ(Search().code, rcMultiplexerFound);
    }

    Nested nested{&lib, c.nestedPort, {}};
    const guint id = g_idle_add(RunNestedSearch, &nested);
    int32_t port = c.outerPort;
    Answer outer = E2E::Search(port);
    // If the search never dispatched, the source still points at the local struct and must go
    // before the assertion can leave the test. If it ran, it has already removed itself and its id
    // is no longer valid.
    if (!nested.ran) g_source_remove(id);
    ASSERT_TRUE(nested.ran);
    EXPECT_EQ(nested.answer.code, c.nestedCode);
    EXPECT_EQ(nested.answer.text, c.nestedText);
    // The outer search's port and text agree, and the port it names works.
    EXPECT_EQ(outer.code, rcMultiplexerFound);
    EXPECT_EQ(outer.text, "Multiplexer at COM1");
    EXPECT_EQ(port, 1);
    // Only the simulator on COM1 has a programmer on channel 0, so this succeeds only if COM1 is
    // the port left open.
    EXPECT_EQ(Probe(0).code, rcIcpFound);
}

INSTANTIATE_TEST_SUITE_P(Searches, NestedSearch,
                         ::testing::Values(NestedCase{"WhileThePortCloses", true, 1, 1, rcBusy, "Busy"},
                                           NestedCase{"InTheSearchsWaits", false, 2, 1, rcMultiplexerFound,
                                                      "Multiplexer at COM1"}),
                         [](const ::testing::TestParamInfo<NestedCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace testlib
