// Internal: the driver's line counters, and the watcher that turns modem-line
// changes (CTS, DSR, RING, RLSD) into events for one event thread.
//
// The watcher reads the TIOCGICOUNT counters every kPollMs and compares each
// reading with the last one, so that it knows which line moved and misses no
// change, however short. It blocks in no ioctl: TIOCMIWAIT could be ended only
// by a signal, and a process-wide signal would belong to the component rather
// than to its host, whose own handling of it (SA_RESTART, SIG_IGN) would then
// keep a Close from returning. The levels (TIOCMGET) are compared too, for
// drivers that keep counters without counting the modem lines; a change that
// the levels show first is not reported again when the counters show it at the
// next reading: one change, one event. Where a driver has no counters it polls
// the levels alone at the same period; where it has neither (a pty: -ENOTTY)
// no thread is started at all. It runs only while an event thread asks for
// modem events. The ioctls go through ModemIo, so tests can put a device of
// their own behind it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "comm/EventMask.h"

namespace comm::detail {

// ModemIo follows the comm layer's result rule: 0, or -errno on failure.

// The subset of serial_icounter_struct that the events need.
struct LineCounters {
    int cts = 0, dsr = 0, rng = 0, dcd = 0;
    int frame = 0, overrun = 0, parity = 0, brk = 0, bufOverrun = 0;
    bool operator==(const LineCounters&) const = default;
};

// Which counter stands for which bit: the modem lines' event bits, and the
// error bits (the driver's buffer overrun is the receive queue's, not the UART's).
struct CounterBit {
    uint32_t bit;
    int LineCounters::*count;
};
inline constexpr CounterBit kModemCounters[] = {{EV_CTS, &LineCounters::cts},
                                                {EV_DSR, &LineCounters::dsr},
                                                {EV_RING, &LineCounters::rng},
                                                {EV_RLSD, &LineCounters::dcd}};
inline constexpr CounterBit kErrorCounters[] = {{CE_FRAME, &LineCounters::frame},
                                                {CE_OVERRUN, &LineCounters::overrun},
                                                {CE_RXPARITY, &LineCounters::parity},
                                                {CE_RXOVER, &LineCounters::bufOverrun},
                                                {CE_BREAK, &LineCounters::brk}};

// Modem-line event bits (EV_CTS, EV_DSR, EV_RING, EV_RLSD) of the counters
// that moved between `before` and `after`.
uint32_t ModemEvents(const LineCounters& before, const LineCounters& after);
// Error bits (CE_FRAME, CE_RXPARITY, CE_OVERRUN, CE_RXOVER, CE_BREAK) of
// the counters that moved.
uint32_t LineErrors(const LineCounters& before, const LineCounters& after);

// Line bits of ModemIo::ReadLines.
constexpr int kLineCts = 1, kLineDsr = 2, kLineRing = 4, kLineRlsd = 8;
// Modem-line event bits of the kLine bits that changed.
uint32_t LevelEvents(int moved);

class ModemIo {
public:
    virtual ~ModemIo() = default;
    virtual int ReadCounters(LineCounters& c) = 0;
    // The lines' present levels as kLine bits.
    virtual int ReadLines(int& lines) = 0;
};

// TIOCGICOUNT and TIOCMGET on a tty descriptor (not owned).
std::shared_ptr<ModemIo> MakeTtyModemIo(int fd);

class ModemWatcher {
public:
    // Counting: the driver's counters; Polling: the lines' levels.
    enum Mode { Counting, Polling, Off };
    static constexpr int kPollMs = 10;

    // Watches the modem bits of `mask`; `notify` runs in the watcher's thread
    // after new bits were noted (it should only wake the event thread).
    ModemWatcher(std::shared_ptr<ModemIo> io, uint32_t mask, std::function<void()> notify);
    // Stops the thread within one ioctl's time; no signal involved.
    ~ModemWatcher();
    ModemWatcher(const ModemWatcher&) = delete;
    ModemWatcher& operator=(const ModemWatcher&) = delete;

    // The event bits noted since the last call.
    uint32_t Take() { return pending_.exchange(0); }
    Mode CurrentMode() const { return mode_.load(); }

private:
    void RunCounting(LineCounters last, const int* levelsAtStart);  // levels: none where the driver has none
    void RunPolling(int last);
    void Note(uint32_t bits);
    bool PauseUntilStopped(int ms);  // true when stopped

    std::shared_ptr<ModemIo> io_;
    uint32_t mask_;
    std::function<void()> notify_;
    std::atomic<uint32_t> pending_{0};
    std::atomic<Mode> mode_{Off};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
    std::thread thread_;
};

}  // namespace comm::detail
