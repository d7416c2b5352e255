// Byte primitives on the serial port. A reply wait blocks on the port's
// descriptor in the main context: it wakes for a byte, a hang-up or one of
// the caller's events, never to poll.
#include "SerialLink.h"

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

TSerialLink::TSerialLink()
    : ComPort(std::make_unique<TComPortT>()), step_(kResyncQuietMs, kLateReplyWindowMs, kMissingReplyMs) {
    // Failures come back as results, never as exceptions.
    ComPort->SetShowErrors(false);
    ComPort->SetComDialog(false);
    ComPort->SetComName("Com1");
    ComPort->SetEvents(TCommEventType{evRxChar});
    ComPort->SetBaudRate(bd57600);
    ComPort->SetErrorChar(0);
}

void TSerialLink::SetListener(std::function<void()> OnPortGone) { onPortGone_ = std::move(OnPortGone); }

std::string TSerialLink::TakeStatus() {
    std::string taken;
    taken.swap(status_);
    return taken;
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
}

void TSerialLink::ResetStep() { step_.Reset(); }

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
    step_.Stream(buf, static_cast<size_t>(n > 0 ? n : 0), rtl::GetTickCount(), status_);
    return true;
}

bool TSerialLink::Resync() {
    const uint32_t start = rtl::GetTickCount();
    uint8_t buf[256];
    for (;;) {
        const int n = ComPort->ReadPending(buf, sizeof buf);
        if (ComPort->HungUp() || !ComPort->Connected()) {
            PortGone();
            return false;
        }
        const uint32_t now = rtl::GetTickCount();
        step_.Stream(buf, static_cast<size_t>(n > 0 ? n : 0), now, status_);
        if (!step_.MustWait(now)) return true;
        if (now - start > kResyncMaxMs) return false;
        if (n == static_cast<int>(sizeof buf)) continue;
        // Wake for the next byte, the end of the late reply's window or the
        // end of the quiet time, whichever comes first.
        const uint32_t left = kResyncMaxMs + 1 - (now - start);
        const uint32_t due = step_.WakeAt(now) - now;
        msgloop::WaitReadable(ComPort->PollHandle(), due < left ? due : left);
    }
}

bool TSerialLink::SendByte(uint8_t B) {
    if (linkFailed_) return false;
    if (step_.MayWait() && step_.MustWait(rtl::GetTickCount()) && !Resync()) {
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

bool TSerialLink::ReceiveRaw(uint8_t& B, uint32_t TimeoutMs, bool& timedOut) {
    timedOut = false;
    const uint32_t start = rtl::GetTickCount();
    for (;;) {
        ProcessMessages();
        if (!ComPort->Connected()) {  // closed under the call
            writeFailed_ = true;
            return false;
        }
        const int fd = ComPort->PollHandle();
        if (fd >= 0) {
            // Read only once the descriptor says a byte waits (or the device
            // went): no attempt holds the caller's events back.
            const uint32_t elapsed = rtl::GetTickCount() - start;
            const bool ready = msgloop::WaitReadable(fd, elapsed >= TimeoutMs ? 0 : TimeoutMs - elapsed);
            if (ready && ComPort->ReadByte(B)) return true;
            if (!ready) break;
        } else {
            // A device without a descriptor: timed attempts.
            const uint32_t before = rtl::GetTickCount();
            if (ComPort->ReadByte(B)) return true;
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
    timedOut = true;
    return false;
}

void TSerialLink::ReadBehindReply() {
    uint8_t buf[256];
    const uint32_t end = rtl::GetTickCount();
    if (!step_.ReplyCame(end)) {
        // A settled line: only what came with the reply, without waiting.
        if (InQueCount() <= 0) return;
        const int n = ComPort->ReadPending(buf, sizeof buf);
        step_.Behind(buf, static_cast<size_t>(n > 0 ? n : 0), rtl::GetTickCount(), true, status_);
        return;
    }
    // Unsettled: watch the line for the quiet that settles it. A peer that
    // never stops sending ends the watch with the rest still waiting.
    bool atOnce = true;
    for (;;) {
        const int n = ComPort->ReadPending(buf, sizeof buf);
        if (ComPort->HungUp() || !ComPort->Connected()) {
            PortGone();
            return;
        }
        const uint32_t now = rtl::GetTickCount();
        if (n > 0) step_.Behind(buf, static_cast<size_t>(n), now, atOnce, status_);
        atOnce = false;
        const uint32_t elapsed = now - end;
        if (elapsed >= kResyncQuietMs) return;
        if (n == static_cast<int>(sizeof buf)) continue;
        msgloop::WaitReadable(ComPort->PollHandle(), kResyncQuietMs - elapsed);
    }
}

wire::TExchange TSerialLink::Transact(const wire::TCommand& Command, std::span<const uint8_t> Args, uint8_t* Reply,
                                      uint32_t TimeoutMs) {
    SendCommand(Command.Bytes);
    for (uint8_t b : Args) SendByte(b);
    if (Command.ReplyBytes > 0) {
        std::vector<uint8_t> dropped(Reply != nullptr ? 0 : Command.ReplyBytes);
        Receive(Reply != nullptr ? Reply : dropped.data(), Command.ReplyBytes, TimeoutMs, Command.Judged);
    }
    return Outcome();
}

bool TSerialLink::Receive(uint8_t* Reply, int Count, uint32_t TimeoutMs, bool Judged) {
    for (int i = 0; i < Count; ++i) Reply[i] = 0;
    if (linkFailed_) return false;
    // The status poll leaves the port to this wait (a nested call may set the
    // flag for its own waits).
    struct Awaiting {
        bool& flag;
        bool before;
        ~Awaiting() { flag = before; }
    } awaiting{replyAwaited_, replyAwaited_};
    replyAwaited_ = true;
    step_.BeginReply(Count, channel_);
    for (int i = 0; i < Count; ++i) {
        bool timedOut = false;
        uint8_t b = 0;
        if (!ReceiveRaw(b, TimeoutMs, timedOut)) {
            // Its reply may still come: the step counts out what it owes.
            if (timedOut) step_.ReplyTimedOut(rtl::GetTickCount());
            for (int j = 0; j < i; ++j) Reply[j] = 0;
            linkFailed_ = true;
            return false;
        }
        Reply[i] = b;
        step_.ReplyByte();
    }
    if (!Judged) {
        // Its value is no answer: what follows is the next reader's.
        step_.ReplyCame(rtl::GetTickCount());
        step_.TakeReply(rtl::GetTickCount(), status_);
        return true;
    }
    ReadBehindReply();
    if (!linkFailed_ && step_.TakeReply(rtl::GetTickCount(), status_)) return true;
    for (int i = 0; i < Count; ++i) Reply[i] = 0;
    linkFailed_ = true;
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

void TSerialLink::SelectChannel(int32_t Channel) {
    channel_ = Channel;
    SendSequence({wire::ESC, wire::Digit(Channel)});
}

void TSerialLink::SelectForDownload(int32_t Channel) {
    channel_ = Channel;
    SendSequence({wire::ESC, wire::DownloadMode, wire::Digit(Channel)});
}
