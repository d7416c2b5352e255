// muxsim: the multiplexer and its programmers on a pseudo-terminal.
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Simulator.h"

namespace {

// Turns the command line into a simulator configuration, runs one simulator on it until SIGINT or
// SIGTERM, and then takes down what it set up. Options are parsed completely before the trace file
// is opened, the pty started or the link made, in that order, so a bad option leaves nothing
// behind. The simulator works on its own thread, and the main thread sleeps after printing the
// slave's path. The two threads meet in the trace callback, which writes to a file that the main
// thread opens before the start and closes after the simulator has stopped.
const char kUsage[] =
    "Usage: muxsim [--link PATH] [--bench NAME] [--channel N=SETUP]... [--pace]\n"
    "              [--mark-on-change] [--latency MS] [--trace FILE]\n"
    "\n"
    "Simulates a programmer-multiplexer with eight programmer positions on a\n"
    "pseudo-terminal. Prints the slave's path and runs until SIGINT or SIGTERM.\n"
    "\n"
    "  --link PATH        make PATH a symbolic link to the slave (an existing\n"
    "                     symbolic link is replaced; it is removed at the end),\n"
    "                     so that CHANLINK_COM1=PATH reaches the simulator\n"
    "  --bench NAME       start from the bench NAME: default or errors (below)\n"
    "  --channel N=SETUP  set channel N (0..7, the channel number of the library\n"
    "                     and the wire; the front end shows it as N+1)\n"
    "  --pace             send and take bytes at 57600 baud, 11 bits a character\n"
    "  --mark-on-change   mark status bytes with ESC and the channel digit only\n"
    "                     when their channel differs from the last marked one\n"
    "  --latency MS       every programmer answers MS after the command, or after\n"
    "                     its answer to the command before, as a real one does\n"
    "  --trace FILE       write every command received, decoded, to FILE\n"
    "  --help             show this text\n"
    "\n"
    "SETUP is a kind with a firmware version and options separated by commas:\n"
    "  none               no programmer\n"
    "  isp[:4.0]          an ISP (default version 4.0)\n"
    "  icp[:6.2]          an ICP (default version 6.2)\n"
    "Options:\n"
    "  memfail=F|E|P...   memory tests that fail ('u' 'F', 'u' 'E', 'u' 'P')\n"
    "  accu=RAW           accumulator reading (360 empty, 400 full; default 400)\n"
    "  volt=N             target voltage in 10 mV (default 500)\n"
    "  state=N            device state answered to 'b' (default 0)\n"
    "  final=N            last status byte of a programming cycle, 0..5 (default 0)\n"
    "  cycle=MS           length of a programming cycle (default 3000)\n"
    "  presence=C         answer to the presence probe (default S)\n"
    "  project=NAME       a project held from the start (up to 15 characters)\n"
    "  value=N            its project value\n"
    "Examples: icp:5.2   icp:6.2,memfail=E   isp:4.0   none\n"
    "\n"
    "The default bench, where every command works (channels as the library\n"
    "numbers them; chanview shows N+1): 0 icp:5.2 (accu 392, 5 V, project\n"
    "PUMP1), 1 icp:6.0 (accu 371, 3.3 V, project BLINKY), 2 none, 3 icp:6.2\n"
    "(accu 400, 4.98 V, project SENSOR), 4 isp:4.0, 5 none, 6 icp:5.1 (accu 362,\n"
    "0 V, project PUMP1), 7 icp:5.6 (accu 380, 4.5 V, project SENSOR).\n"
    "The bench errors: as the default one, but 1 holds no project (a programming\n"
    "cycle never starts), 6 fails its EEPROM test (accu 360, state 1) and 7's\n"
    "cycles end in a verify error (final 5).\n"
    "With --channel and no --bench, the channels not named are empty; with\n"
    "--bench, --channel replaces the named channels of that bench.\n"
    "\n"
    "Exit status: 0 after a signal, 1 when the pty or the link cannot be made,\n"
    "2 on bad options.\n";

// The handler does no more than set this flag, since little else is allowed inside a signal
// handler; volatile makes the wait loop in main read it afresh on each turn.
volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// Returns the exit status for bad options, so that a parsing branch can report and leave in one
// statement. The message goes to stderr because stdout carries the slave's path.
int Bad(const std::string& why) {
    std::fprintf(stderr, "muxsim: %s\nTry 'muxsim --help'.\n", why.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Signals are taken only in the main thread's sigsuspend below; blocked
    // from the start, so that one arriving early still ends the run cleanly,
    // and inherited blocked by the simulator thread.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // The handlers are installed while both signals are blocked, so neither can arrive between the
    // two steps and kill the process by its default action.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    muxsim::Config config = muxsim::DefaultBench();
    std::string link, trace;
    bool anyChannel = false;
    bool benchNamed = false;
    static const option kOptions[] = {{"link", required_argument, nullptr, 'l'},
                                      {"bench", required_argument, nullptr, 'b'},
                                      {"channel", required_argument, nullptr, 'c'},
                                      {"pace", no_argument, nullptr, 'p'},
                                      {"mark-on-change", no_argument, nullptr, 'm'},
                                      {"trace", required_argument, nullptr, 't'},
                                      {"latency", required_argument, nullptr, 'a'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {nullptr, 0, nullptr, 0}};
    // Silences getopt's own messages; the default branch below reports through Bad instead.
    opterr = 0;
    int opt;
    // The short option string is empty, so the letters in the table serve just as case labels:
    // "--pace" works, "-p" is refused.
    while ((opt = getopt_long(argc, argv, "", kOptions, nullptr)) != -1) {
        switch (opt) {
            case 'l':
                link = optarg;
                if (link.empty()) return Bad("--link needs a path");
                break;
            case 'b': {
                auto bench = muxsim::NamedBench(optarg);
                if (!bench) return Bad(std::string("--bench takes default or errors, not '") + optarg + "'");
                // A bench replaces all eight channels, so after a --channel it would wipe out that
                // setup.
                if (benchNamed || anyChannel) return Bad("--bench comes once, before any --channel");
                // The bench's channels only: the line options keep what was given.
                config.channels = bench->channels;
                benchNamed = true;
                break;
            }
            case 'c': {
                const std::string arg = optarg;
                const auto eq = arg.find('=');
                // For "3=icp:6.2" the '=' is at index 1, the digit at 0 and the setup starts at 2.
                // An empty argument or one without '=' fails the first test, before arg[0] is
                // looked at.
                if (eq != 1 || arg[0] < '0' || arg[0] > '7')
                    return Bad("--channel takes N=SETUP with N from 0 to 7, not '" + arg + "'");
                std::string error;
                auto setup = muxsim::ParseSetup(arg.substr(2), &error);
                if (!setup) return Bad("--channel " + arg + ": " + error);
                // The first --channel without a --bench empties the default bench, so just the
                // named channels are populated. Later ones must not clear again, which is why this
                // runs before anyChannel is set. A channel named twice keeps its last setup.
                if (!anyChannel && !benchNamed) config.channels.fill(muxsim::ChannelSetup{});
                anyChannel = true;
                config.channels[arg[0] - '0'] = *setup;
                break;
            }
            case 'p': config.pace = true; break;
            case 'm': config.markOnChange = true; break;
            case 'a': {
                char* end = nullptr;
                const long ms = std::strtol(optarg, &end, 10);
                // The first test catches text without a number, the second a tail as in "20ms".
                // The upper bound also catches overflow, where strtol returns LONG_MAX, and keeps
                // the cast to int below exact.
                if (end == optarg || *end != '\0' || ms < 0 || ms > 10000)
                    return Bad(std::string("--latency takes milliseconds from 0 to 10000, not '") + optarg + "'");
                // The empty key stands for every command that has no latency entry of its own.
                config.replyLatencyMs[""] = static_cast<int>(ms);
                break;
            }
            case 't':
                trace = optarg;
                if (trace.empty()) return Bad("--trace needs a file name");
                break;
            case 'h': std::fputs(kUsage, stdout); return 0;
            default:
                // With a long option, optopt is nonzero when its value is missing and zero when
                // the name is unknown.
                if (optopt) return Bad(std::string("unknown option or missing value: ") + argv[optind - 1]);
                return Bad(std::string("unknown option: ") + argv[optind - 1]);
        }
    }
    if (optind < argc) return Bad(std::string("unexpected argument: ") + argv[optind]);

    FILE* traceFile = nullptr;
    if (!trace.empty()) {
        traceFile = std::fopen(trace.c_str(), "w");
        if (!traceFile) {
            std::fprintf(stderr, "muxsim: cannot write %s: %s\n", trace.c_str(), std::strerror(errno));
            return 1;
        }
        const auto start = std::chrono::steady_clock::now();
        // Runs on the simulator thread, with the FILE pointer and start time captured by value. A
        // command 1.25 s after the start is printed as 1.250. Flushing each line lets the trace be
        // followed while the program runs.
        config.onCommand = [traceFile, start](const muxsim::Command& c) {
            const double t = std::chrono::duration<double>(c.time - start).count();
            std::fprintf(traceFile, "%10.3f %s\n", t, c.ToString().c_str());
            std::fflush(traceFile);
        };
    }

    // The simulator takes its own copy of the configuration, so everything, the trace callback
    // included, has to be set by now.
    muxsim::Simulator sim(config);
    if (!sim.Start()) {
        std::fprintf(stderr, "muxsim: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
        if (traceFile) std::fclose(traceFile);
        return 1;
    }
    if (!link.empty()) {
        struct stat st {};
        // lstat looks at the link itself: a link left dangling by an earlier run is still found
        // and replaced, where stat would report it as absent and symlink would then fail. A
        // regular file or directory at the path is left untouched.
        if (lstat(link.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                std::fprintf(stderr, "muxsim: %s exists and is not a symbolic link\n", link.c_str());
                sim.Stop();
                if (traceFile) std::fclose(traceFile);
                return 1;
            }
            unlink(link.c_str());
        }
        if (symlink(sim.SlavePath().c_str(), link.c_str()) != 0) {
            std::fprintf(stderr, "muxsim: cannot link %s: %s\n", link.c_str(), std::strerror(errno));
            sim.Stop();
            if (traceFile) std::fclose(traceFile);
            return 1;
        }
    }
    // Printed once the link exists, so a script that waits for this line can use either path. The
    // flush matters when stdout is a pipe, which is fully buffered.
    std::printf("%s\n", sim.SlavePath().c_str());
    std::fflush(stdout);

    // sigsuspend swaps in this empty mask and sleeps as one atomic step. A signal that came during
    // startup, or between the test of g_stop and the call, is still pending and wakes it at once.
    sigset_t none;
    sigemptyset(&none);
    while (!g_stop) sigsuspend(&none);  // sleeps until a signal arrives

    // Joins the simulator thread, so no trace callback can be running when the file is closed
    // below.
    sim.Stop();
    if (!link.empty()) {
        // Remove only our own link.
        char target[256];
        // readlink writes no terminator, hence the byte kept back for it.
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0) {
            target[n] = 0;
            // Another run may have pointed the link at its own slave meanwhile; the targets then
            // differ and the link stays. SlavePath still gives the path after Stop, which closes
            // the descriptors but keeps the string.
            if (sim.SlavePath() == target) unlink(link.c_str());
        }
    }
    if (traceFile) std::fclose(traceFile);
    return 0;
}
