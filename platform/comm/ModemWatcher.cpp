#include "ModemWatcher.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "comm/EventMask.h"

namespace comm::detail {

namespace {

class TtyModemIo : public ModemIo {
public:
    explicit TtyModemIo(int fd) : fd_(fd) {}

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

uint32_t LevelEvents(int moved) {
    return ((moved & kLineCts) ? EV_CTS : 0) | ((moved & kLineDsr) ? EV_DSR : 0) | ((moved & kLineRing) ? EV_RING : 0) |
           ((moved & kLineRlsd) ? EV_RLSD : 0);
}

uint32_t LineErrors(const LineCounters& a, const LineCounters& b) { return Moved(kErrorCounters, a, b); }

std::shared_ptr<ModemIo> MakeTtyModemIo(int fd) { return std::make_shared<TtyModemIo>(fd); }

ModemWatcher::ModemWatcher(std::shared_ptr<ModemIo> io, uint32_t mask, std::function<void()> notify)
    : io_(std::move(io)), mask_(mask & (EV_CTS | EV_DSR | EV_RING | EV_RLSD)), notify_(std::move(notify)) {
    if (mask_ == 0) return;
    // Which way this driver can be watched, decided before any thread runs.
    LineCounters counters;
    int lines = 0;
    bool levels = false;
    if (io_->ReadCounters(counters) == 0) {
        mode_ = Counting;
        levels = io_->ReadLines(lines) == 0;
    } else if (io_->ReadLines(lines) == 0) {
        mode_ = Polling;
    } else {
        return;  // no modem lines to watch
    }
    thread_ = std::thread([this, counters, lines, levels] {
        if (mode_ == Counting) RunCounting(counters, levels ? &lines : nullptr);
        if (mode_ == Polling) RunPolling(lines);
    });
}

ModemWatcher::~ModemWatcher() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void ModemWatcher::RunCounting(LineCounters last, const int* levelsAtStart) {
    // The levels too, where the driver tells them: one that keeps counters
    // but does not count the modem lines in them still shows their changes.
    const bool levels = levelsAtStart != nullptr;
    int lastLines = levels ? *levelsAtStart : 0;
    // Lines whose change the levels showed before the counters did: a line
    // that moves between the two readings is in the levels now and in the
    // counters only at the next reading, which then owes no second event.
    uint32_t levelsAhead = 0;
    do {
        LineCounters now;
        if (io_->ReadCounters(now) != 0) {
            mode_ = Off;  // hung up
            return;
        }
        // Against the last reading, not against a wake-up: nothing that moved
        // between two readings is missed.
        uint32_t moved = 0;
        for (const CounterBit& c : kModemCounters) {
            int count = now.*c.count - last.*c.count;
            if (count > 0 && (levelsAhead & c.bit)) {
                --count;
                levelsAhead &= ~c.bit;
            }
            if (count != 0) moved |= c.bit;
        }
        last = now;
        if (int lines = 0; levels && io_->ReadLines(lines) == 0) {
            // The counters count a ring at its trailing edge: its level only
            // there too, so that one ring is one event.
            const uint32_t levelMoved = LevelEvents((lastLines ^ lines) & ~(lines & kLineRing));
            levelsAhead |= levelMoved & ~moved;
            moved |= levelMoved;
            lastLines = lines;
        }
        Note(moved);
    } while (!PauseUntilStopped(kPollMs));
}

void ModemWatcher::RunPolling(int last) {
    while (!PauseUntilStopped(kPollMs)) {
        int now = 0;
        if (io_->ReadLines(now) != 0) {
            mode_ = Off;
            return;
        }
        Note(LevelEvents(now ^ last));
        last = now;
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
