// The serial line layer: what the serial port component needs of a tty, and a
// seam through which tests put a fake device (comm/FakeDevice.h) in its place.
//
// One result rule for every call of this layer (Device, EventWaiter, OpenPort,
// the open hook, and the layer's internals): a failure is a negative errno
// value (-EINVAL, -EBADF, ...). Byte I/O and counts give their count (>= 0) on
// success; every other call gives 0.
#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "comm/EventMask.h"

namespace comm {

enum class Parity { None, Odd, Even, Mark, Space };
enum class StopBits { One, OnePointFive, Two };
enum class ModemLine { Dtr, Rts };

struct LineSettings {
    uint32_t baud = 9600;
    int dataBits = 8;  // 4 .. 8; Linux has 5 .. 8
    Parity parity = Parity::None;
    StopBits stopBits = StopBits::Two;
    bool parityCheck = false;  // check received parity
    bool dsrSensitivity = false;  // not available on Linux
    bool txContinueOnXoff = true;  // Linux always keeps sending after it sent XOFF
    bool errorCharReplace = false;  // not available on Linux
    bool nullStrip = false;  // not available on Linux
    bool keepFlowControl = false;  // leave the device's flow-control settings as they are
    bool ctsFlow = false;
    bool dsrFlow = false;  // not available on Linux
    bool xonXoff = false;  // software flow control both ways
    char xonChar = 17;
    char xoffChar = 19;
    char errorChar = 0;
    uint16_t xonLim = 1024, xoffLim = 1024;

    bool operator==(const LineSettings&) const = default;
};

// Waits for the device's events on behalf of one event thread.
//
// Received characters are counted, not sensed: every byte that arrived since
// the last wait is an event, also one that a fast reader has already taken.
// Breaks and line errors come from the driver's counters (real serial drivers;
// ptys have none), modem-line changes from a watcher thread that exists only
// while such events are asked for, and EV_TXEMPTY once the output has drained
// after writes (writes in quick succession give one event).
class EventWaiter {
public:
    // What ended a wait (no errno: a failed wait is Gone).
    enum Result { Stopped, Event, Timeout, Gone };
    virtual ~EventWaiter() = default;
    // Blocks until an event of the mask, Wake(), the device's loss or timeoutMs.
    // On Event, `occurred` holds the event bits (EV_) and `errors` the error
    // bits (CE_) that the line counters showed at this wake-up.
    virtual Result Wait(int timeoutMs, uint32_t& occurred, uint32_t& errors) = 0;
    Result Wait(int timeoutMs, uint32_t& occurred) {
        uint32_t errors = 0;
        return Wait(timeoutMs, occurred, errors);
    }
    // Makes the current or the next Wait return Stopped; sticky, thread-safe.
    virtual void Wake() = 0;
    // Ends what the waiter runs beside the waits (the modem-line watcher), so
    // that nothing of it touches the device once that closes; called by the
    // waiting thread when it is done waiting. Wake stays valid.
    virtual void Release() {}
};

// An open device. Reads and writes may run in one thread while the event
// thread waits, reads counts and purges in another.
class Device {
public:
    virtual ~Device() = default;
    // Applies the settings, always the raw line with every one that the device
    // can carry; -EINVAL when it cannot carry some, which keep the line's own
    // values.
    virtual int Configure(const LineSettings& settings) = 0;
    // One-byte time-outs: total = multiplier * 1 + constant milliseconds.
    virtual int SetTimeouts(int readIntervalMs, int readMultiplier, int readConstant, int writeMultiplier,
                            int writeConstant) = 0;
    // Buffer sizes asked of the driver (ttys have fixed buffers: accepted).
    virtual int SetBufferSizes(int32_t rx, int32_t tx) = 0;
    // 1 byte read, 0 nothing within the time-out or cancelled by Purge,
    // -errno when the device failed (also at once when it has gone).
    virtual int ReadByte(uint8_t& b) = 0;
    // 1 byte written, 0 time-out, -errno on failure.
    virtual int WriteByte(uint8_t b) = 0;
    // Reads what is waiting, at most `max` bytes, without waiting: the count
    // (0 when nothing waits), -errno when the device failed or has gone.
    virtual int ReadAvailable(uint8_t* buf, int max);
    // A descriptor that polls readable while a byte waits and once the device
    // has gone, for waits in an event loop; -1 when there is none (callers
    // then make timed ReadByte attempts).
    virtual int PollFd() const { return -1; }
    virtual int SetModemLine(ModemLine line, bool on) = 0;
    virtual int SetBreak(bool on) = 0;
    // Acts as if XOFF (false) or XON (true) was received.
    virtual int SetOutputFlow(bool on) = 0;
    // Bytes waiting (>= 0), -errno on failure; clears the error state, whose
    // bits since the last call go to `errors`.
    virtual int ClearErrors(uint32_t& errors) = 0;
    // Bytes waiting (>= 0), -errno on failure; the error state stays as it is.
    virtual int Waiting() = 0;
    // Empties the receive queue and makes a read in progress end without a byte.
    virtual void PurgeReceive() = 0;
    // A waiter for the given event bits; the stop signal exists from here on.
    virtual std::unique_ptr<EventWaiter> CreateWaiter(uint32_t eventMask) = 0;
    virtual int32_t ProviderSubtype() const { return 1; }  // RS-232
    // Releases exclusive access and closes; further calls fail with EBADF.
    virtual void Close() = 0;
};

// Not a character device (a regular file, /dev/null): opened and closed
// again. The errno that isatty gives such a file.
constexpr int kNotCharDevice = -ENOTTY;

// "COM<n>" in any case -> $CHANLINK_COM<n>, else /dev/ttyS<n-1>; anything else
// unchanged.
std::string ResolvePortName(const std::string& name);

// Opens the tty that `name` resolves to, held exclusively (flock, TIOCEXCL),
// raw, non-blocking, with low latency asked of drivers that have it.
// 0 and `out` set; -errno (-EBUSY when held by another opener); kNotCharDevice.
int OpenPort(const std::string& name, std::shared_ptr<Device>& out);

// Tests: while set, OpenPort calls the hook with the unresolved name instead.
using OpenHook = std::function<int(const std::string& name, std::shared_ptr<Device>& out)>;
void SetOpenHookForTesting(OpenHook hook);
void ClearOpenHookForTesting();

}  // namespace comm
