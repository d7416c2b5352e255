// The engine's side of the wire protocol: sequences, commands and numbers go
// out one byte at a time through SendByte, and a broken link is reported the
// same way by every step.
#include "Wire.h"

#include <utility>

#include "mainformdll.h"

namespace wire {

void LinkOutcome(bool PortFailed, TResultCode StepCode, std::string StepText, TResultCode& Code, std::string& Msg) {
    if (PortFailed) {
        Code = rcNoMultiplexer;
        Msg = PortFailedText;
    } else {
        Code = StepCode;
        Msg = std::move(StepText);
    }
}

}  // namespace wire

void TKForm::SendSequence(std::initializer_list<uint8_t> Bytes) {
    for (uint8_t b : Bytes) SendByte(b);
}

void TKForm::SendCommand(std::string_view Command) {
    for (char c : Command) SendByte(static_cast<uint8_t>(c));
}

void TKForm::SendWord(uint16_t Value) {
    SendByte(static_cast<uint8_t>(Value));
    SendByte(static_cast<uint8_t>(Value >> 8));
}

void TKForm::SendLong(uint32_t Value) {
    for (int i = 0; i < 4; ++i) SendByte(static_cast<uint8_t>(Value >> (8 * i)));
}

void TKForm::SelectChannel(int32_t Channel) { SendSequence({wire::ESC, wire::Digit(Channel)}); }
