// A tty as the component's device.
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cerrno>
#include <chrono>

#include "comm/Comm.h"
#include "ModemWatcher.h"
#include "ParityMarks.h"
#include "TermiosFrame.h"

namespace comm::detail {

namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return static_cast<int>(left);
}

// Drains an eventfd; returns whether it was signalled.
bool DrainEventFd(int fd) {
    uint64_t value = 0;
    return read(fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

void SignalEventFd(int fd) {
    const uint64_t one = 1;
    // A full counter is still signalled; nothing to do on failure.
    [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
}

class TtyDevice : public Device, public std::enable_shared_from_this<TtyDevice> {
public:
    TtyDevice(int fd, int cancelFd, int notifyFd) : fd_(fd), cancelFd_(cancelFd), notifyFd_(notifyFd) {
        ReadCounters(nullptr);
    }
    ~TtyDevice() override { Close(); }

    int Configure(const LineSettings& s) override {
        if (fd_ < 0) return -EBADF;
        const auto io = MakeTtyLineIo(fd_);
        const int result = ApplyLineSettings(*io, s);
        // Reading takes the marks out as long as the line makes them.
        if (LineRecord now; io->Read(now) == 0) marks_.store((now.iflag & PARMRK) != 0);
        return result;
    }

    int SetTimeouts(int, int readMultiplier, int readConstant, int writeMultiplier, int writeConstant) override {
        if (fd_ < 0) return -EBADF;
        readTotalMs_.store(readMultiplier + readConstant);
        writeTotalMs_.store(writeMultiplier + writeConstant);
        return 0;
    }

    int SetBufferSizes(int32_t rx, int32_t tx) override {
        if (fd_ < 0) return -EBADF;
        return rx < 0 || tx < 0 ? -EINVAL : 0;
    }

    int ReadByte(uint8_t& b) override {
        if (fd_ < 0) return -EBADF;
        DrainEventFd(cancelFd_);  // a purge before this read cancels nothing
        reading_.store(true);
        struct Guard {
            std::atomic<bool>& flag;
            ~Guard() { flag.store(false); }
        } guard{reading_};
        if (const int held = held_.exchange(-1); held >= 0) return b = static_cast<uint8_t>(held), 1;
        const auto deadline = Clock::now() + std::chrono::milliseconds(readTotalMs_.load());
        for (;;) {
            const ssize_t n = read(fd_, &b, 1);
            if (n == 1) {
                Taken();
                if (!marks_.load() || b != 0xFF) return 1;
                uint8_t mark[3] = {b};
                const int len = ReadRestOfMark(mark, 1, deadline);
                if (len < 0) return len;
                const int got = TakeOutMarks(mark, len);
                if (got == 0) continue;  // the marked byte was purged
                if (got == 2) held_.store(mark[1]);
                return b = mark[0], 1;
            }
            if (n == 0) return -EIO;  // non-blocking tty: end of file means hang-up
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return -errno;
            const int left = MsLeft(deadline);
            if (left == 0) return 0;
            pollfd fds[2] = {{fd_, POLLIN, 0}, {cancelFd_, POLLIN, 0}};
            const int r = poll(fds, 2, left);
            if (r < 0 && errno != EINTR) return -errno;
            if (r > 0 && (fds[1].revents & POLLIN)) {
                DrainEventFd(cancelFd_);
                return 0;
            }
            if (r > 0 && (fds[0].revents & (POLLERR | POLLNVAL))) return -EIO;
            if (r > 0 && (fds[0].revents & POLLHUP) && !(fds[0].revents & POLLIN)) return -EIO;
        }
    }

    int ReadAvailable(uint8_t* buf, int max) override {
        if (fd_ < 0) return -EBADF;
        if (max <= 0) return 0;
        int first = 0;
        if (const int held = held_.exchange(-1); held >= 0) {
            buf[first++] = static_cast<uint8_t>(held);
            if (first == max) return first;
        }
        for (;;) {
            const ssize_t n = read(fd_, buf + first, static_cast<size_t>(max - first));
            if (n > 0) {
                Taken(static_cast<int>(n));
                if (!marks_.load()) return first + static_cast<int>(n);
                return first + TakeOutMarksRead(buf + first, static_cast<int>(n));
            }
            if (n == 0) return first > 0 ? first : -EIO;  // non-blocking tty: end of file means hang-up
            if (errno == EINTR) continue;
            return errno == EAGAIN ? first : first > 0 ? first : -errno;
        }
    }

    int PollFd() const override { return fd_; }

    int WriteByte(uint8_t b) override {
        if (fd_ < 0) return -EBADF;
        const auto deadline = Clock::now() + std::chrono::milliseconds(writeTotalMs_.load());
        for (;;) {
            const ssize_t n = write(fd_, &b, 1);
            if (n == 1) return Wrote(), 1;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) return -errno;
            const int left = MsLeft(deadline);
            if (left == 0) return 0;
            pollfd fd{fd_, POLLOUT, 0};
            const int r = poll(&fd, 1, left);
            if (r < 0 && errno != EINTR) return -errno;
            if (r > 0 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL))) return -EIO;
        }
    }

    int SetModemLine(ModemLine line, bool on) override {
        if (fd_ < 0) return -EBADF;
        int bits = line == ModemLine::Dtr ? TIOCM_DTR : TIOCM_RTS;
        return ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) == 0 ? 0 : -errno;
    }

    int SetBreak(bool on) override {
        if (fd_ < 0) return -EBADF;
        return ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) == 0 ? 0 : -errno;
    }

    int SetOutputFlow(bool on) override {
        if (fd_ < 0) return -EBADF;
        return tcflow(fd_, on ? TCOON : TCOOFF) == 0 ? 0 : -errno;
    }

    int ClearErrors(uint32_t& errors) override {
        errors = 0;
        if (fd_ < 0) return -EBADF;
        ReadCounters(&errors);
        int waiting = 0;
        if (ioctl(fd_, FIONREAD, &waiting) != 0) return -errno;
        return waiting + (held_.load() >= 0 ? 1 : 0);
    }

    int Waiting() override {
        if (fd_ < 0) return -EBADF;
        int waiting = 0;
        if (ioctl(fd_, FIONREAD, &waiting) != 0) return -errno;
        return waiting + (held_.load() >= 0 ? 1 : 0);
    }

    void PurgeReceive() override {
        if (fd_ < 0) return;
        tcflush(fd_, TCIFLUSH);
        held_.store(-1);
        ++purges_;
        if (reading_.load()) SignalEventFd(cancelFd_);
    }

    std::unique_ptr<EventWaiter> CreateWaiter(uint32_t eventMask) override;

    void Close() override {
        if (fd_ < 0) return;
        // The exclusive flag belongs to the tty and outlives this descriptor.
        ioctl(fd_, TIOCNXCL);
        flock(fd_, LOCK_UN);
        close(fd_);
        close(cancelFd_);
        close(notifyFd_);
        fd_ = -1;
        cancelFd_ = -1;
        notifyFd_ = -1;
    }

    // --- for the waiter of the current event thread ---
    int Fd() const { return fd_; }
    int NotifyFd() const { return notifyFd_; }
    // The next read (EV_RXCHAR) or write (EV_TXEMPTY) signals NotifyFd once.
    void Arm(uint32_t mask) {
        if (mask & EV_RXCHAR) rxArmed_.store(true);
        if (mask & EV_TXEMPTY) txArmed_.store(true);
    }
    // Every byte that has arrived: taken by reads plus waiting.
    uint64_t Arrived() const {
        const uint64_t taken = taken_.load();
        int waiting = 0;
        if (ioctl(fd_, FIONREAD, &waiting) != 0 || waiting < 0) waiting = 0;
        return taken + static_cast<uint64_t>(waiting);
    }
    uint64_t Purges() const { return purges_.load(); }
    uint64_t Written() const { return written_.load(); }
    // The output has gone out: nothing queued, and the transmitter empty where
    // the driver tells (TIOCSERGETLSR).
    bool OutputDrained() const {
        int queued = 0;
        if (ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0) return false;
        unsigned int lsr = 0;
        if (ioctl(fd_, TIOCSERGETLSR, &lsr) == 0) return (lsr & TIOCSER_TEMT) != 0;
        return true;
    }

private:
    // Reads the rest of the mark that mark[0..len) begins, each byte as soon
    // as it is there (a mark is queued whole), until `deadline` at most: the
    // raw length, or -errno.
    int ReadRestOfMark(uint8_t (&mark)[3], int len, Clock::time_point deadline) {
        while (len < 3 && UnfinishedMark(mark, len) < len) {
            const ssize_t n = read(fd_, mark + len, 1);
            if (n == 1) {
                Taken();
                ++len;
                continue;
            }
            if (n == 0) return -EIO;
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return -errno;
            pollfd fd{fd_, POLLIN, 0};
            if (poll(&fd, 1, MsLeft(deadline)) <= 0) break;
        }
        return len;
    }

    // The bytes received in raw buf[0..n), a mark cut at the end completed;
    // never more than n.
    int TakeOutMarksRead(uint8_t* buf, int n) {
        const int cut = UnfinishedMark(buf, n);
        uint8_t mark[3] = {};
        int len = n - cut;
        std::copy(buf + cut, buf + n, mark);
        int out = TakeOutMarks(buf, cut);
        if (len == 0) return out;
        len = ReadRestOfMark(mark, len, Clock::now() + std::chrono::milliseconds(readTotalMs_.load()));
        if (len < 0) return out > 0 ? out : len;
        const int got = TakeOutMarks(mark, len);
        if (got >= 1) buf[out++] = mark[0];
        if (got == 2) held_.store(mark[1]);
        return out;
    }

    void Taken(int n = 1) {
        taken_ += n;
        if (rxArmed_.load(std::memory_order_relaxed) && rxArmed_.exchange(false)) SignalEventFd(notifyFd_);
    }
    void Wrote() {
        ++written_;
        if (txArmed_.load(std::memory_order_relaxed) && txArmed_.exchange(false)) SignalEventFd(notifyFd_);
    }

    // Line errors since the last reading, from the driver's counters (ptys and
    // some USB adapters have none: no errors then).
    void ReadCounters(uint32_t* errors) {
        LineCounters now;
        if (counterIo_->ReadCounters(now) != 0) return;
        std::lock_guard<std::mutex> lock(countersMutex_);
        if (errors != nullptr) *errors |= LineErrors(counters_, now);
        counters_ = now;
    }

    int fd_;
    int cancelFd_;
    int notifyFd_;
    std::shared_ptr<ModemIo> counterIo_ = MakeTtyModemIo(fd_);
    std::mutex countersMutex_;
    LineCounters counters_;  // as the last ClearErrors read them
    std::atomic<uint64_t> taken_{0}, written_{0}, purges_{0};
    std::atomic<bool> rxArmed_{false}, txArmed_{false};
    std::atomic<bool> reading_{false};
    std::atomic<bool> marks_{false};  // the line marks errored bytes (PARMRK)
    // A byte read with the one before it but not yet taken (an 0xFF that is
    // no mark: queued before the marking began), or -1.
    std::atomic<int> held_{-1};
    std::atomic<int> readTotalMs_{12};
    std::atomic<int> writeTotalMs_{12};
};

// Waits for one event thread. The device descriptor is watched edge-triggered,
// so bytes that wait unread do not keep waking it; what matters is counted at
// each wake-up: the bytes that arrived, the counters, the watcher's bits, the
// writes and whether they have drained.
class TtyWaiter : public EventWaiter {
public:
    // While writes wait to drain, their end is looked for this often; writes
    // closer together than this give one event.
    static constexpr int kTxPollMs = 2;

    TtyWaiter(std::shared_ptr<TtyDevice> device, uint32_t mask) : device_(std::move(device)), mask_(mask) {
        stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epollFd_ = epoll_create1(EPOLL_CLOEXEC);
        if (epollFd_ < 0 || stopFd_ < 0) return;
        Add(stopFd_, EPOLLIN);
        Add(device_->NotifyFd(), EPOLLIN);
        // Hang-ups and errors are reported whatever the mask. A break or an
        // errored byte arrives as a byte in raw mode: it wakes this wait too.
        Add(device_->Fd(),
            uint32_t{EPOLLET} | ((mask & (EV_RXCHAR | EV_RXFLAG | EV_BREAK | EV_ERR)) ? uint32_t{EPOLLIN} : 0u));
        seenArrived_ = device_->Arrived();
        seenPurges_ = device_->Purges();
        seenWritten_ = txNoticed_ = device_->Written();
        haveCounters_ = counterIo_->ReadCounters(counters_) == 0;
        if (mask & (EV_CTS | EV_DSR | EV_RING | EV_RLSD)) {
            const int notifyFd = device_->NotifyFd();
            watcher_ = std::make_unique<ModemWatcher>(MakeTtyModemIo(device_->Fd()), mask,
                                                      [notifyFd] { SignalEventFd(notifyFd); });
        }
    }
    ~TtyWaiter() override {
        watcher_.reset();
        if (epollFd_ >= 0) close(epollFd_);
        if (stopFd_ >= 0) close(stopFd_);
    }

    Result Wait(int timeoutMs, uint32_t& occurred, uint32_t& errors) override {
        occurred = 0;
        errors = 0;
        if (epollFd_ < 0 || stopFd_ < 0) return Gone;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (stop_.load()) return Stopped;
            // Armed before counting: a read or write after the count wakes the wait.
            device_->Arm(mask_);
            bool txPending = false;
            if (const uint32_t bits = Collect(errors, txPending); bits != 0) {
                occurred = bits;
                return Event;
            }
            int left = MsLeft(deadline);
            if (left == 0) return Timeout;
            if (txPending && left > kTxPollMs) left = kTxPollMs;
            epoll_event events[3];
            const int n = epoll_wait(epollFd_, events, 3, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                return Gone;
            }
            for (int i = 0; i < n; ++i) {
                if (events[i].data.fd == stopFd_) return Stopped;  // left signalled: sticky
                if (events[i].data.fd == device_->NotifyFd()) DrainEventFd(device_->NotifyFd());
                if (events[i].data.fd == device_->Fd() && (events[i].events & (EPOLLHUP | EPOLLERR))) return Gone;
            }
        }
    }

    void Wake() override {
        stop_.store(true);
        if (stopFd_ >= 0) SignalEventFd(stopFd_);
    }

    void Release() override { watcher_.reset(); }

private:
    void Add(int fd, uint32_t events) {
        epoll_event ev{};
        ev.events = events;
        ev.data.fd = fd;
        epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev);
    }

    uint32_t Collect(uint32_t& errors, bool& txPending) {
        uint32_t bits = 0;
        if (mask_ & EV_RXCHAR) {
            if (const uint64_t purges = device_->Purges(); purges != seenPurges_) {
                seenPurges_ = purges;
                seenArrived_ = device_->Arrived();
            }
            // A byte between a read and its count makes the sum dip for a
            // moment: only a rise is an arrival.
            if (const uint64_t arrived = device_->Arrived(); arrived > seenArrived_) {
                seenArrived_ = arrived;
                bits |= EV_RXCHAR;
            }
        }
        if (haveCounters_ && (mask_ & (EV_BREAK | EV_ERR))) {
            LineCounters now;
            if (counterIo_->ReadCounters(now) == 0) {
                const uint32_t lineErrors = LineErrors(counters_, now);
                if (lineErrors & CE_BREAK) bits |= EV_BREAK;
                if (lineErrors & ~CE_BREAK) bits |= EV_ERR;
                errors |= lineErrors;
                counters_ = now;
            }
        }
        if (watcher_) bits |= watcher_->Take();
        if (mask_ & EV_TXEMPTY) {
            const uint64_t written = device_->Written();
            if (written != seenWritten_) {
                if (written != txNoticed_) {
                    txNoticed_ = written;  // still writing: look again shortly
                    txPending = true;
                } else if (device_->OutputDrained()) {
                    seenWritten_ = written;
                    bits |= EV_TXEMPTY;
                } else {
                    txPending = true;
                }
            }
        }
        return bits & mask_;
    }

    std::shared_ptr<TtyDevice> device_;
    uint32_t mask_;
    int stopFd_ = -1;
    int epollFd_ = -1;
    std::atomic<bool> stop_{false};
    uint64_t seenArrived_ = 0, seenPurges_ = 0, seenWritten_ = 0, txNoticed_ = 0;
    std::shared_ptr<ModemIo> counterIo_ = MakeTtyModemIo(device_->Fd());
    bool haveCounters_ = false;
    LineCounters counters_;
    std::unique_ptr<ModemWatcher> watcher_;
};

std::unique_ptr<EventWaiter> TtyDevice::CreateWaiter(uint32_t eventMask) {
    return std::make_unique<TtyWaiter>(shared_from_this(), eventMask);
}

}  // namespace

int OpenTty(const std::string& path, std::shared_ptr<Device>& out) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno != 0 ? -errno : -EIO;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !isatty(fd)) {
        close(fd);
        return kNotCharDevice;
    }
    // flock first: TIOCEXCL does not keep out a privileged opener.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno == EWOULDBLOCK ? -EBUSY : -errno;
        close(fd);
        return err;
    }
    if (ioctl(fd, TIOCEXCL) != 0) {
        const int err = -errno;
        flock(fd, LOCK_UN);
        close(fd);
        return err;
    }
    // USB serial drivers otherwise hold received bytes for up to 16 ms.
    serial_struct ss{};
    if (ioctl(fd, TIOCGSERIAL, &ss) == 0 && !(ss.flags & ASYNC_LOW_LATENCY)) {
        ss.flags |= ASYNC_LOW_LATENCY;
        ioctl(fd, TIOCSSERIAL, &ss);  // refused by some drivers: fine
    }
    const int cancelFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int notifyFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (cancelFd < 0 || notifyFd < 0) {
        const int err = -errno;
        if (cancelFd >= 0) close(cancelFd);
        if (notifyFd >= 0) close(notifyFd);
        ioctl(fd, TIOCNXCL);
        flock(fd, LOCK_UN);
        close(fd);
        return err;
    }
    out = std::make_shared<TtyDevice>(fd, cancelFd, notifyFd);
    return 0;
}

}  // namespace comm::detail
