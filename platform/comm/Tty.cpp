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

#include <atomic>
#include <cerrno>
#include <chrono>

#include "comm/Comm.h"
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

speed_t StandardSpeed(uint32_t baud) {
    switch (baud) {
        case 110: return B110;
        case 300: return B300;
        case 600: return B600;
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        case 230400: return B230400;
        default: return B0;
    }
}

class TtyWaiter : public EventWaiter {
public:
    TtyWaiter(int deviceFd, uint32_t mask) : deviceFd_(deviceFd), mask_(mask) {
        stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epollFd_ = epoll_create1(EPOLL_CLOEXEC);
        if (epollFd_ >= 0 && stopFd_ >= 0) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.fd = stopFd_;
            epoll_ctl(epollFd_, EPOLL_CTL_ADD, stopFd_, &ev);
            // Edge-triggered: a byte that waits unread is no new event; hang-ups
            // and errors are reported whatever the mask.
            ev.events = EPOLLET;
            if (mask & kEvRxChar) ev.events |= EPOLLIN;
            if (mask & kEvTxEmpty) ev.events |= EPOLLOUT;
            ev.data.fd = deviceFd_;
            epoll_ctl(epollFd_, EPOLL_CTL_ADD, deviceFd_, &ev);
        }
    }
    ~TtyWaiter() override {
        if (epollFd_ >= 0) close(epollFd_);
        if (stopFd_ >= 0) close(stopFd_);
    }

    Result Wait(int timeoutMs, uint32_t& occurred) override {
        occurred = 0;
        if (epollFd_ < 0 || stopFd_ < 0) return Gone;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            epoll_event events[2];
            const int n = epoll_wait(epollFd_, events, 2, MsLeft(deadline));
            if (n < 0) {
                if (errno == EINTR) continue;
                return Gone;
            }
            if (n == 0) return Timeout;
            uint32_t bits = 0;
            for (int i = 0; i < n; ++i) {
                if (events[i].data.fd == stopFd_) return Stopped;  // left signalled: sticky
                const uint32_t e = events[i].events;
                if (e & (EPOLLHUP | EPOLLERR)) return Gone;
                if ((e & EPOLLIN) && (mask_ & kEvRxChar)) bits |= kEvRxChar;
                if ((e & EPOLLOUT) && (mask_ & kEvTxEmpty)) {
                    int queued = 0;
                    if (ioctl(deviceFd_, TIOCOUTQ, &queued) == 0 && queued == 0) bits |= kEvTxEmpty;
                }
            }
            if (bits != 0) {
                occurred = bits;
                return Event;
            }
            if (MsLeft(deadline) == 0) return Timeout;
        }
    }

    void Wake() override {
        if (stopFd_ >= 0) SignalEventFd(stopFd_);
    }

private:
    int deviceFd_;
    uint32_t mask_;
    int stopFd_ = -1;
    int epollFd_ = -1;
};

class TtyDevice : public Device {
public:
    TtyDevice(int fd, int cancelFd) : fd_(fd), cancelFd_(cancelFd) { ReadCounters(nullptr); }
    ~TtyDevice() override { Close(); }

    int Configure(const LineSettings& s) override {
        if (fd_ < 0) return EBADF;
        termios t{};
        if (tcgetattr(fd_, &t) != 0) return errno;
        if (int err = BuildTermios(s, t); err != 0) return err;
        const speed_t speed = StandardSpeed(s.baud);
        const speed_t placeholder = speed != B0 ? speed : B38400;
        cfsetispeed(&t, placeholder);
        cfsetospeed(&t, placeholder);
        if (tcsetattr(fd_, TCSANOW, &t) != 0) return errno;
        if (speed == B0) {
            if (int err = SetCustomBaud(fd_, s.baud); err != 0) return err;
        }
        // tcsetattr succeeds when any part of the change took, and ptys force
        // 8 data bits without parity: check the frame.
        termios now{};
        if (tcgetattr(fd_, &now) != 0) return errno;
        const tcflag_t frame = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
        if ((now.c_cflag & frame) != (t.c_cflag & frame)) return EINVAL;
        return 0;
    }

    int SetTimeouts(int, int readMultiplier, int readConstant, int writeMultiplier,
                    int writeConstant) override {
        if (fd_ < 0) return EBADF;
        readTotalMs_.store(readMultiplier + readConstant);
        writeTotalMs_.store(writeMultiplier + writeConstant);
        return 0;
    }

    int SetBufferSizes(int32_t rx, int32_t tx) override {
        if (fd_ < 0) return EBADF;
        return rx < 0 || tx < 0 ? EINVAL : 0;
    }

    int ReadByte(uint8_t& b) override {
        if (fd_ < 0) return -EBADF;
        DrainEventFd(cancelFd_);  // a purge before this read cancels nothing
        reading_.store(true);
        struct Guard {
            std::atomic<bool>& flag;
            ~Guard() { flag.store(false); }
        } guard{reading_};
        const auto deadline = Clock::now() + std::chrono::milliseconds(readTotalMs_.load());
        for (;;) {
            const ssize_t n = read(fd_, &b, 1);
            if (n == 1) return 1;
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
        for (;;) {
            const ssize_t n = read(fd_, buf, static_cast<size_t>(max));
            if (n > 0) return static_cast<int>(n);
            if (n == 0) return -EIO;  // non-blocking tty: end of file means hang-up
            if (errno == EINTR) continue;
            return errno == EAGAIN ? 0 : -errno;
        }
    }

    int PollFd() const override { return fd_; }

    int WriteByte(uint8_t b) override {
        if (fd_ < 0) return -EBADF;
        const auto deadline = Clock::now() + std::chrono::milliseconds(writeTotalMs_.load());
        for (;;) {
            const ssize_t n = write(fd_, &b, 1);
            if (n == 1) return 1;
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
        if (fd_ < 0) return EBADF;
        int bits = line == ModemLine::Dtr ? TIOCM_DTR : TIOCM_RTS;
        return ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) == 0 ? 0 : errno;
    }

    int SetBreak(bool on) override {
        if (fd_ < 0) return EBADF;
        return ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) == 0 ? 0 : errno;
    }

    int SetOutputFlow(bool on) override {
        if (fd_ < 0) return EBADF;
        return tcflow(fd_, on ? TCOON : TCOOFF) == 0 ? 0 : errno;
    }

    int ClearErrors(uint32_t& errors) override {
        errors = 0;
        if (fd_ < 0) return -EBADF;
        ReadCounters(&errors);
        int waiting = 0;
        if (ioctl(fd_, FIONREAD, &waiting) != 0) return -errno;
        return waiting;
    }

    void PurgeReceive() override {
        if (fd_ < 0) return;
        tcflush(fd_, TCIFLUSH);
        if (reading_.load()) SignalEventFd(cancelFd_);
    }

    std::unique_ptr<EventWaiter> CreateWaiter(uint32_t eventMask) override {
        return std::make_unique<TtyWaiter>(fd_, eventMask);
    }

    void Close() override {
        if (fd_ < 0) return;
        // The exclusive flag belongs to the tty and outlives this descriptor.
        ioctl(fd_, TIOCNXCL);
        flock(fd_, LOCK_UN);
        close(fd_);
        close(cancelFd_);
        fd_ = -1;
        cancelFd_ = -1;
    }

private:
    // Line errors since the last reading, from the driver's counters (ptys and
    // some USB adapters have none: no errors then).
    void ReadCounters(uint32_t* errors) {
        serial_icounter_struct c{};
        if (ioctl(fd_, TIOCGICOUNT, &c) != 0) return;
        if (errors != nullptr) {
            if (c.frame != frame_.load()) *errors |= kErrFrame;
            if (c.overrun != overrun_.load() || c.buf_overrun != bufOverrun_.load()) *errors |= kErrOverrun;
            if (c.parity != parity_.load()) *errors |= kErrRxParity;
            if (c.brk != brk_.load()) *errors |= kErrBreak;
        }
        frame_.store(c.frame);
        overrun_.store(c.overrun);
        bufOverrun_.store(c.buf_overrun);
        parity_.store(c.parity);
        brk_.store(c.brk);
    }

    int fd_;
    int cancelFd_;
    std::atomic<bool> reading_{false};
    std::atomic<int> readTotalMs_{12};
    std::atomic<int> writeTotalMs_{12};
    std::atomic<int> frame_{0}, overrun_{0}, bufOverrun_{0}, parity_{0}, brk_{0};
};

}  // namespace

int OpenTty(const std::string& path, std::shared_ptr<Device>& out) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno != 0 ? errno : EIO;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !isatty(fd)) {
        close(fd);
        return kNotCharDevice;
    }
    // flock first: TIOCEXCL does not keep out a privileged opener.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno == EWOULDBLOCK ? EBUSY : errno;
        close(fd);
        return err;
    }
    if (ioctl(fd, TIOCEXCL) != 0) {
        const int err = errno;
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
    if (cancelFd < 0) {
        const int err = errno;
        ioctl(fd, TIOCNXCL);
        flock(fd, LOCK_UN);
        close(fd);
        return err;
    }
    out = std::make_shared<TtyDevice>(fd, cancelFd);
    return 0;
}

}  // namespace comm::detail
