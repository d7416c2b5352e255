// Serial link benchmark, against muxsim on a pseudo-terminal:
//   - a silent reply wait of 3000 ms: the calling thread's CPU time as a share
//     of the wall time, and its wake-ups per second (context switches of the
//     thread, voluntary and not);
//   - one GetProgStatus (the status poll and the stored status) with a full
//     receive queue of status bytes waiting at the port (4096 sent; a tty
//     reports at most 4095 at once).
// The figures are the calling thread's own (RUSAGE_THREAD), so the
// simulator's thread in the same process does not count.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Simulator.h"
#include "mainformdll.h"

namespace {

using Clock = std::chrono::steady_clock;

struct ThreadUsage {
    double cpu = 0;
    long switches = 0;
};

ThreadUsage Now() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    ThreadUsage t;
    t.cpu = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
            static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    t.switches = u.ru_nvcsw + u.ru_nivcsw;
    return t;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Waits until the port holds at least `n` bytes; false after `ms`.
bool WaitForBytes(int32_t n, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (KForm->InQueCount() < n) {
        if (Clock::now() > end) return false;
        KForm->Wait(1);
    }
    return true;
}

}  // namespace

int main() {
    muxsim::Config cfg;
    cfg.channels[0].kind = muxsim::Kind::Icp;
    cfg.channels[0].version = {{'6', '2'}};
    muxsim::Simulator sim(cfg);
    if (!sim.Start()) return 1;

    char tmpl[] = "/tmp/chanlink-linkbench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    const std::string dir = tmpl;
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    setenv("CHANLINK_COM1", sim.SlavePath().c_str(), 1);

    chanlink_detail::LibraryStartup();
    if (KForm == nullptr) return 1;
    TResultCode code = 0;
    std::string text;
    int32_t port = 1;
    KForm->FindMultiplexer(port, code, text);
    if (code != rcMultiplexerFound) {
        std::fprintf(stderr, "FindMultiplexer: %d %s\n", code, text.c_str());
        return 1;
    }
    sim.WaitIdle(2000);
    KForm->Wait(200);  // the port's event thread has ended: nothing but the caller wakes

    // A silent reply wait.
    KForm->BeginOperation();
    const ThreadUsage u0 = Now();
    const auto t0 = Clock::now();
    uint8_t b = 0;
    const bool got = KForm->ReceiveByte(b, 3000);
    const double wall = Seconds(Clock::now() - t0);
    const ThreadUsage u1 = Now();
    KForm->BeginOperation();
    const double cpu = u1.cpu - u0.cpu;
    const long wakes = u1.switches - u0.switches;

    // The status poll with 4096 bytes waiting: markers and status bytes of
    // all eight channels.
    constexpr int kRuns = 50;
    constexpr int32_t kWaiting = 4096;
    std::vector<uint8_t> burst;
    while (static_cast<int32_t>(burst.size()) < kWaiting) {
        const int ch = static_cast<int>(burst.size() / 3) % 8;
        for (uint8_t x : {uint8_t{27}, static_cast<uint8_t>('0' + ch), uint8_t{'F'}}) {
            if (static_cast<int32_t>(burst.size()) < kWaiting) burst.push_back(x);
        }
    }
    double pollTotal = 0, pollCpu = 0;
    int pollRuns = 0;
    for (int i = 0; i < kRuns; ++i) {
        muxsim::Fault f;
        f.type = muxsim::Fault::Type::Garbage;
        f.command = "";
        f.bytes = burst;
        sim.InjectFault(f);
        if (!WaitForBytes(kWaiting - 1, 5000)) {
            std::fprintf(stderr, "the status bytes did not arrive\n");
            break;
        }
        const ThreadUsage p0 = Now();
        const auto s = Clock::now();
        KForm->PollStatus();
        KForm->GetChannelStatus(0, code, text);
        pollTotal += Seconds(Clock::now() - s);
        pollCpu += Now().cpu - p0.cpu;
        ++pollRuns;
    }

    chanlink_detail::LibraryShutdown();
    sim.Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);

    std::printf("serial link benchmark\n");
    std::printf("  silent reply wait      %.3f s wall, byte %s\n", wall, got ? "received (unexpected)" : "none");
    std::printf("  CPU of the wait        %.3f ms (%.3f %% of the wall time)\n", cpu * 1e3, 100.0 * cpu / wall);
    std::printf("  wake-ups               %ld (%.1f per second)\n", wakes, static_cast<double>(wakes) / wall);
    if (pollRuns > 0) {
        std::printf("  GetProgStatus, %d bytes waiting: %.1f us wall, %.1f us CPU (mean of %d)\n", kWaiting,
                    1e6 * pollTotal / pollRuns, 1e6 * pollCpu / pollRuns, pollRuns);
    }
    return got ? 1 : 0;
}
