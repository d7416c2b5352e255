// An in-memory serial device for tests: records every modem-line change and
// byte written with its time, and delivers bytes that the test feeds to it.
// Thread-safe: the event thread and the test may use it at the same time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "comm/Comm.h"
#include "comm/ModemWatcher.h"

namespace comm {

struct FakeRecord {
    enum Kind { Open, Close, Configure, Dtr, Rts, Write, Purge, Break };
    Kind kind;
    bool on = false;  // Dtr, Rts, Break: the level set
    uint8_t byte = 0;  // Write
    std::chrono::steady_clock::time_point time;
    uint32_t tick = 0;  // rtl::GetTickCount() at that moment
};

class FakeDevice : public Device, public std::enable_shared_from_this<FakeDevice> {
public:
    FakeDevice();
    ~FakeDevice() override;

    // --- the test's side ---
    // Bytes for ReadByte; each call is one received-character event.
    void Feed(const std::vector<uint8_t>& bytes);
    void Feed(uint8_t b) { Feed(std::vector<uint8_t>{b}); }
    // A byte received with a line error (CE_FRAME, else a parity error): counted,
    // and queued as a tty's line discipline queues it under the input flags
    // that the tty layer sets for the configured settings (as received, a
    // null in its place, or marked); one received-character event.
    void FeedWithError(uint8_t b, uint32_t error);
    // Called with each byte written, in the writing thread, outside the lock:
    // may Feed a reply.
    void SetOnWrite(std::function<void(uint8_t)> onWrite);
    // Modem-line calls fail with -err (err ENOTTY as on a pty; 0 = they work).
    void SetModemLineError(int err);
    // Configure fails with -err (0 = it works).
    void SetConfigureError(int err);
    // The device goes away: reads, writes and waits fail at once.
    void Vanish();
    // The driver's counters move: each of EV_CTS, EV_DSR, EV_RING, EV_RLSD in
    // `events` changes that line once.
    void InjectModemChange(uint32_t events);
    // A break was received (counters only: no byte is fed).
    void InjectBreak();
    // Line errors, as CE_FRAME, CE_RXPARITY, CE_OVERRUN, CE_RXOVER bits.
    void InjectLineErrors(uint32_t errors);
    // While held, written bytes stay in the output queue until DrainOutput.
    void HoldOutput(bool hold);
    void DrainOutput();

    std::vector<FakeRecord> Log() const;
    std::vector<uint8_t> Written() const;
    void ClearLog();
    bool Dtr() const;
    bool Rts() const;
    bool IsOpen() const;
    int OpenCount() const;
    LineSettings Settings() const;
    size_t Pending() const;  // bytes fed and not yet read or purged
    int ReadTimeoutMs() const;

    // --- the component's side (Device) ---
    // Marks the device open again (0, -EBUSY while open, -ENODEV once
    // gone); called by the open hook.
    int Reopen();
    int Configure(const LineSettings& settings) override;
    int SetTimeouts(int readIntervalMs, int readMultiplier, int readConstant, int writeMultiplier,
                    int writeConstant) override;
    int SetBufferSizes(int32_t rx, int32_t tx) override;
    int ReadByte(uint8_t& b) override;
    int WriteByte(uint8_t b) override;
    int SetModemLine(ModemLine line, bool on) override;
    int SetBreak(bool on) override;
    int SetOutputFlow(bool on) override;
    int ReadAvailable(uint8_t* buf, int max) override;
    int ClearErrors(uint32_t& errors) override;
    int Waiting() override;
    void PurgeReceive() override;
    std::unique_ptr<EventWaiter> CreateWaiter(uint32_t eventMask) override;
    void Close() override;

private:
    friend class FakeWaiter;
    void Record(FakeRecord::Kind kind, bool on = false, uint8_t byte = 0);  // lock held
    void Queue(uint8_t b);  // lock held: one byte as received, doubled where the line marks
    bool PopReceived(uint8_t& b);  // lock held: the next byte received, its mark taken out

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<uint8_t> rx_;
    std::vector<FakeRecord> log_;
    std::vector<uint8_t> written_;
    std::function<void(uint8_t)> onWrite_;
    LineSettings settings_;
    uint32_t inputFlags_ = 0;  // the termios input flags of settings_
    detail::LineCounters counters_;
    detail::LineCounters clearedCounters_;  // as the last ClearErrors saw them
    uint64_t writes_ = 0;
    size_t outQueued_ = 0;
    bool holdOutput_ = false;
    uint64_t rxEvents_ = 0;  // one per Feed
    uint64_t purges_ = 0;
    int modemError_ = 0;
    int configureError_ = 0;
    int readTimeoutMs_ = 12;
    int writeTimeoutMs_ = 12;
    int openCount_ = 0;
    bool open_ = false;
    bool gone_ = false;
    bool dtr_ = false;
    bool rts_ = false;
};

// Every OpenPort returns `device` (reopened) until ClearOpenHookForTesting.
void UseFakeDeviceForTesting(std::shared_ptr<FakeDevice> device);

}  // namespace comm
