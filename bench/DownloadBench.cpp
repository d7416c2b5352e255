// Download benchmark: one project of 131072 Flash bytes (some sections erased)
// and 4096 EEPROM bytes into eight ICPs one after another, against muxsim
// paced at the line rate. Prints the wall time, the line-time floor (bytes on
// the wire both ways, 11 bits each at 57600 baud), their ratio and the CPU
// time the library used.
//
// The simulator runs in a child process, so that the CPU figure is the
// library's own (its calling thread and the port's event thread).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ProjectFileBuilder.h"
#include "Simulator.h"
#include "mainformdll.h"

namespace {

constexpr int kChannels = 8;
constexpr double kBitsPerByte = 11.0;
constexpr double kBaud = 57600.0;
// Fixed waits of one download: the channel pulse and presence probe
// (50 + 50 + 500 + 500 ms) and the RTS pulse that ends download mode (300 ms).
constexpr double kFixedWaitPerDownload = 1.4;

struct WireCount {
    uint64_t toDevice = 0;
    uint64_t fromDevice = 0;
};

bool ReadAll(int fd, void* buf, size_t n) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        ssize_t r = ::read(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool WriteAll(int fd, const void* buf, size_t n) {
    auto* p = static_cast<const char*>(buf);
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// The simulator process: reports its slave path, then obeys one-letter
// commands: 'c' clears the record, 'r' reports the bytes received and sent.
[[noreturn]] void RunSimulator(int in, int out) {
    muxsim::Config cfg;
    for (auto& ch : cfg.channels) {
        ch.kind = muxsim::Kind::Icp;
        ch.version = {{'6', '2'}};
    }
    cfg.pace = true;
    muxsim::Simulator sim(cfg);
    if (!sim.Start()) _exit(2);
    const std::string path = sim.SlavePath();
    const uint32_t len = static_cast<uint32_t>(path.size());
    WriteAll(out, &len, sizeof len);
    WriteAll(out, path.data(), len);
    char cmd = 0;
    while (ReadAll(in, &cmd, 1) && cmd != 'q') {
        if (cmd == 'c') {
            sim.WaitIdle(5000);
            sim.ClearRecord();
            WriteAll(out, &cmd, 1);
        } else if (cmd == 'r') {
            sim.WaitIdle(5000);
            WireCount w;
            for (const muxsim::Command& c : sim.Record()) {
                // A multiplexer sequence is ESC and its letter; a command its letters.
                const size_t head = c.name.rfind("ESC ", 0) == 0 ? 2 : c.name.size();
                w.toDevice += head + c.args.size();
                w.fromDevice += c.reply.size();
            }
            WriteAll(out, &w, sizeof w);
        }
    }
    sim.Stop();
    _exit(0);
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main() {
    int toSim[2], fromSim[2];
    if (pipe(toSim) != 0 || pipe(fromSim) != 0) return 1;
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        close(toSim[1]);
        close(fromSim[0]);
        RunSimulator(toSim[0], fromSim[1]);
    }
    close(toSim[0]);
    close(fromSim[1]);
    auto finish = [&](int rc) {
        const char q = 'q';
        WriteAll(toSim[1], &q, 1);
        close(toSim[1]);
        waitpid(child, nullptr, 0);
        return rc;
    };

    uint32_t len = 0;
    if (!ReadAll(fromSim[0], &len, sizeof len) || len > 4096) return finish(1);
    std::string slave(len, '\0');
    if (!ReadAll(fromSim[0], slave.data(), len)) return finish(1);

    char tmpl[] = "/tmp/chanlink-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return finish(1);
    const std::string dir = tmpl;
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    setenv("CHANLINK_COM1", slave.c_str(), 1);

    // 128 sections of 1024 bytes; every eighth one erased.
    std::vector<uint8_t> flash = fixtures::Pattern(131072, 7);
    for (size_t s = 3; s < 128; s += 8) std::fill_n(flash.begin() + static_cast<std::ptrdiff_t>(s * 1024), 1024, 0xFF);
    fixtures::ProjectFile project = fixtures::MakeProject("BENCH", flash, fixtures::Pattern(4096, 11));
    const std::string file = dir + "/BENCH.encr";
    if (!fixtures::WriteProject(file, project)) return finish(1);

    // The engine steps behind AddNewFile, CheckMultiplexer and DownloadFile.
    chanlink_detail::LibraryStartup();
    if (KForm == nullptr) return finish(1);
    TResultCode code = 0;
    std::string text;
    KForm->AddProject(file, code, text);
    if (code != rcOk) {
        std::fprintf(stderr, "AddProject: %d %s\n", code, text.c_str());
        return finish(1);
    }
    int32_t port = 1;
    KForm->FindMultiplexer(port, code, text);
    if (code != rcMultiplexerFound) {
        std::fprintf(stderr, "FindMultiplexer: %d %s\n", code, text.c_str());
        return finish(1);
    }
    char c = 'c';
    WriteAll(toSim[1], &c, 1);
    ReadAll(fromSim[0], &c, 1);

    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    int ok = 0;
    for (int32_t ch = 0; ch < kChannels; ++ch) {
        KForm->BeginOperation();
        text.clear();
        KForm->DownloadProject("BENCH", ch, code, text);
        if (code == rcOk)
            ++ok;
        else
            std::fprintf(stderr, "channel %d: %d %s\n", ch, code, text.c_str());
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = CpuSeconds() - cpu0;

    c = 'r';
    WriteAll(toSim[1], &c, 1);
    WireCount w;
    ReadAll(fromSim[0], &w, sizeof w);
    chanlink_detail::LibraryShutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);

    const double floor = static_cast<double>(w.toDevice + w.fromDevice) * kBitsPerByte / kBaud;
    const double waits = kFixedWaitPerDownload * kChannels;
    std::printf("download benchmark: %d of %d downloads ok\n", ok, kChannels);
    std::printf("  bytes on the wire      %llu to the device, %llu back\n", static_cast<unsigned long long>(w.toDevice),
                static_cast<unsigned long long>(w.fromDevice));
    std::printf("  wall time              %.2f s\n", wall);
    std::printf("  line-time floor        %.2f s\n", floor);
    std::printf("  wall / floor           %.3f\n", floor > 0 ? wall / floor : 0.0);
    std::printf("  fixed protocol waits   %.2f s (probe and RTS pulse); wall / (floor + waits) %.3f\n", waits,
                wall / (floor + waits));
    std::printf("  CPU                    %.2f s (%.1f %% of the wall time)\n", cpu, 100.0 * cpu / wall);
    return finish(ok == kChannels ? 0 : 1);
}
