// The pty runner: one thread that moves bytes between the pty master and the
// device model, paced at the line rate on request.
#include "Simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "Device.h"

namespace muxsim {

using detail::Clock;
using detail::kCharTime;

namespace {

// Bounded so that a long-running program keeps a bounded memory.
constexpr std::size_t kMaxRecord = 200000;
// While the slave has no reader the master may report EIO or hang-up; poll
// again after this pause instead of spinning.
constexpr int kHangupPauseMs = 20;

struct InByte {
    Clock::time_point at;
    std::uint8_t byte;
};

}  // namespace

struct Simulator::Impl {
    explicit Impl(Config c) : config(std::move(c)), device(config) {}

    Config config;
    mutable std::mutex mu;
    std::condition_variable cv;
    detail::Device device;
    std::deque<InByte> in;  // received, not yet handled (pacing)
    Clock::time_point lastIn{};  // line time of the last received byte
    Clock::time_point lastOut{};  // line time of the last sent byte
    std::deque<Command> record;
    bool pace = false;
    std::uint64_t loops = 0;
    std::uint64_t received = 0;  // bytes read from the master so far

    int master = -1;
    int slave = -1;
    int wake = -1;
    std::string slavePath;
    std::thread thread;
    bool stop = false;
    bool hangUp = false;  // asked for: close the master (master < 0 once done)

    void Wake() {
        if (wake >= 0) {
            const std::uint64_t one = 1;
            ssize_t r = write(wake, &one, sizeof one);
            (void)r;
        }
    }
    void Run();
    void Publish(std::vector<Command> cmds);
};

void Simulator::Impl::Publish(std::vector<Command> cmds) {
    if (config.onCommand)
        for (const Command& c : cmds) config.onCommand(c);
    std::lock_guard<std::mutex> lock(mu);
    for (Command& c : cmds) {
        record.push_back(std::move(c));
        if (record.size() > kMaxRecord) record.pop_front();
    }
    ++loops;  // after the record, so WaitIdle sees this pass complete
}

void Simulator::Impl::Run() {
    bool writeBlocked = false;
    bool hungUp = false;
    std::uint8_t buf[4096];
    for (;;) {
        std::vector<Command> fresh;
        Clock::time_point now = Clock::now();
        std::optional<Clock::time_point> deadline;
        bool wantIn = true;
        bool wantOut = false;
        {
            std::unique_lock<std::mutex> lock(mu);
            if (stop) break;
            if (hangUp) {
                // The device is gone: nothing more happens on the line until Stop.
                if (master >= 0) close(master);
                master = -1;
                cv.notify_all();
                lock.unlock();
                pollfd w{wake, POLLIN, 0};
                poll(&w, 1, -1);
                std::uint64_t v;
                ssize_t r = read(wake, &v, sizeof v);
                (void)r;
                continue;
            }
            // Hand the received bytes to the model once their line time has come.
            while (!in.empty() && in.front().at <= now) {
                device.Receive(in.front().byte, now);
                in.pop_front();
            }
            if (!in.empty()) deadline = in.front().at;
            device.Tick(now);
            if (auto t = device.NextTick(now); t && (!deadline || *t < *deadline)) deadline = *t;

            // Send what is due.
            auto& out = device.Output();
            if (!writeBlocked && !out.empty()) {
                std::size_t n = 0;
                if (pace) {
                    if (out.front().due <= now && lastOut + kCharTime <= now) {
                        buf[0] = out.front().byte;
                        n = 1;
                    }
                } else {
                    while (n < sizeof buf && n < out.size() && out[n].due <= now) {
                        buf[n] = out[n].byte;
                        ++n;
                    }
                }
                if (n > 0) {
                    const ssize_t w = write(master, buf, n);
                    if (w > 0) {
                        out.erase(out.begin(), out.begin() + w);
                        lastOut = now;
                    } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                        writeBlocked = true;
                    } else if (w < 0 && errno == EIO) {
                        hungUp = true;
                    }
                }
            }
            if (!out.empty()) {
                if (writeBlocked) {
                    wantOut = true;
                } else {
                    Clock::time_point t = out.front().due;
                    if (pace && lastOut + kCharTime > t) t = lastOut + kCharTime;
                    if (t < now) t = now;
                    if (!deadline || t < *deadline) deadline = t;
                }
            }
            // Pacing: leave bytes in the pty while a few wait, so the writer feels
            // the line rate.
            wantIn = !(pace && in.size() >= 64);
            fresh = device.TakeNew();
        }
        Publish(std::move(fresh));
        cv.notify_all();

        int timeoutNs = -1;
        if (deadline) {
            auto d = *deadline - Clock::now();
            timeoutNs = d.count() < 0
                            ? 0
                            : static_cast<int>(std::min<long long>(
                                  std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(), 1'000'000'000LL));
        }
        if (hungUp) {
            hungUp = false;
            if (timeoutNs < 0 || timeoutNs > kHangupPauseMs * 1'000'000) timeoutNs = kHangupPauseMs * 1'000'000;
            wantIn = false;
            wantOut = false;
        }
        pollfd fds[2] = {{wake, POLLIN, 0},
                         {master, static_cast<short>((wantIn ? POLLIN : 0) | (wantOut ? POLLOUT : 0)), 0}};
        timespec ts{};
        timespec* tsp = nullptr;
        if (timeoutNs >= 0) {
            ts.tv_sec = timeoutNs / 1'000'000'000;
            ts.tv_nsec = timeoutNs % 1'000'000'000;
            tsp = &ts;
        }
        const int pr = ppoll(fds, 2, tsp, nullptr);
        if (pr < 0) continue;  // EINTR
        if (fds[0].revents & POLLIN) {
            std::uint64_t v;
            ssize_t r = read(wake, &v, sizeof v);
            (void)r;
        }
        if (fds[1].revents & POLLOUT) writeBlocked = false;
        if (fds[1].revents & (POLLHUP | POLLERR)) hungUp = true;
        if (fds[1].revents & POLLIN) {
            const ssize_t r = read(master, buf, sizeof buf);
            if (r > 0) {
                const auto at = Clock::now();
                std::lock_guard<std::mutex> lock(mu);
                received += static_cast<std::uint64_t>(r);
                for (ssize_t i = 0; i < r; ++i) {
                    Clock::time_point t = at;
                    if (pace && lastIn + kCharTime > t) t = lastIn + kCharTime;
                    lastIn = t;
                    in.push_back({t, buf[i]});
                }
            } else if (r < 0 && errno == EIO) {
                hungUp = true;
            }
        }
    }
    cv.notify_all();
}

Simulator::Simulator(Config config) : impl_(std::make_unique<Impl>(std::move(config))) {
    impl_->pace = impl_->config.pace;
}

Simulator::~Simulator() { Stop(); }

bool Simulator::Start() {
    Impl& d = *impl_;
    if (d.thread.joinable()) return true;
    d.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (d.master < 0) return false;
    char name[128];
    if (grantpt(d.master) != 0 || unlockpt(d.master) != 0 || ptsname_r(d.master, name, sizeof name) != 0) {
        close(d.master);
        d.master = -1;
        return false;
    }
    fcntl(d.master, F_SETFD, FD_CLOEXEC);
    // Our own descriptor of the slave keeps the line alive between the
    // client's openings; raw mode, so that nothing is echoed or translated
    // before the client sets its own line settings.
    d.slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (d.slave < 0) {
        close(d.master);
        d.master = -1;
        return false;
    }
    termios tio{};
    if (tcgetattr(d.slave, &tio) == 0) {
        cfmakeraw(&tio);
        cfsetispeed(&tio, B57600);
        cfsetospeed(&tio, B57600);
        tcsetattr(d.slave, TCSANOW, &tio);
    }
    d.wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (d.wake < 0) {
        close(d.slave);
        close(d.master);
        d.slave = d.master = -1;
        return false;
    }
    d.slavePath = name;
    d.stop = false;
    d.hangUp = false;
    d.thread = std::thread([&d] { d.Run(); });
    return true;
}

void Simulator::Stop() {
    Impl& d = *impl_;
    if (d.thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(d.mu);
            d.stop = true;
        }
        d.Wake();
        d.thread.join();
    }
    for (int* fd : {&d.wake, &d.slave, &d.master}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

std::string Simulator::SlavePath() const { return impl_->slavePath; }

ChannelSetup Simulator::GetChannel(int n) const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->device.GetChannel(n & 7);
}

void Simulator::SetChannel(int n, const ChannelSetup& setup) {
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        impl_->device.SetChannel(n & 7, setup);
    }
    impl_->Wake();
}

HeldProject Simulator::Project(int n) const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->device.Project(n & 7);
}

bool Simulator::InDownloadMode() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->device.InDownloadMode();
}

std::vector<Command> Simulator::Record() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return {impl_->record.begin(), impl_->record.end()};
}

void Simulator::ClearRecord() {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->record.clear();
}

void Simulator::InjectFault(const Fault& fault) {
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        impl_->device.InjectFault(fault, Clock::now());
    }
    impl_->Wake();
}

void Simulator::HangUp() {
    Impl& d = *impl_;
    std::unique_lock<std::mutex> lock(d.mu);
    if (!d.thread.joinable()) return;
    d.hangUp = true;
    d.Wake();
    // From the simulator's own thread (Config::onCommand) it happens at the
    // next pass of its loop.
    if (std::this_thread::get_id() == d.thread.get_id()) return;
    d.cv.wait(lock, [&] { return d.master < 0 || d.stop; });
}

std::size_t Simulator::SlavePending() const {
    Impl& d = *impl_;
    std::lock_guard<std::mutex> lock(d.mu);
    int pending = 0;
    if (d.master < 0 || d.slave < 0 || ioctl(d.slave, FIONREAD, &pending) != 0) return 0;
    return pending < 0 ? 0 : static_cast<std::size_t>(pending);
}

void Simulator::ClearFaults() {
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        impl_->device.ClearFaults();
    }
    impl_->Wake();
}

void Simulator::SetPacing(bool on) {
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        impl_->pace = on;
    }
    impl_->Wake();
}

bool Simulator::WaitIdle(int ms) {
    Impl& d = *impl_;
    // Bytes the client wrote may still be inside the pty driver, invisible at
    // the master; idle counts only after the line was quiet for this long.
    constexpr auto kSettle = std::chrono::milliseconds(20);
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> lock(d.mu);
    auto idle = [&] {
        int pending = 0;
        if (d.master < 0 || ioctl(d.master, FIONREAD, &pending) != 0) pending = 0;
        return pending == 0 && d.in.empty() && d.device.Idle();
    };
    for (;;) {
        // Stopped, or hung up: nothing can change any more.
        if (!d.thread.joinable() || d.master < 0) return d.device.Idle();
        if (idle()) {
            const std::uint64_t rx = d.received;
            const auto settle = std::min(end, Clock::now() + kSettle);
            d.cv.wait_until(lock, settle, [&] { return d.received != rx || d.stop; });
            if (d.received == rx && idle()) {
                // One more pass of the loop, so that commands completed in a pass
                // already under way have reached the record.
                const std::uint64_t seen = d.loops;
                d.Wake();
                if (!d.cv.wait_until(lock, end, [&] { return d.loops > seen || d.stop; })) return false;
                if (d.received == rx && idle()) return true;
            }
            if (Clock::now() >= end) return false;
            continue;
        }
        if (Clock::now() >= end) return false;
        d.cv.wait_until(lock, std::min(end, Clock::now() + std::chrono::milliseconds(10)));
    }
}

}  // namespace muxsim
