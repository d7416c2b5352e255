// Byte primitives on the serial port. Every wait dispatches the caller's main
// context and is bounded, so a silent peer or a failed port ends the
// operation instead of holding the caller. A reply wait blocks on the port's
// descriptor in the main context: it wakes for a byte, a hang-up or one of
// the caller's events, never to poll.
#include "mainformdll.h"

#include <algorithm>

#include "ComPorts.h"
#include "Wire.h"
#include "msgloop/MsgLoop.h"
#include "rtl/Rtl.h"

namespace {
// A read attempt that comes back sooner than this did not wait on the line
// (an error); block briefly before the next, so the loop never spins.
constexpr uint32_t kQuickFailMs = 2;
constexpr uint32_t kRetryPauseMs = 5;
}  // namespace

void TKForm::BeginOperation() {
    LinkFailed = false;
    WriteFailed = false;
    ReplyOwed = 0;
}

void TKForm::ResetStep() {
    OutOfStep = false;
    LateOwed = 0;
    LateUnresolved = false;
    DroppingStray = false;
}

bool TKForm::PortOpen() { return ComPort->Connected(); }

bool TKForm::OpenPort(const std::string& Name) {
    // The component refuses a new name on an open port.
    if (ComPort->Connected()) ClosePort();
    if (ComPort->Connected()) return false;  // opened again under the close
    // A new opening starts in step: its event thread empties the receive queue.
    ResetStep();
    ComPort->SetComName(Name);
    return ComPort->Open() == 0;
}

void TKForm::ClosePort() {
    struct Depth {
        int& n;
        ~Depth() { --n; }
    } depth{++PortClosing};
    ComPort->Close();
}

void TKForm::PortGone() {
    LinkFailed = true;
    WriteFailed = true;
    MuxPresent = false;
    ResetStep();
    // A search in progress leaves the channels empty as it always does.
    if (SearchDepth == 0) {
        for (TChannelStatus& s : ChannelStatus) s = TChannelStatus{wire::PortFailedText, rcNoMultiplexer};
    }
    if (ComPort->Connected()) ClosePort();
}

void TKForm::SetControlLines(bool State) {
    ComPort->SetDTR(State);
    ComPort->SetRTS(State);
}

void TKForm::SetRtsLine(bool State) { ComPort->SetRTS(State); }

void TKForm::ProcessMessages() { msgloop::ProcessMessages(); }

void TKForm::Wait(uint16_t Ms) {
    const uint32_t start = rtl::GetTickCount();
    for (;;) {
        ProcessMessages();
        const uint32_t elapsed = rtl::GetTickCount() - start;  // unsigned: right across the wrap
        if (elapsed > Ms) break;
        msgloop::BlockForEvents(Ms + 1 - elapsed);
    }
}

namespace {
// True while the tick has not reached Deadline (unsigned: right across the wrap).
bool Before(uint32_t now, uint32_t Deadline) { return static_cast<int32_t>(now - Deadline) < 0; }

bool IsStatusByte(uint8_t b) {
    switch (b) {
        case 'c':
        case 'E':
        case 'e':
        case 'F':
        case 'f': return true;
        default: return b <= 5;
    }
}
}  // namespace

void TKForm::AwaitReply(int Bytes) { ReplyOwed = Bytes; }

void TKForm::TakeStreamBytes(const uint8_t* Bytes, int Count) {
    const uint32_t now = rtl::GetTickCount();
    EndLateWindow(now);
    for (int i = 0; i < Count; ++i) {
        const uint8_t b = Bytes[i];
        if (LateOwed > 0) {  // the timed-out reply's own bytes, whatever they hold
            --LateOwed;
            continue;
        }
        if (DroppingStray) {
            if (b != wire::ESC) {
                LastLateByteTick = now;
                continue;
            }
            DroppingStray = false;  // a marker: the stream is in step
            LateUnresolved = false;
            StreamState = TStreamState::ssPlain;
        }
        switch (StreamState) {
            case TStreamState::ssAfterEsc: StreamState = TStreamState::ssAfterMarker; break;
            case TStreamState::ssAfterMarker:  // right behind a marker, whatever its value
                StreamState = b == wire::ESC ? TStreamState::ssAfterEsc : TStreamState::ssPlain;
                break;
            case TStreamState::ssPlain:
                if (b == wire::ESC) {
                    StreamState = TStreamState::ssAfterEsc;
                } else if (LateUnresolved && !IsStatusByte(b)) {
                    // No status and no marker while a reply is still
                    // missing: that reply later than its window, or the rest
                    // of one the last command took in its place.
                    OutOfStep = true;
                    DroppingStray = true;
                    LastLateByteTick = now;
                    continue;
                }
                break;
        }
        RxText.push_back(static_cast<char>(b));
    }
    if (LateOwed == 0 && !DroppingStray) OutOfStep = false;
}

void TKForm::EndLateWindow(uint32_t Now) {
    if (LateOwed > 0 && !Before(Now, LateDeadline)) {
        LateOwed = 0;  // the reply counts as missing; it may still come
        LateUnresolved = true;
    }
}

void TKForm::SettleStep() {
    const uint32_t now = rtl::GetTickCount();
    EndLateWindow(now);
    if (DroppingStray && now - LastLateByteTick >= kResyncQuietMs) {
        DroppingStray = false;
        LateUnresolved = false;  // the missing reply came and is gone
    }
    if (LateOwed == 0 && !DroppingStray) OutOfStep = false;
}

void TKForm::TakeWaitingBytes() {
    if (Downloading || !PortOpen()) return;
    // What waits, in one read; a peer that never stops sending leaves the rest
    // for the next look.
    uint8_t buf[kMaxPollBytes];
    const int n = ComPort->ReadPending(buf, kMaxPollBytes);
    if (ComPort->HungUp()) {
        PortGone();
        return;
    }
    TakeStreamBytes(buf, n);
    if (OutOfStep && n < kMaxPollBytes) SettleStep();
    SplitStatus();
}

bool TKForm::Resync() {
    const uint32_t start = rtl::GetTickCount();
    // After stray bytes, quiet counts from this call on too: one may still be
    // in the driver.
    if (DroppingStray && start - LastLateByteTick > kResyncQuietMs) LastLateByteTick = start;
    uint8_t buf[256];
    while (OutOfStep) {  // a poll nested in the wait below may finish the job
        const int n = ComPort->ReadPending(buf, sizeof buf);
        if (ComPort->HungUp() || !ComPort->Connected()) {
            PortGone();
            return false;
        }
        TakeStreamBytes(buf, n);
        const bool more = n == static_cast<int>(sizeof buf);
        if (!more) SettleStep();
        if (!OutOfStep) break;
        const uint32_t now = rtl::GetTickCount();
        if (now - start > kResyncMaxMs) return false;
        if (more) continue;
        // Wake for the next byte, the end of the late reply's window or the
        // end of the quiet time, whichever comes first.
        uint32_t wait = kResyncMaxMs + 1 - (now - start);
        if (LateOwed > 0 && Before(now, LateDeadline)) wait = std::min(wait, LateDeadline - now);
        if (DroppingStray) {
            const uint32_t quiet = now - LastLateByteTick;
            wait = std::min(wait, quiet < kResyncQuietMs ? kResyncQuietMs - quiet : 0);
        }
        msgloop::WaitReadable(ComPort->PollHandle(), wait);
    }
    return true;
}

bool TKForm::SendByte(uint8_t B) {
    if (LinkFailed) return false;
    if (OutOfStep && !Resync()) {
        LinkFailed = true;
        return false;
    }
    if (ComPort->WriteByte(B)) return true;
    const uint32_t start = rtl::GetTickCount();
    while (ComPort->Connected() && !ComPort->HungUp() && rtl::GetTickCount() - start <= kWriteTimeoutMs) {
        msgloop::BlockForEvents(kRetryPauseMs);
        if (ComPort->WriteByte(B)) return true;
    }
    if (ComPort->HungUp()) PortGone();
    LinkFailed = true;
    WriteFailed = true;
    return false;
}

bool TKForm::ReceiveByte(uint8_t& B, uint32_t TimeoutMs) {
    B = 0;
    if (LinkFailed) return false;
    // The status poll leaves the port to this wait (a nested call may set the
    // flag for its own waits).
    struct Awaiting {
        bool& flag;
        bool before;
        ~Awaiting() { flag = before; }
    } awaiting{ReplyAwaited, ReplyAwaited};
    ReplyAwaited = true;
    const auto took = [this](uint8_t& out, uint8_t b) {
        out = b;
        if (ReplyOwed > 0) --ReplyOwed;
        return true;
    };
    const uint32_t start = rtl::GetTickCount();
    for (;;) {
        ProcessMessages();
        if (!ComPort->Connected()) {  // closed under the call
            WriteFailed = true;
            LinkFailed = true;
            return false;
        }
        uint8_t b = 0;
        const int fd = ComPort->PollHandle();
        if (fd >= 0) {
            // Read only once the descriptor says a byte waits (or the device
            // went): no attempt holds the caller's events back.
            const uint32_t elapsed = rtl::GetTickCount() - start;
            const bool ready = msgloop::WaitReadable(fd, elapsed >= TimeoutMs ? 0 : TimeoutMs - elapsed);
            if (ready && ComPort->ReadByte(b)) return took(B, b);
            if (!ready) break;
        } else {
            // A device without a descriptor: timed attempts.
            const uint32_t before = rtl::GetTickCount();
            if (ComPort->ReadByte(b)) return took(B, b);
            if (rtl::GetTickCount() - before < kQuickFailMs && !ComPort->HungUp()) {
                msgloop::BlockForEvents(kRetryPauseMs);
            }
        }
        if (ComPort->HungUp()) {
            PortGone();
            return false;
        }
        if (rtl::GetTickCount() - start > TimeoutMs) break;
    }
    // Its reply may still come: what it still owes is dropped when it comes
    // within the window, and the next command waits for that.
    LinkFailed = true;
    OutOfStep = true;
    LateOwed = ReplyOwed > 0 ? ReplyOwed : 1;
    ReplyOwed = 0;
    LateDeadline = rtl::GetTickCount() + kLateReplyWindowMs;
    return false;
}

int32_t TKForm::InQueCount() {
    int n = ComPort->InQueCount();
    return n < 0 ? 0 : n;
}

bool TKForm::ReadPending(uint8_t& B) {
    if (ComPort->ReadByte(B)) return true;
    if (ComPort->HungUp()) PortGone();
    return false;
}
