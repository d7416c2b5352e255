// Byte primitives on the serial port. Every wait dispatches the caller's main
// context and is bounded, so a silent peer or a failed port ends the
// operation instead of holding the caller.
#include "mainformdll.h"

#include "ComPorts.h"
#include "msgloop/MsgLoop.h"
#include "rtl/Rtl.h"

namespace {
// A read attempt that comes back sooner than this did not wait on the line
// (an error); block briefly before the next, so the loop never spins.
constexpr uint32_t kQuickFailMs = 2;
constexpr uint32_t kRetryPauseMs = 5;
}  // namespace

bool TKForm::PortOpen() { return ComPort->Connected(); }

bool TKForm::OpenPort(const std::string& Name) {
    // The component refuses a new name on an open port.
    if (ComPort->Connected()) ClosePort();
    ComPort->SetComName(Name);
    return ComPort->Open() == 0;
}

void TKForm::ClosePort() { ComPort->Close(); }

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

bool TKForm::SendByte(uint8_t B) {
    if (LinkFailed) return false;
    if (ComPort->WriteByte(B)) return true;
    const uint32_t start = rtl::GetTickCount();
    while (ComPort->Connected() && rtl::GetTickCount() - start <= WriteTimeoutMs) {
        msgloop::BlockForEvents(kRetryPauseMs);
        if (ComPort->WriteByte(B)) return true;
    }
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
            break;
        }
        const uint32_t before = rtl::GetTickCount();
        uint8_t b = 0;
        if (ComPort->ReadByte(b)) {
            B = b;
            return true;
        }
        const uint32_t now = rtl::GetTickCount();
        if (now - start > TimeoutMs) break;
        if (now - before < kQuickFailMs) msgloop::BlockForEvents(kRetryPauseMs);
    }
    LinkFailed = true;
    return false;
}

int32_t TKForm::InQueCount() {
    int n = ComPort->InQueCount();
    return n < 0 ? 0 : n;
}

bool TKForm::ReadPending(uint8_t& B) { return ComPort->ReadByte(B); }
