/*
 * Plays a serial line in memory, with all state under one mutex and one condition variable,
 * changed_. The test's calls alter the receive queue, the line counters or the flags and then
 * signal changed_, on which ReadByte() and the waiters sleep. The queue holds bytes in the form a
 * tty would queue them, marks included, and PopReceived() undoes the marking when they are read.
 * Waiters do not consume events from the device: each compares the device's running counts with
 * its own copies.
 */
#include "comm/FakeDevice.h"

#include <cerrno>

#include "ParityMarks.h"
#include "TermiosFrame.h"
#include "rtl/Rtl.h"

namespace comm {

using Clock = std::chrono::steady_clock;

// Holds a shared pointer, so the device outlives its waiters, and locks the device's own mutex
// rather than one of its own.
class FakeWaiter : public EventWaiter {
public:
    FakeWaiter(std::shared_ptr<FakeDevice> device, uint32_t mask) : device_(std::move(device)), mask_(mask) {
        std::lock_guard<std::mutex> lock(device_->mutex_);
        seenRx_ = device_->rxEvents_;
        // As an edge-triggered wait: bytes already waiting count as one event.
        if (!device_->rx_.empty() && seenRx_ > 0) --seenRx_;
        // Errors, modem changes and writes from before the waiter existed are thereby not
        // reported.
        counters_ = device_->counters_;
        seenWrites_ = device_->writes_;
    }

    // Stop is tested before loss, so a woken waiter returns Stopped even when the device has gone.
    // A change that comes too late for this wait is not lost: the copies have not moved, so the
    // next call finds it.
    Result Wait(int timeoutMs, uint32_t& occurred, uint32_t& errors) override {
        occurred = 0;
        errors = 0;
        std::unique_lock<std::mutex> lock(device_->mutex_);
        // Fixed once before the loop, so wake-ups that bring no event of the mask do not lengthen
        // the wait.
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (stop_) return Stopped;
            if (device_->gone_) return Gone;
            uint32_t bits = 0;
            // Several feeds between two waits give one event: with seenRx_ at 3 and rxEvents_ at
            // 5, one EV_RXCHAR is raised and seenRx_ becomes 5.
            if (device_->rxEvents_ != seenRx_) {
                seenRx_ = device_->rxEvents_;
                bits |= EV_RXCHAR;
            }
            if (device_->counters_ != counters_) {
                const uint32_t lineErrors = detail::LineErrors(counters_, device_->counters_);
                bits |= detail::ModemEvents(counters_, device_->counters_);
                // Breaks and other errors have separate event bits: a break and a framing error
                // found together raise both EV_BREAK and EV_ERR.
                if (lineErrors & CE_BREAK) bits |= EV_BREAK;
                if (lineErrors & ~CE_BREAK) bits |= EV_ERR;
                errors = lineErrors;
                counters_ = device_->counters_;
            }
            // While output is held, seenWrites_ stays behind, so the event is still due when the
            // queue is emptied later.
            if (device_->writes_ != seenWrites_ && device_->outQueued_ == 0) {
                seenWrites_ = device_->writes_;
                bits |= EV_TXEMPTY;
            }
            if (bits & mask_) {
                occurred = bits & mask_;
                return Event;
            }
            if (device_->changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
                if (stop_) return Stopped;
                return Timeout;
            }
        }
    }

    // Nothing resets stop_, which makes the wake-up sticky. All sleepers are notified because
    // readers and other waiters share changed_, and waking a single one could miss this waiter.
    void Wake() override {
        std::lock_guard<std::mutex> lock(device_->mutex_);
        stop_ = true;
        device_->changed_.notify_all();
    }

private:
    std::shared_ptr<FakeDevice> device_;
    uint32_t mask_;
    uint64_t seenRx_ = 0;
    uint64_t seenWrites_ = 0;
    detail::LineCounters counters_;
    bool stop_ = false;  // under the device's mutex
};

FakeDevice::FakeDevice() = default;
FakeDevice::~FakeDevice() = default;

void FakeDevice::Record(FakeRecord::Kind kind, bool on, uint8_t byte) {
    FakeRecord r;
    r.kind = kind;
    r.on = on;
    r.byte = byte;
    r.time = Clock::now();
    r.tick = rtl::GetTickCount();
    log_.push_back(r);
}

void FakeDevice::Queue(uint8_t b) {
    // Under PARMRK a 0xFF starts a mark, so a real 0xFF is queued twice to tell the two apart.
    if (b == 0xFF && (inputFlags_ & PARMRK)) rx_.push_back(b);
    rx_.push_back(b);
}

void FakeDevice::Feed(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint8_t b : bytes) Queue(b);
    // Counts calls, not bytes: ten bytes in one vector are one event.
    ++rxEvents_;
    changed_.notify_all();
}

void FakeDevice::FeedWithError(uint8_t b, uint32_t error) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The conditional yields the counter itself, so the increment acts on the chosen member.
    ++(error & CE_FRAME ? counters_.frame : counters_.parity);
    // What the line discipline does with a byte that the driver flags.
    if (!(inputFlags_ & INPCK)) {
        rx_.push_back(b);
    } else if (inputFlags_ & PARMRK) {
        // The mark for a bad byte: 0x41 is queued as FF 00 41.
        rx_.insert(rx_.end(), {0xFF, 0x00, b});
    } else if (!(inputFlags_ & IGNPAR)) {
        // With IGNPAR set the byte is dropped instead, yet the event below still counts.
        rx_.push_back(0x00);
    }
    ++rxEvents_;
    changed_.notify_all();
}

bool FakeDevice::PopReceived(uint8_t& b) {
    while (!rx_.empty()) {
        b = rx_.front();
        rx_.pop_front();
        // Only a 0xFF on a marking line needs decoding; other bytes go out as they are.
        if (b != 0xFF || !(inputFlags_ & PARMRK)) return true;
        uint8_t mark[3] = {b};
        int len = 1;
        // Gathers up to three bytes, as long as the mark is unfinished and the queue has more.
        while (len < 3 && detail::UnfinishedMark(mark, len) < len && !rx_.empty()) {
            mark[len++] = rx_.front();
            rx_.pop_front();
        }
        const int got = detail::TakeOutMarks(mark, len);
        // The gathered bytes stood for no data, so the search goes on with the next one.
        if (got == 0) continue;
        // Only one byte can be returned, so the second goes back to the front, which keeps the
        // order of arrival.
        if (got == 2) rx_.push_front(mark[1]);
        b = mark[0];
        return true;
    }
    return false;
}

void FakeDevice::SetOnWrite(std::function<void(uint8_t)> onWrite) {
    std::lock_guard<std::mutex> lock(mutex_);
    onWrite_ = std::move(onWrite);
}

void FakeDevice::SetModemLineError(int err) {
    std::lock_guard<std::mutex> lock(mutex_);
    modemError_ = err;
}

void FakeDevice::SetConfigureError(int err) {
    std::lock_guard<std::mutex> lock(mutex_);
    configureError_ = err;
}

void FakeDevice::Vanish() {
    std::lock_guard<std::mutex> lock(mutex_);
    gone_ = true;
    // Wakes sleeping reads and waits, which would otherwise notice the loss only at their
    // time-outs.
    changed_.notify_all();
}

void FakeDevice::InjectModemChange(uint32_t events) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Each table entry pairs an event bit with a pointer to its counter, so EV_CTS | EV_RING moves
    // two counters, and bits without an entry do nothing.
    for (const detail::CounterBit& c : detail::kModemCounters)
        if (events & c.bit) ++(counters_.*c.count);
    changed_.notify_all();
}

void FakeDevice::InjectBreak() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counters_.brk;
    changed_.notify_all();
}

void FakeDevice::InjectLineErrors(uint32_t errors) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const detail::CounterBit& c : detail::kErrorCounters)
        if (c.bit != CE_BREAK && (errors & c.bit)) ++(counters_.*c.count);  // a break has InjectBreak
    changed_.notify_all();
}

void FakeDevice::HoldOutput(bool hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    holdOutput_ = hold;
    // Ending the hold also empties the queue, which lets a waiter report the EV_TXEMPTY that was
    // due.
    if (!hold) outQueued_ = 0;
    changed_.notify_all();
}

void FakeDevice::DrainOutput() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The hold itself stays in force, so later writes queue up again.
    outQueued_ = 0;
    changed_.notify_all();
}

// Returns a copy, which the test can walk through while other threads go on recording.
std::vector<FakeRecord> FakeDevice::Log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

std::vector<uint8_t> FakeDevice::Written() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
}

void FakeDevice::ClearLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
    written_.clear();
}

bool FakeDevice::Dtr() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dtr_;
}

bool FakeDevice::Rts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rts_;
}

bool FakeDevice::IsOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

int FakeDevice::OpenCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return openCount_;
}

LineSettings FakeDevice::Settings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
}

// Counts queued bytes with their marks: on a marking line a fed 0xFF counts as 2.
size_t FakeDevice::Pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rx_.size();
}

int FakeDevice::ReadTimeoutMs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return readTimeoutMs_;
}

// Only the open state changes here: queued bytes, settings, line levels and the log carry over
// from the previous opening.
int FakeDevice::Reopen() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (gone_) return -ENODEV;
    if (open_) return -EBUSY;  // held exclusively, as a tty
    open_ = true;
    ++openCount_;
    Record(FakeRecord::Open);
    return 0;
}

int FakeDevice::Configure(const LineSettings& settings) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return -EBADF;
    if (gone_) return -EIO;
    // The test gives a positive errno, negated here to follow the layer's result rule. The earlier
    // settings stay in place on failure.
    if (configureError_ != 0) return -configureError_;
    settings_ = settings;
    termios t{};
    detail::BuildTermios(settings, t);
    // Kept because these flags decide how later bytes are queued and decoded.
    inputFlags_ = t.c_iflag;
    Record(FakeRecord::Configure);
    return 0;
}

int FakeDevice::SetTimeouts(int, int readMultiplier, int readConstant, int writeMultiplier, int writeConstant) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return -EBADF;
    // The total for one byte: a multiplier of 2 and a constant of 10 give 12 ms.
    readTimeoutMs_ = readMultiplier + readConstant;
    writeTimeoutMs_ = writeMultiplier + writeConstant;
    return 0;
}

int FakeDevice::SetBufferSizes(int32_t rx, int32_t tx) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return -EBADF;
    return rx < 0 || tx < 0 ? -EINVAL : 0;
}

int FakeDevice::ReadByte(uint8_t& b) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!open_) return -EBADF;
    // Lets the loop tell a purge during this read, which cancels it, from earlier ones, which do
    // not matter.
    const uint64_t purgesAtStart = purges_;
    const auto deadline = Clock::now() + std::chrono::milliseconds(readTimeoutMs_);
    for (;;) {
        if (gone_) return -EIO;
        if (purges_ != purgesAtStart) return 0;  // cancelled
        if (PopReceived(b)) return 1;
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            // A byte may arrive just as the time runs out; another round takes it instead of
            // reporting nothing.
            if (!rx_.empty() && !gone_ && purges_ == purgesAtStart) continue;
            return 0;
        }
    }
}

int FakeDevice::WriteByte(uint8_t b) {
    std::function<void(uint8_t)> onWrite;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_) return -EBADF;
        if (gone_) return -EIO;
        written_.push_back(b);
        Record(FakeRecord::Write, false, b);
        ++writes_;
        // Without a hold the byte counts as sent at once, and outQueued_ does not grow.
        if (holdOutput_) ++outQueued_;
        changed_.notify_all();
        onWrite = onWrite_;
    }
    // Runs on a copy after the lock is released: the callback may call Feed(), which takes the
    // same non-recursive mutex and would deadlock.
    if (onWrite) onWrite(b);
    return 1;
}

int FakeDevice::SetModemLine(ModemLine line, bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return -EBADF;
    if (gone_) return -EIO;
    // Fails before the level or the log changes, so Dtr() and Rts() keep showing the last level
    // that was set.
    if (modemError_ != 0) return -modemError_;
    if (line == ModemLine::Dtr) {
        dtr_ = on;
        Record(FakeRecord::Dtr, on);
    } else {
        rts_ = on;
        Record(FakeRecord::Rts, on);
    }
    return 0;
}

int FakeDevice::SetBreak(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return -EBADF;
    if (gone_) return -EIO;
    Record(FakeRecord::Break, on);
    return 0;
}

int FakeDevice::SetOutputFlow(bool) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return -EBADF;
    return gone_ ? -EIO : 0;
}

// Can return fewer bytes than Waiting() counted, since marks are taken out here.
int FakeDevice::ReadAvailable(uint8_t* buf, int max) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return -EBADF;
    if (gone_) return -EIO;
    int n = 0;
    while (n < max && PopReceived(buf[n])) ++n;
    return n;
}

int FakeDevice::ClearErrors(uint32_t& errors) {
    errors = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return -EBADF;
    // Reports what was counted since the previous call, so a second call with no new errors gives
    // 0. Waiters keep their own copies, so clearing here takes no event from them.
    errors = detail::LineErrors(clearedCounters_, counters_);
    clearedCounters_ = counters_;
    return static_cast<int>(rx_.size());
}

int FakeDevice::Waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return -EBADF;
    return static_cast<int>(rx_.size());
}

void FakeDevice::PurgeReceive() {
    std::lock_guard<std::mutex> lock(mutex_);
    rx_.clear();
    // The moved count makes a read in progress return 0, even if new bytes are fed before its
    // thread wakes.
    ++purges_;
    Record(FakeRecord::Purge);
    changed_.notify_all();
}

std::unique_ptr<EventWaiter> FakeDevice::CreateWaiter(uint32_t eventMask) {
    // shared_from_this() requires that a shared_ptr already owns the device.
    return std::make_unique<FakeWaiter>(shared_from_this(), eventMask);
}

void FakeDevice::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A repeated close does nothing, so the log gets one Close record for each opening.
    if (!open_) return;
    open_ = false;
    Record(FakeRecord::Close);
    changed_.notify_all();
}

void UseFakeDeviceForTesting(std::shared_ptr<FakeDevice> device) {
    // The hook's copy of the pointer keeps the device alive while the hook is set. The port name
    // is ignored, and a failed Reopen(), such as -EBUSY, goes to the caller with `out` untouched.
    SetOpenHookForTesting([device](const std::string&, std::shared_ptr<Device>& out) {
        const int err = device->Reopen();
        if (err == 0) out = device;
        return err;
    });
}

}  // namespace comm
