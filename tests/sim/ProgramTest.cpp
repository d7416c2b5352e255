// The muxsim program: options, the link, the trace and a clean end.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Port.h"
#include "TempDir.h"

// POSIX leaves this declaration to the program; Spawn passes it on so that the child gets the
// test's environment.
extern char** environ;

using namespace simtest;
namespace fs = std::filesystem;

namespace {

// Plain values without a destructor: the test closes `out` and waits for `pid` itself. A pid of -1
// means that nothing was started.
struct Child {
    pid_t pid = -1;
    int out = -1;  // the program's stdout
};

Child Spawn(std::vector<std::string> args) {
    // Must come before the pointers are collected, since inserting into the vector moves the
    // strings they would point into.
    args.insert(args.begin(), MUXSIM_PROGRAM);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int p[2];
    if (pipe(p) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    // Error output goes into the same pipe, so ReadOut also sees messages the program writes to
    // stderr.
    posix_spawn_file_actions_adddup2(&fa, p[1], 2);
    posix_spawn_file_actions_addclose(&fa, p[0]);
    Child c;
    // posix_spawn returns an error number rather than -1, and the pid is unspecified after a
    // failure, so it is set back to -1 for the callers' check.
    if (posix_spawn(&c.pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    // While the parent held this write end, the pipe would never reach end of file and ReadOut
    // would wait out its full time even after the child had ended.
    close(p[1]);
    c.out = p[0];
    return c;
}

// Output until end of file or ms.
std::string ReadOut(int fd, int ms, bool firstLine = false) {
    std::string s;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[4096];
        const ssize_t r = read(fd, buf, sizeof buf);
        // Zero is end of file: no process holds the write end any more.
        if (r <= 0) break;
        s.append(buf, static_cast<std::size_t>(r));
        // For a program that keeps running, where end of file would not come. The text may already
        // hold more than the first line, so the caller cuts it at the newline.
        if (firstLine && s.find('\n') != std::string::npos) break;
    }
    return s;
}

// Gives the exit code, -1 for a program killed here after ms, or -2 for one ended by a signal, so
// a check for 0 or 2 fails in both of the latter cases. It reaps the process, so call it once per
// child.
int Exit(pid_t pid, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            // This wait blocks, but only briefly after SIGKILL, and leaves no zombie behind.
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(10000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

// Ends a program that a failed assertion left running; one that was waited for is gone already.
struct EndsWithTheTest {
    // A reference, so the Child must be declared before this guard and outlive it.
    const Child& child;
    ~EndsWithTheTest() {
        // waitpid gives 0 only for a child still running. After Exit has reaped it the call gives
        // -1, and no signal goes to a pid that is no longer ours.
        if (child.pid > 0 && waitpid(child.pid, nullptr, WNOHANG) == 0) {
            kill(child.pid, SIGKILL);
            waitpid(child.pid, nullptr, 0);
        }
    }
};

TEST(Program, HelpDocumentsTheOptions) {
    Child c = Spawn({"--help"});
    ASSERT_GT(c.pid, 0);
    // Reading to end of file before Exit keeps the program from blocking on a full pipe while the
    // test waits for it.
    const std::string out = ReadOut(c.out, 3000);
    close(c.out);
    EXPECT_EQ(Exit(c.pid), 0);
    for (const char* word :
         {"--link", "--bench", "errors", "--channel", "--pace", "--mark-on-change", "--trace", "memfail", "icp:6.2"})
        EXPECT_NE(out.find(word), std::string::npos) << word;
}

TEST(Program, BadOptionsExitWithTwo) {
    const std::vector<std::vector<std::string>> cases = {{"--bogus"},
                                                         {"--channel", "8=icp"},
                                                         {"--channel", "0=icp:5"},
                                                         {"--channel", "icp"},
                                                         {"stray"},
                                                         {"--link"},
                                                         {"--bench", "nosuch"},
                                                         {"--bench"},
                                                         {"--channel", "0=icp", "--bench", "errors"},
                                                         {"--bench", "errors", "--bench", "default"}};
    for (const auto& args : cases) {
        Child c = Spawn(args);
        ASSERT_GT(c.pid, 0);
        const std::string out = ReadOut(c.out, 3000);
        close(c.out);
        // An exit code of 2 tells a refused option from a crash, which Exit reports as -2.
        EXPECT_EQ(Exit(c.pid), 2) << args[0];
        EXPECT_NE(out.find("muxsim:"), std::string::npos) << out;
    }
}

TEST(Program, RunsBehindALinkUntilTerminated) {
    const testsupport::TempDir scratch("muxsim-test");
    const fs::path dir = scratch.Path();
    const fs::path link = dir / "com1", trace = dir / "trace.txt";
    Child c = Spawn({"--link", link.string(), "--channel", "0=icp:5.2", "--trace", trace.string()});
    const EndsWithTheTest ends{c};
    ASSERT_GT(c.pid, 0);
    // The first line of output is the path of the slave, which the link must point to.
    const std::string first = ReadOut(c.out, 3000, true);
    const std::string slave = first.substr(0, first.find('\n'));
    ASSERT_FALSE(slave.empty());
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link).string(), slave);
    {
        // The inner block closes the port before the program is told to end.
        Port port(link.string());
        ASSERT_TRUE(port.ok());
        port.Send(Cat({Esc('0'), Str("V")}));
        EXPECT_EQ(port.Read(2), Str("52"));
        // Channels not named are empty.
        port.Send(Cat({Esc('1'), Str("V")}));
        EXPECT_TRUE(port.ReadFor(150).empty());
    }
    kill(c.pid, SIGTERM);
    // Code 0 shows that the program handled SIGTERM; if the signal itself had ended it, Exit would
    // give -2.
    EXPECT_EQ(Exit(c.pid), 0);
    close(c.out);
    // symlink_status looks at the link itself. Plain exists(link) follows it and would also be
    // false for a link left dangling after the pty is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    std::ifstream in(trace);
    std::stringstream text;
    text << in.rdbuf();
    // The trace is read after the program has ended, so its output is complete. 35 32 are the hex
    // codes of the reply "52".
    EXPECT_NE(text.str().find("ch0 V -> 35 32"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("ch1 V (absent)"), std::string::npos) << text.str();
}

// --bench errors keeps that bench's channels, and --channel replaces only
// the channel it names.
TEST(Program, NamedBenchWithAReplacedChannel) {
    const testsupport::TempDir scratch("muxsim-bench");
    const fs::path link = scratch / "com1";
    Child c = Spawn({"--link", link.string(), "--bench", "errors", "--channel", "2=icp:6.0"});
    const EndsWithTheTest ends{c};
    ASSERT_GT(c.pid, 0);
    ASSERT_FALSE(ReadOut(c.out, 3000, true).empty());
    {
        Port port(link.string());
        ASSERT_TRUE(port.ok());
        // Channel 2 must answer with the version given by --channel, while channels 0 and 6 below
        // still answer as the bench sets them.
        port.Send(Cat({Esc('2'), Str("V")}));
        EXPECT_EQ(port.Read(2), Str("60"));
        port.Send(Cat({Esc('0'), Str("V")}));
        EXPECT_EQ(port.Read(2), Str("52"));
        port.Send(Cat({Esc('6'), Str("uE")}));
        EXPECT_EQ(port.Read(1), Bytes{0});  // the bench's failing EEPROM test
    }
    kill(c.pid, SIGTERM);
    EXPECT_EQ(Exit(c.pid), 0);
    close(c.out);
}

}  // namespace
