// Byte primitives on the serial port. Every wait dispatches the caller's main
// context and is bounded, so a silent peer or a failed port ends the
// operation instead of holding the caller. A reply wait blocks on the port's
// descriptor in the main context: it wakes for a byte, a hang-up or one of
// the caller's events, never to poll.
#include "mainformdll.h"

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
}

bool TKForm::PortOpen() { return ComPort->Connected(); }

bool TKForm::OpenPort(const std::string& Name) {
    // The component refuses a new name on an open port.
    if (ComPort->Connected()) ClosePort();
    if (ComPort->Connected()) return false;  // opened again under the close
    // A new opening starts in step: its event thread empties the receive queue.
    OutOfStep = false;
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
    OutOfStep = false;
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

void TKForm::TakeLateBytes(const uint8_t* Bytes, int Count) {
    for (int i = 0; i < Count; ++i) {
        if (DroppingLateReply && Bytes[i] != wire::ESC) continue;
        DroppingLateReply = false;
        RxText.push_back(static_cast<char>(Bytes[i]));
    }
    if (Count > 0) LastLateByteTick = rtl::GetTickCount();
}

bool TKForm::Resync() {
    const uint32_t start = rtl::GetTickCount();
    // Quiet counts from this call on too: a late byte may still be in the driver.
    if (start - LastLateByteTick > kResyncQuietMs) LastLateByteTick = start;
    uint8_t buf[256];
    while (OutOfStep) {  // a poll nested in the wait below may finish the job
        const int n = ComPort->ReadPending(buf, sizeof buf);
        if (ComPort->HungUp() || !ComPort->Connected()) {
            PortGone();
            return false;
        }
        TakeLateBytes(buf, n);
        const uint32_t now = rtl::GetTickCount();
        const uint32_t quiet = now - LastLateByteTick;
        if (n < static_cast<int>(sizeof buf) && quiet >= kResyncQuietMs) {
            OutOfStep = false;
            break;
        }
        if (now - start > kResyncMaxMs) return false;
        if (n == static_cast<int>(sizeof buf)) continue;
        msgloop::WaitReadable(ComPort->PollHandle(), kResyncQuietMs - quiet);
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
            if (ready && ComPort->ReadByte(b)) {
                B = b;
                return true;
            }
            if (!ready) break;
        } else {
            // A device without a descriptor: timed attempts.
            const uint32_t before = rtl::GetTickCount();
            if (ComPort->ReadByte(b)) {
                B = b;
                return true;
            }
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
    // Its reply may still come: the next use of the link drops it first, and
    // until the next channel marker no byte counts as a channel's status,
    // however late it comes.
    LinkFailed = true;
    StatusChannel = -1;
    OutOfStep = true;
    DroppingLateReply = true;
    LastLateByteTick = rtl::GetTickCount();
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
