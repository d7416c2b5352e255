#include "ModemWatcher.h"

#include <linux/serial.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "comm/EventMask.h"

namespace comm::detail {

namespace {

// The signal that ends a TIOCMIWAIT: a real-time one that nothing else here
// uses, whose handler does nothing and is installed without SA_RESTART, so
// that the ioctl returns EINTR.
int WakeSignal() { return SIGRTMIN + 4; }

void InstallWakeHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = [](int) {};
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        sigaction(WakeSignal(), &sa, nullptr);
    });
}

class TtyModemIo : public ModemIo {
public:
    explicit TtyModemIo(int fd) : fd_(fd) {}

    int WaitForChange() override {
        const int lines = TIOCM_CTS | TIOCM_DSR | TIOCM_RNG | TIOCM_CD;
        return ioctl(fd_, TIOCMIWAIT, lines) == 0 ? 0 : -errno;
    }

    int ReadCounters(LineCounters& c) override {
        serial_icounter_struct s{};
        if (ioctl(fd_, TIOCGICOUNT, &s) != 0) return -errno;
        c.cts = s.cts;
        c.dsr = s.dsr;
        c.rng = s.rng;
        c.dcd = s.dcd;
        c.frame = s.frame;
        c.overrun = s.overrun;
        c.parity = s.parity;
        c.brk = s.brk;
        c.bufOverrun = s.buf_overrun;
        return 0;
    }

    int ReadLines(int& lines) override {
        int bits = 0;
        if (ioctl(fd_, TIOCMGET, &bits) != 0) return -errno;
        lines = ((bits & TIOCM_CTS) ? kLineCts : 0) | ((bits & TIOCM_DSR) ? kLineDsr : 0) |
                ((bits & TIOCM_RNG) ? kLineRing : 0) | ((bits & TIOCM_CD) ? kLineRlsd : 0);
        return 0;
    }

private:
    int fd_;
};

}  // namespace

namespace {
template <size_t N>
uint32_t Moved(const CounterBit (&bits)[N], const LineCounters& a, const LineCounters& b) {
    uint32_t moved = 0;
    for (const CounterBit& c : bits)
        if (a.*c.count != b.*c.count) moved |= c.bit;
    return moved;
}
}  // namespace

uint32_t ModemEvents(const LineCounters& a, const LineCounters& b) { return Moved(kModemCounters, a, b); }

uint32_t LineErrors(const LineCounters& a, const LineCounters& b) { return Moved(kErrorCounters, a, b); }

std::shared_ptr<ModemIo> MakeTtyModemIo(int fd) { return std::make_shared<TtyModemIo>(fd); }

ModemWatcher::ModemWatcher(std::shared_ptr<ModemIo> io, uint32_t mask, std::function<void()> notify)
    : io_(std::move(io)), mask_(mask & (EV_CTS | EV_DSR | EV_RING | EV_RLSD)), notify_(std::move(notify)) {
    if (mask_ == 0) return;
    // Which way this driver can be watched, decided before any thread runs.
    LineCounters counters;
    int lines = 0;
    if (io_->ReadCounters(counters) == 0) {
        mode_ = Waiting;
    } else if (io_->ReadLines(lines) == 0) {
        mode_ = Polling;
    } else {
        return;  // no modem lines to watch
    }
    InstallWakeHandler();
    thread_ = std::thread([this, counters, lines] { Run(counters, lines); });
}

ModemWatcher::~ModemWatcher() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    // The signal may come just before the thread enters the ioctl: repeat it
    // until the thread has left.
    std::unique_lock<std::mutex> lock(mutex_);
    while (!exited_) {
        pthread_kill(thread_.native_handle(), WakeSignal());
        cv_.wait_for(lock, std::chrono::milliseconds(5));
    }
    lock.unlock();
    thread_.join();
}

void ModemWatcher::Run(LineCounters counters, int lines) {
    // Inherited from whichever thread opened the port: the wake signal must
    // reach this one.
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, WakeSignal());
    pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
    if (mode_ == Waiting) RunWaiting(counters);
    if (mode_ == Polling) {
        if (io_->ReadLines(lines) == 0) {
            RunPolling(lines);
        } else {
            mode_ = Off;
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    exited_ = true;
    cv_.notify_all();
}

void ModemWatcher::RunWaiting(LineCounters last) {
    bool waited = false;
    int idleWakes = 0;
    while (!stop_) {
        LineCounters now;
        if (io_->ReadCounters(now) != 0) {
            mode_ = Off;
            return;
        }
        // Also what changed while no wait was in progress.
        if (const uint32_t bits = ModemEvents(last, now); bits != 0) {
            last = now;
            idleWakes = 0;
            Note(bits);
            continue;
        }
        const int rc = io_->WaitForChange();
        if (rc == 0) {
            waited = true;
            // A driver that returns at once without a change would have us spin.
            if (++idleWakes > 100) {
                mode_ = Polling;
                return;
            }
            continue;
        }
        if (rc == -EINTR) continue;
        // Refused at the first wait: poll instead. Later (-EIO): hung up.
        mode_ = !waited && rc != -EIO ? Polling : Off;
        return;
    }
}

void ModemWatcher::RunPolling(int last) {
    while (!PauseUntilStopped(kPollMs)) {
        int now = 0;
        if (io_->ReadLines(now) != 0) {
            mode_ = Off;
            return;
        }
        const int moved = now ^ last;
        last = now;
        Note(((moved & kLineCts) ? EV_CTS : 0) | ((moved & kLineDsr) ? EV_DSR : 0) |
             ((moved & kLineRing) ? EV_RING : 0) | ((moved & kLineRlsd) ? EV_RLSD : 0));
    }
}

void ModemWatcher::Note(uint32_t bits) {
    bits &= mask_;
    if (bits == 0) return;
    pending_.fetch_or(bits);
    if (notify_) notify_();
}

bool ModemWatcher::PauseUntilStopped(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
    return stop_;
}

}  // namespace comm::detail
