// The library as a caller sees it: its exported names, the channel check,
// the busy guard against calls nested through the caller's timers, and the
// answers before any search.
#include <dlfcn.h>
#include <glib.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <sys/stat.h>

#include "E2EFixture.h"
#include "ProjectFileBuilder.h"

namespace testlib {
namespace {

// Checks the library from the caller's side of its C interface: which names it exports, and what
// its functions answer when they cannot do their work. The cases run from a channel out of range,
// a missing search and an empty store to texts longer than the buffer and calls made while another
// is still running. Most tests load the library through the shared fixture and, where a
// multiplexer is needed, start a simulator first and search for it before using a channel. The
// export test instead inspects the library file and opens it directly.
const std::set<std::string> kExports = {"CheckMultiplexer", "CheckProgrammer", "GetProjName",    "GetACCUstate",
                                        "GetTargVolt",      "CheckDevice",     "ProgDevice",     "GetProgStatus",
                                        "DownloadFile",     "DownLoadBlockF",  "DownLoadBlockE", "AddNewFile",
                                        "DeleteFile",       "GetFile",         "AbortAll"};

TEST(LibraryExports, ExactlyTheFifteenFunctions) {
    std::string cmd = std::string("nm -D --defined-only ") + LibraryPath();
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> found;
    char line[1024];
    while (std::fgets(line, sizeof line, p) != nullptr) {
        char type = 0;
        char name[900] = {};
        unsigned long long addr = 0;
        // Keeps lines of the form address, type, name, and skips others. The width 899 leaves room
        // for the terminating zero in name.
        if (std::sscanf(line, "%llx %c %899s", &addr, &type, name) == 3) found.insert(name);
    }
    ASSERT_EQ(pclose(p), 0);
    // Comparing whole sets fails on an extra export as well as on a missing one.
    EXPECT_EQ(found, kExports);

    void* h = dlopen(LibraryPath(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    for (const auto& name : kExports) EXPECT_NE(dlsym(h, name.c_str()), nullptr) << name;
    // Internals stay inside: the engine and the base unit are the library's own.
    EXPECT_EQ(dlsym(h, "KForm"), nullptr);
    // The mangled form of a C++ function without parameters, as the dynamic symbol table would
    // hold it.
    EXPECT_EQ(dlsym(h, "_Z13OrvaneStartupv"), nullptr);
    dlclose(h);
}

using Interface = E2E;

// Channel 0 is found first, so the refusals below can come only from the channel number and not
// from a missing search.
TEST_F(Interface, IllegalChannelAnswers3AndSendsNothing) {
    auto& sim = StartSim(1, WithChannels({{0, "icp:6.2"}}));
    Load();
    ASSERT_EQ(Search().code, rcMultiplexerFound);
    ASSERT_EQ(Probe(0).code, rcIcpFound);
    ASSERT_TRUE(sim.WaitIdle(2000));
    // Cleared once the simulator is idle, so anything recorded later was sent by the illegal
    // calls.
    sim.ClearRecord();

    // The values just below and just above the valid range, and one far outside it.
    for (int32_t channel : {-1, CHANLINK_CHANNELS, 1000}) {
        SCOPED_TRACE(channel);
        for (auto fn : {lib.CheckProgrammer, lib.CheckDevice, lib.ProgDevice}) {
            Answer a = Call(fn, channel);
            EXPECT_EQ(a.code, rcNotFound);
            EXPECT_EQ(a.text, "illegal port number");
        }
        for (auto fn : {lib.GetProjName, lib.GetACCUstate, lib.GetTargVolt}) {
            // A marker value: an illegal channel must leave it alone, whereas a missing
            // multiplexer sets it to 0, as BeforeAnySearch shows.
            int32_t value = 77;
            Answer a = Call(fn, channel, &value);
            EXPECT_EQ(a.code, rcNotFound);
            EXPECT_EQ(a.text, "illegal port number");
            EXPECT_EQ(value, 77) << "left as the caller set it";
        }
        Answer a = Call(lib.DownloadFile, "Motor", channel);
        EXPECT_EQ(a.code, rcNotFound);
        EXPECT_EQ(a.text, "illegal port number");
        const uint8_t data[1] = {1};
        EXPECT_EQ(Call(lib.DownLoadBlockF, data, 1, 0, channel).code, rcNotFound);
        EXPECT_EQ(Call(lib.DownLoadBlockE, data, 1, 0, channel).code, rcNotFound);
    }
    EXPECT_TRUE(sim.WaitIdle(500));
    EXPECT_TRUE(sim.Record().empty());
}

// The illegal call is refused, yet a message waiting for channel 2 must not be lost by it: the
// next call, on channel 2, still gets the result.
TEST_F(Interface, GetProgStatusOnIllegalChannelStillPolls) {
    auto& sim = StartSim(1, WithChannels({{2, "icp:6.2"}}));
    Load();
    ASSERT_EQ(Search().code, rcMultiplexerFound);
    muxsim::Fault f;
    f.type = muxsim::Fault::Type::Garbage;
    f.command = "";
    // ESC, the digit of channel 2 and a result byte of 0, which the call on that channel reports
    // as rcProgVerifyOk.
    f.bytes = {27, '2', 0x00};
    sim.InjectFault(f);
    ASSERT_TRUE(sim.WaitIdle(2000));
    // Without this wait the status calls could run before the bytes arrive and find nothing.
    ASSERT_TRUE(WaitUntil([&] { return sim.SlavePending() >= 3; })) << "the bytes reached the port";

    Answer a = Call(lib.GetProgStatus, CHANLINK_CHANNELS);
    EXPECT_EQ(a.code, rcNotFound);
    EXPECT_EQ(a.text, "illegal port number");
    a = Call(lib.GetProgStatus, 2);
    EXPECT_EQ(a.code, rcProgVerifyOk);
    EXPECT_EQ(a.text, "Prog and verify ok");
}

// The answers differ by function: the probe gives the code with an empty text, the others name the
// missing multiplexer, and GetProgStatus knows only that it has no result.
TEST_F(Interface, BeforeAnySearch) {
    Load();
    Answer a = Probe(0);
    EXPECT_EQ(a.code, rcNoMultiplexer);
    EXPECT_EQ(a.text, "");
    int32_t value = 55;
    a = Call(lib.GetProjName, 0, &value);
    EXPECT_EQ(a.code, rcNoMultiplexer);
    EXPECT_EQ(a.text, "No multiplexer");
    EXPECT_EQ(value, 0);
    for (auto fn : {lib.CheckDevice, lib.ProgDevice}) {
        a = Call(fn, 3);
        EXPECT_EQ(a.code, rcNoMultiplexer);
        EXPECT_EQ(a.text, "No multiplexer");
    }
    a = Call(lib.GetProgStatus, 0);
    EXPECT_EQ(a.code, rcUnknown);
    EXPECT_EQ(a.text, "");
}

TEST_F(Interface, SearchWithoutMultiplexer) {
    Load();
    int32_t port = 0;
    Answer a = Search(port);
    EXPECT_EQ(a.code, rcNoMultiplexer);
    EXPECT_EQ(a.text, "Check Com Port");
    // A failed search also writes the port: 0 comes back as 9, while 4 below stays 4.
    EXPECT_EQ(port, 9);
    port = 4;
    a = Search(port);
    EXPECT_EQ(a.code, rcNoMultiplexer);
    EXPECT_EQ(port, 4);
}

TEST_F(Interface, GetFileOnEmptyStoreAndAbortAllAlone) {
    Load();
    // With no call running there is nothing to abort, and the store must answer as usual
    // afterwards.
    lib.AbortAll();
    for (int32_t index : {-1, 0, 1}) {
        Answer a = Call(lib.GetFile, index);
        EXPECT_EQ(a.code, rcNoEntry);
        EXPECT_EQ(a.text, "no entry");
    }
}

TEST_F(Interface, EveryTextEndsWithinTheBuffer) {
    // A store whose first name is longer than any text: what GetFile answers with it.
    const std::string longListed(600, 'y');
    const std::string store = longListed + "\r\n/p/y.encr\r\n";
    std::filesystem::create_directories(DataDir() + "/chanlink");
    ASSERT_TRUE(fixtures::WriteContainer(StoreFile(), std::vector<uint8_t>(store.begin(), store.end())));
    Load();
    // A buffer of exactly 513 bytes inside a larger one: nothing is written past it.
    std::array<char, CHANLINK_TEXT_SIZE + 16> buf;
    // The filler shows which bytes were written: those from index 513 on must still be '#' after
    // each call.
    buf.fill('#');
    TResultCode code = -1;
    std::string longName(4000, 'x');
    lib.DeleteFile(longName.c_str(), &code, buf.data());
    EXPECT_EQ(code, rcNoEntry);
    EXPECT_STREQ(buf.data(), "file not found");
    for (size_t i = CHANLINK_TEXT_SIZE; i < buf.size(); ++i) EXPECT_EQ(buf[i], '#');

    // Filled again, so that the second check does not rest on what DeleteFile left behind.
    buf.fill('#');
    lib.GetFile(0, &code, buf.data());
    EXPECT_EQ(code, rcOk);
    // The listed name has 600 characters. 512 of them fit, at indexes 0 to 511, and index 512
    // holds the terminating zero.
    EXPECT_EQ(std::string(buf.data()), longListed.substr(0, CHANLINK_TEXT_SIZE - 1)) << "its first 512 characters";
    EXPECT_EQ(buf[CHANLINK_TEXT_SIZE - 1], '\0');
    for (size_t i = CHANLINK_TEXT_SIZE; i < buf.size(); ++i) EXPECT_EQ(buf[i], '#') << "byte " << i;
}

// Calls made from a caller's timer while a search waits.
struct Nested {
    E2E* fixture = nullptr;
    Chanlink* lib = nullptr;
    // In call order; the test relies on the positions, with the guarded calls at 0 to 7,
    // GetProgStatus at 8 and the call after AbortAll at 9.
    std::vector<std::pair<std::string, Answer>> answers;
    bool abortThenCall = false;
};

// Runs as a GLib timer callback on the searching thread, inside the outer call. It only collects
// the answers, and the test checks them after the search has returned.
gboolean NestedCalls(gpointer data) {
    auto* n = static_cast<Nested*>(data);
    Chanlink& lib = *n->lib;
    auto note = [&](const char* what, const Answer& a) { n->answers.push_back({what, a}); };
    int32_t port = 0, value = 0;
    note("CheckMultiplexer", Call(lib.CheckMultiplexer, &port));
    note("CheckProgrammer", Call(lib.CheckProgrammer, 0));
    note("GetACCUstate", Call(lib.GetACCUstate, 0, &value));
    note("ProgDevice", Call(lib.ProgDevice, 0));
    // The arguments need not be valid: the busy guard answers before the path is looked at, or
    // this would be a file error.
    note("AddNewFile", Call(lib.AddNewFile, "/nonexistent/x.encr"));
    note("DeleteFile", Call(lib.DeleteFile, "x"));
    note("GetFile", Call(lib.GetFile, 0));
    note("DownloadFile", Call(lib.DownloadFile, "x", 0));
    note("GetProgStatus", Call(lib.GetProgStatus, 0));
    if (n->abortThenCall) {
        lib.AbortAll();
        note("GetFile after AbortAll", Call(lib.GetFile, 0));
    }
    // Makes the timer fire once; a second run would append further answers.
    return G_SOURCE_REMOVE;
}

TEST_F(Interface, CallsNestedThroughATimerAreBusy) {
    StartSim(1, WithChannels({{0, "icp:6.2"}}));
    Load();
    Nested n{this, &lib, {}, true};
    // The delay must end while the search is still waiting, since the callback runs only when that
    // wait serves the default main context.
    g_timeout_add(150, NestedCalls, &n);
    int32_t port = 0;
    Answer outer = Search(port);
    EXPECT_EQ(outer.code, rcMultiplexerFound) << "the running call is undisturbed";
    EXPECT_EQ(port, 1);

    ASSERT_EQ(n.answers.size(), 10u) << "the timer ran inside the search's wait";
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(n.answers[i].second.code, rcBusy) << n.answers[i].first;
        EXPECT_EQ(n.answers[i].second.text, "Busy") << n.answers[i].first;
    }
    EXPECT_EQ(n.answers[8].first, "GetProgStatus");
    // GetProgStatus is not held back by the guard: it answers that no result is known instead of
    // Busy.
    EXPECT_EQ(n.answers[8].second.code, rcUnknown);
    EXPECT_EQ(n.answers[9].second.code, rcNoEntry) << "AbortAll lets the next nested call in";

    // Busy is clear once the search has returned.
    EXPECT_EQ(Call(lib.GetFile, 0).code, rcNoEntry);
}

TEST_F(Interface, AStepThatFailsOnAFileLeavesTheLibraryUsable) {
    Load();
    const std::string dir = DataDir() + "/folder.encr";
    // A directory with a project's extension: the path exists, but its content cannot be read as a
    // file.
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const Answer a = Call(lib.AddNewFile, dir.c_str());
    EXPECT_EQ(a.code, rcFileError);
    EXPECT_NE(a.text, "");
    // A failing step must release the busy guard on its way out, or each later guarded call would
    // be turned away.
    EXPECT_EQ(Call(lib.GetFile, 0).code, rcNoEntry) << "not Busy after the failed step";
}

}  // namespace
}  // namespace testlib
