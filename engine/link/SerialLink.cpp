// Byte primitives on the serial port. A reply wait blocks on the port's
// descriptor in the main context: it wakes for a byte, a hang-up or one of
// the caller's events, never to poll.
#include "SerialLink.h"

#include <algorithm>
#include <utility>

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

TSerialLink::TSerialLink(void* Owner) : ComPort(std::make_unique<TComPortT>(Owner)) {
    // Failures come back as results, never as exceptions.
    ComPort->SetShowErrors(false);
    ComPort->SetComDialog(false);
    ComPort->SetComName("Com1");
    ComPort->SetEvents(TCommEventType{evRxChar});
    ComPort->SetBaudRate(bd57600);
    ComPort->SetErrorChar(0);
}

void TSerialLink::SetListener(std::string* StatusText, std::function<void()> OnPortGone) {
    statusText_ = StatusText;
    onPortGone_ = std::move(OnPortGone);
}

TSerialLink::~TSerialLink() {
    // The link is destroyed only at unload, when the host's handlers must no
    // longer run: an exit handler's host may be half gone, and a handler's
    // call could reach this engine while it is destroyed.
    if (ComPort) ComPort->CloseWithoutDispatching();
}

void TSerialLink::BeginOperation() {
    linkFailed_ = false;
    writeFailed_ = false;
    replyOwed_ = 0;
}

void TSerialLink::ResetStep() {
    outOfStep_ = false;
    lateOwed_ = 0;
    lateTaken_.clear();
    lateUnresolved_ = false;
    droppingStray_ = false;
}

bool TSerialLink::PortOpen() { return ComPort->Connected(); }

std::string TSerialLink::PortName() const { return ComPort->ComName(); }

bool TSerialLink::OpenPort(const std::string& Name) {
    // The component refuses a new name on an open port.
    if (ComPort->Connected()) ClosePort();
    if (ComPort->Connected()) return false;  // opened again under the close
    // A new opening starts in step: its event thread empties the receive queue.
    ResetStep();
    ComPort->SetComName(Name);
    return ComPort->Open() == 0;
}

void TSerialLink::ClosePort() {
    struct Depth {
        int& n;
        ~Depth() { --n; }
    } depth{++portClosing_};
    ComPort->Close();
}

void TSerialLink::PortGone() {
    linkFailed_ = true;
    writeFailed_ = true;
    ResetStep();
    if (onPortGone_) onPortGone_();
    if (ComPort->Connected()) ClosePort();
}

void TSerialLink::SetControlLines(bool State) {
    ComPort->SetDTR(State);
    ComPort->SetRTS(State);
}

void TSerialLink::SetRtsLine(bool State) { ComPort->SetRTS(State); }

void TSerialLink::ProcessMessages() { msgloop::ProcessMessages(); }

void TSerialLink::Wait(uint16_t Ms) {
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

void TSerialLink::AwaitReply(int Bytes) { replyOwed_ = Bytes; }

void TSerialLink::TakeStreamBytes(const uint8_t* Bytes, int Count) {
    const uint32_t now = rtl::GetTickCount();
    EndLateWindow(now);
    for (int i = 0; i < Count; ++i) {
        const uint8_t b = Bytes[i];
        if (lateOwed_ > 0) {  // the timed-out reply's own bytes, whatever they hold
            lateTaken_.push_back(b);
            if (--lateOwed_ == 0) lateTaken_.clear();  // it came whole, and is gone
            continue;
        }
        if (droppingStray_) {
            if (b != wire::ESC) {
                lastLateByteTick_ = now;
                continue;
            }
            droppingStray_ = false;  // a marker: the stream is in step
            lateUnresolved_ = false;
            streamState_ = TStreamState::ssPlain;
        }
        switch (streamState_) {
            case TStreamState::ssAfterEsc: streamState_ = TStreamState::ssAfterMarker; break;
            case TStreamState::ssAfterMarker:  // right behind a marker, whatever its value
                streamState_ = b == wire::ESC ? TStreamState::ssAfterEsc : TStreamState::ssPlain;
                break;
            case TStreamState::ssPlain:
                if (b == wire::ESC) {
                    streamState_ = TStreamState::ssAfterEsc;
                } else if (lateUnresolved_ && !IsStatusByte(b)) {
                    // No status and no marker while a reply is still
                    // missing: that reply later than its window, or the rest
                    // of one the last command took in its place.
                    outOfStep_ = true;
                    droppingStray_ = true;
                    lastLateByteTick_ = now;
                    continue;
                }
                break;
        }
        if (statusText_ != nullptr) statusText_->push_back(static_cast<char>(b));
    }
    if (lateOwed_ == 0 && !droppingStray_) outOfStep_ = false;
}

void TSerialLink::EndLateWindow(uint32_t Now) {
    if (lateOwed_ > 0 && !Before(Now, lateDeadline_)) {
        lateOwed_ = 0;  // the reply counts as missing; it may still come
        // What was held back for it did not make up the reply: a silent
        // programmer leaves the line to the other channels' status.
        std::vector<uint8_t> held;
        held.swap(lateTaken_);
        TakeStreamBytes(held.data(), static_cast<int>(held.size()));
        lateUnresolved_ = true;
    }
}

void TSerialLink::SettleStep() {
    const uint32_t now = rtl::GetTickCount();
    EndLateWindow(now);
    if (droppingStray_ && now - lastLateByteTick_ >= kResyncQuietMs) {
        droppingStray_ = false;
        lateUnresolved_ = false;  // the missing reply came and is gone
    }
    if (lateOwed_ == 0 && !droppingStray_) outOfStep_ = false;
}

bool TSerialLink::TakeWaitingBytes() {
    if (!PortOpen()) return false;
    // What waits, in one read; a peer that never stops sending leaves the rest
    // for the next look.
    uint8_t buf[kMaxPollBytes];
    const int n = ComPort->ReadPending(buf, kMaxPollBytes);
    if (ComPort->HungUp()) {
        PortGone();
        return false;
    }
    TakeStreamBytes(buf, n);
    if (outOfStep_ && n < kMaxPollBytes) SettleStep();
    return true;
}

bool TSerialLink::Resync() {
    const uint32_t start = rtl::GetTickCount();
    // After stray bytes, quiet counts from this call on too: one may still be
    // in the driver.
    if (droppingStray_ && start - lastLateByteTick_ > kResyncQuietMs) lastLateByteTick_ = start;
    uint8_t buf[256];
    while (outOfStep_) {  // a poll nested in the wait below may finish the job
        const int n = ComPort->ReadPending(buf, sizeof buf);
        if (ComPort->HungUp() || !ComPort->Connected()) {
            PortGone();
            return false;
        }
        TakeStreamBytes(buf, n);
        const bool more = n == static_cast<int>(sizeof buf);
        if (!more) SettleStep();
        if (!outOfStep_) break;
        const uint32_t now = rtl::GetTickCount();
        if (now - start > kResyncMaxMs) return false;
        if (more) continue;
        // Wake for the next byte, the end of the late reply's window or the
        // end of the quiet time, whichever comes first.
        uint32_t wait = kResyncMaxMs + 1 - (now - start);
        if (lateOwed_ > 0 && Before(now, lateDeadline_)) wait = std::min(wait, lateDeadline_ - now);
        if (droppingStray_) {
            const uint32_t quiet = now - lastLateByteTick_;
            wait = std::min(wait, quiet < kResyncQuietMs ? kResyncQuietMs - quiet : 0);
        }
        msgloop::WaitReadable(ComPort->PollHandle(), wait);
    }
    return true;
}

bool TSerialLink::SendByte(uint8_t B) {
    if (linkFailed_) return false;
    if (outOfStep_ && !Resync()) {
        linkFailed_ = true;
        return false;
    }
    if (ComPort->WriteByte(B)) return true;
    const uint32_t start = rtl::GetTickCount();
    while (ComPort->Connected() && !ComPort->HungUp() && rtl::GetTickCount() - start <= kWriteTimeoutMs) {
        msgloop::BlockForEvents(kRetryPauseMs);
        if (ComPort->WriteByte(B)) return true;
    }
    if (ComPort->HungUp()) PortGone();
    linkFailed_ = true;
    writeFailed_ = true;
    return false;
}

bool TSerialLink::ReceiveByte(uint8_t& B, uint32_t TimeoutMs) {
    B = 0;
    if (linkFailed_) return false;
    // The status poll leaves the port to this wait (a nested call may set the
    // flag for its own waits).
    struct Awaiting {
        bool& flag;
        bool before;
        ~Awaiting() { flag = before; }
    } awaiting{replyAwaited_, replyAwaited_};
    replyAwaited_ = true;
    const auto took = [this](uint8_t& out, uint8_t b) {
        out = b;
        if (replyOwed_ > 0) --replyOwed_;
        return true;
    };
    const uint32_t start = rtl::GetTickCount();
    for (;;) {
        ProcessMessages();
        if (!ComPort->Connected()) {  // closed under the call
            writeFailed_ = true;
            linkFailed_ = true;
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
    linkFailed_ = true;
    outOfStep_ = true;
    lateOwed_ = replyOwed_ > 0 ? replyOwed_ : 1;
    lateTaken_.clear();
    replyOwed_ = 0;
    lateDeadline_ = rtl::GetTickCount() + kLateReplyWindowMs;
    return false;
}

int32_t TSerialLink::InQueCount() {
    int n = ComPort->InQueCount();
    return n < 0 ? 0 : n;
}

bool TSerialLink::ReadPending(uint8_t& B) {
    if (ComPort->ReadByte(B)) return true;
    if (ComPort->HungUp()) PortGone();
    return false;
}

void TSerialLink::SendSequence(std::initializer_list<uint8_t> Bytes) {
    for (uint8_t b : Bytes) SendByte(b);
}

void TSerialLink::SendCommand(std::string_view Command) {
    for (char c : Command) SendByte(static_cast<uint8_t>(c));
}

void TSerialLink::SendWord(uint16_t Value) {
    SendByte(static_cast<uint8_t>(Value));
    SendByte(static_cast<uint8_t>(Value >> 8));
}

void TSerialLink::SendLong(uint32_t Value) {
    for (int i = 0; i < 4; ++i) SendByte(static_cast<uint8_t>(Value >> (8 * i)));
}

void TSerialLink::SelectChannel(int32_t Channel) { SendSequence({wire::ESC, wire::Digit(Channel)}); }
