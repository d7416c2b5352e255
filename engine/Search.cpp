// Finding the multiplexer on a COM port and probing the programmer behind a
// channel.
#include <string>

#include "ComPorts.h"
#include "Wire.h"
#include "mainformdll.h"
#include "rtl/Rtl.h"

using wire::Digit;
using wire::ESC;
namespace cmd = wire::cmd;

void TKForm::FindMultiplexer(int32_t& Port, TResultCode& Code, std::string& Msg) {
    // Nested in the closing of the port (a timer of the caller): that port is
    // not ours to open or close now.
    if (link_.Closing()) {
        Code = rcBusy;
        Msg = "Busy";
        return;
    }
    const uint32_t search = ++Searches;
    struct Depth {
        int& n;
        ~Depth() { --n; }
    } depth{++SearchDepth};
    for (TChannelStatus& s : ChannelStatus) s = TChannelStatus{};
    MuxPresent = false;
    if (Port != 0) {
        // "COM-1" would name a relative path; there is no such port.
        if (Port > 0) ProbeComPort("COM" + std::to_string(Port));
    } else {
        while (!MuxPresent && Port < 9 && search == Searches) {
            ++Port;
            ProbeComPort("COM" + std::to_string(Port));
        }
    }
    if (search != Searches) {
        // A search nested in this one's waits has run to its end: the port is
        // as it left it, and so is the answer.
        Port = LastSearchPort;
        Code = LastSearchCode;
        Msg = LastSearchMsg;
        return;
    }
    if (MuxPresent) {
        Msg = "Multiplexer at " + link_.PortName();
        Code = rcMultiplexerFound;
    } else {
        if (link_.PortOpen()) ClosePort();
        Msg = "Check Com Port";
        Code = rcNoMultiplexer;
    }
    LastSearchPort = Port;
    LastSearchCode = Code;
    LastSearchMsg = Msg;
}

void TKForm::ProbeComPort(const std::string& Name) {
    const uint32_t search = Searches;
    // After each dispatch step: a search nested there owns the port now.
    auto overtaken = [&] { return search != Searches; };
    BeginOperation();
    if (!OpenPort(Name)) {
        if (!overtaken()) ClosePort();
        return;
    }
    if (overtaken()) return;
    SetControlLines(true);
    SetRtsLine(true);
    Wait(50);
    if (overtaken()) return;
    SetControlLines(false);
    for (int i = 0; i < 6; ++i) ProcessMessages();
    Wait(50);
    if (overtaken()) return;
    SetControlLines(true);
    Wait(500);
    if (overtaken()) return;

    SendSequence({ESC, wire::MuxProbe});
    for (int i = 0; i < 4; ++i) {
        SendSequence({ESC, wire::MuxProbe});
        ProcessMessages();
        if (overtaken()) return;
    }
    Wait(200);
    if (overtaken()) return;

    uint8_t b = 0;
    if (InQueCount() <= 0 || !ReadPending(b)) {
        ClosePort();
        return;
    }
    // Only the first byte decides.
    if (!wire::IsMuxAnswer(b)) {
        ClosePort();
        return;
    }
    MuxPresent = true;
    for (int reads = 1; reads < kMuxDrainReads && InQueCount() > 0; ++reads) {
        if (!ReadPending(b)) break;
    }
}

void TKForm::ProbeProgrammer(int32_t Channel, TResultCode& Code, std::string& Msg) {
    if (!MuxPresent) {
        Code = rcNoMultiplexer;
        return;
    }
    const std::string n = std::to_string(Channel);
    const uint8_t d = Digit(Channel);
    ChannelStatus[Channel] = TChannelStatus{"?", rcUnknown};
    // True when the link broke during the probe; the outcome names the
    // failed port or the silent programmer.
    auto linkBroke = [&] {
        if (!link_.Failed()) return false;
        wire::LinkOutcome(link_.PortFailed(), rcNotFound, "programmer not answering at Multiport " + n, Code, Msg);
        return true;
    };

    // Channel pulse, then selection.
    SendSequence({ESC, wire::PulseHigh, d});
    Wait(50);
    SendSequence({ESC, wire::PulseLow, d});
    Wait(50);
    SendSequence({ESC, wire::PulseHigh, d});
    Wait(500);
    SelectChannel(Channel);

    for (int i = 0; i < 4; ++i) {
        SendCommand(cmd::Presence);
        ProcessMessages();
    }
    Wait(500);
    // No version until the programmer has told it.
    ProgVersion = 0;
    if (linkBroke()) return;

    bool found = false;
    uint8_t b = 0;
    for (int reads = 0; reads < kMaxDrainBytes && InQueCount() > 0; ++reads) {
        if (!ReadPending(b)) break;
        if (wire::IsProgrammerAnswer(b)) found = true;
    }
    if (!found) {
        Msg = "programmer not found! at Multiport " + n;
        Code = rcNotFound;
        return;
    }

    uint8_t c1 = 0, c2 = 0;
    SendCommand(cmd::Version);
    AwaitReply(2);
    ReceiveByte(c1);
    ReceiveByte(c2);
    if (linkBroke()) return;
    const std::string text{static_cast<char>(c1), '.', static_cast<char>(c2)};
    // Always '.', whatever the host's regional settings.
    std::optional<double> v = rtl::TryStrToFloat(text, false, '.');
    ProgVersion = v ? static_cast<int32_t>(rtl::RoundHalfEven(*v * 100.0)) : 0;

    if (ProgVersion >= 260 && ProgVersion < 400) {
        SendCommand(cmd::kOldVersion);
        AwaitReply(2);
        ReceiveByte(b);
        ReceiveByte(b);
        if (linkBroke()) return;
    }
    if (ProgVersion <= 500) {
        Msg = "ISP at Multiport " + n;
        Code = rcWrongType;
        return;
    }

    bool failed = false;
    // All three always run.
    for (std::string_view test : {cmd::FlashTest, cmd::EepromTest, cmd::ThirdTest}) {
        SendCommand(test);
        ReceiveByte(b);
        if (b == 0) failed = true;
    }
    if (!link_.Failed() && !failed) {
        SendCommand(cmd::kTestsPassed);
        ReceiveByte(b);
    }
    if (linkBroke()) return;
    Msg = "ICP at Multiport " + n;
    if (failed) {
        Code = rcIcpMemoryFailed;
        ChannelStatus[Channel] = TChannelStatus{"ICP found memory failed", rcIcpMemoryFailed};
    } else {
        Code = rcIcpFound;
        ChannelStatus[Channel] = TChannelStatus{"ICP found", rcIcpFound};
    }
}
