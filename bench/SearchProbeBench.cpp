// Search and probe benchmark: a search over COM1..COM9 with the multiplexer on
// COM9 (COM1..COM8 open but silent), then a probe of all eight channels, against
// muxsim paced at the line rate. Prints the wall time and the CPU time that the
// library used in each, so that a wait that spins shows at once.
//
// The simulators run in a child process, so that the CPU figure is the
// library's own (its calling thread and the port's event threads).
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Simulator.h"
#include "chanlink.h"
#include "mainformdll.h"

namespace {

double CpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Child: nine simulators; writes their slave paths, one per line, then waits.
[[noreturn]] void RunSimulators(int out) {
    std::vector<std::unique_ptr<muxsim::Simulator>> sims;
    std::string paths;
    for (int port = 1; port <= 9; ++port) {
        muxsim::Config cfg;
        cfg.pace = true;
        if (port == 9) {
            const char* setups[8] = {"icp:6.2",           "icp:5.2", "icp:6.0", "isp:4.0",
                                     "icp:5.1,memfail=E", "none",    "icp:6.2", "isp:2.6"};
            for (int n = 0; n < 8; ++n) cfg.channels[n] = *muxsim::ParseSetup(setups[n]);
        }
        auto sim = std::make_unique<muxsim::Simulator>(cfg);
        if (!sim->Start()) _exit(2);
        if (port != 9) {
            muxsim::Fault silent;
            silent.type = muxsim::Fault::Type::NoReply;
            silent.command = "ESC p";
            silent.count = 0;
            sim->InjectFault(silent);
        }
        paths += sim->SlavePath() + "\n";
        sims.push_back(std::move(sim));
    }
    if (::write(out, paths.data(), paths.size()) != static_cast<ssize_t>(paths.size())) _exit(3);
    ::close(out);
    pause();
    _exit(0);
}

void Report(const char* what, double wall, double cpu) {
    std::printf("%-34s wall %7.3f s   cpu %7.3f s   cpu/wall %5.1f %%\n", what, wall, cpu,
                wall > 0 ? 100.0 * cpu / wall : 0.0);
}

}  // namespace

int main() {
    int fds[2];
    if (pipe(fds) != 0) return 1;
    const pid_t child = fork();
    if (child == 0) {
        ::close(fds[0]);
        RunSimulators(fds[1]);
    }
    ::close(fds[1]);
    std::string paths;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) paths.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);

    size_t pos = 0;
    for (int port = 1; port <= 9; ++port) {
        const size_t end = paths.find('\n', pos);
        if (end == std::string::npos) {
            std::fprintf(stderr, "simulators did not start\n");
            kill(child, SIGTERM);
            return 1;
        }
        setenv(("CHANLINK_COM" + std::to_string(port)).c_str(), paths.substr(pos, end - pos).c_str(), 1);
        pos = end + 1;
    }
    const std::string data =
        (std::filesystem::temp_directory_path() / ("chanlink-bench-" + std::to_string(getpid()))).string();
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    chanlink_detail::LibraryStartup();

    using Clock = std::chrono::steady_clock;
    int32_t port = 0;
    TResultCode code = 0;
    std::string msg;
    double cpu0 = CpuSeconds();
    auto t0 = Clock::now();
    KForm->FindMultiplexer(port, code, msg);
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    Report(("search of 9 ports (" + msg + ")").c_str(), wall, CpuSeconds() - cpu0);

    cpu0 = CpuSeconds();
    t0 = Clock::now();
    int icps = 0;
    for (int32_t ch = 0; ch < 8; ++ch) {
        KForm->ProbeProgrammer(ch, code, msg);
        if (code == rcIcpFound || code == rcIcpMemoryFailed) ++icps;
    }
    wall = std::chrono::duration<double>(Clock::now() - t0).count();
    Report(("probe of 8 channels (" + std::to_string(icps) + " ICPs)").c_str(), wall, CpuSeconds() - cpu0);

    chanlink_detail::LibraryShutdown();
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
    return 0;
}
