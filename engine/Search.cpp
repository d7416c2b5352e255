// Finding the multiplexer on a COM port and probing the programmer behind a
// channel.
#include <string>

#include "ComPorts.h"
#include "mainformdll.h"
#include "rtl/Rtl.h"

namespace {
constexpr uint8_t ESC = 27;

char Digit(int32_t Channel) { return static_cast<char>('0' + Channel); }

// What a probe reports when the link broke during it.
void ProbeLinkFailure(const TKForm& form, int32_t Channel, TResultCode& Code, std::string& Msg) {
    if (form.WriteFailed) {
        Code = rcNoMultiplexer;
        Msg = "serial port failed";
    } else {
        Code = rcNotFound;
        Msg = "programmer not answering at Multiport " + std::to_string(Channel);
    }
}
}  // namespace

void TKForm::FindMultiplexer(int32_t& Port, TResultCode& Code, std::string& Msg) {
    // Nested in the closing of the port (a timer of the caller): that port is
    // not ours to open or close now.
    if (PortClosing > 0) {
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
        Msg = "Multiplexer at " + ComPort->ComName();
        Code = rcMultiplexerFound;
    } else {
        if (ComPort->Connected()) ClosePort();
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
    LinkFailed = false;
    WriteFailed = false;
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

    SendByte(ESC);
    SendByte('p');
    for (int i = 0; i < 4; ++i) {
        SendByte(ESC);
        SendByte('p');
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
    if (b != '?' && b != 'M') {
        ClosePort();
        return;
    }
    MuxPresent = true;
    for (int reads = 1; reads < MuxDrainReads && InQueCount() > 0; ++reads) {
        if (!ReadPending(b)) break;
    }
}

void TKForm::ProbeProgrammer(int32_t Channel, TResultCode& Code, std::string& Msg) {
    if (!MuxPresent) {
        Code = rcNoMultiplexer;
        return;
    }
    const std::string n = std::to_string(Channel);
    const uint8_t d = static_cast<uint8_t>(Digit(Channel));
    ChannelStatus[Channel] = TChannelStatus{"?", rcUnknown};

    // Channel pulse, then selection.
    SendByte(ESC); SendByte('R'); SendByte(d);
    Wait(50);
    SendByte(ESC); SendByte('r'); SendByte(d);
    Wait(50);
    SendByte(ESC); SendByte('R'); SendByte(d);
    Wait(500);
    SendByte(ESC); SendByte(d);

    for (int i = 0; i < 4; ++i) {
        SendByte('p');
        ProcessMessages();
    }
    Wait(500);
    if (LinkFailed) {
        ProgVersion = 0;
        ProbeLinkFailure(*this, Channel, Code, Msg);
        return;
    }

    bool found = false;
    uint8_t b = 0;
    for (int reads = 0; reads < MaxDrainBytes && InQueCount() > 0; ++reads) {
        if (!ReadPending(b)) break;
        if (b == '?' || b == 'S') found = true;
    }
    if (!found) {
        Msg = "programmer not found! at Multiport " + n;
        ProgVersion = 0;
        Code = rcNotFound;
        return;
    }

    uint8_t c1 = 0, c2 = 0;
    SendByte('V');
    ReceiveByte(c1);
    ReceiveByte(c2);
    if (LinkFailed) {
        ProgVersion = 0;
        ProbeLinkFailure(*this, Channel, Code, Msg);
        return;
    }
    const std::string text{static_cast<char>(c1), '.', static_cast<char>(c2)};
    // Always '.', whatever the host's regional settings.
    std::optional<double> v = rtl::TryStrToFloat(text, false, '.');
    ProgVersion = v ? static_cast<int32_t>(rtl::RoundHalfEven(*v * 100.0)) : 0;

    if (ProgVersion >= 260 && ProgVersion < 400) {
        SendByte('v');
        ReceiveByte(b);
        ReceiveByte(b);
        if (LinkFailed) {
            ProbeLinkFailure(*this, Channel, Code, Msg);
            return;
        }
    }
    if (ProgVersion <= 500) {
        Msg = "ISP at Multiport " + n;
        Code = rcWrongType;
        return;
    }

    bool failed = false;
    for (uint8_t test : {uint8_t{'F'}, uint8_t{'E'}, uint8_t{'P'}}) {
        SendByte('u');
        SendByte(test);
        ReceiveByte(b);
        if (b == 0) failed = true;
    }
    if (!LinkFailed && !failed) {
        SendByte('a');
        ReceiveByte(b);
    }
    if (LinkFailed) {
        ProbeLinkFailure(*this, Channel, Code, Msg);
        return;
    }
    Msg = "ICP at Multiport " + n;
    if (failed) {
        Code = rcIcpMemoryFailed;
        ChannelStatus[Channel] = TChannelStatus{"ICP found memory failed", rcIcpMemoryFailed};
    } else {
        Code = rcIcpFound;
        ChannelStatus[Channel] = TChannelStatus{"ICP found", rcIcpFound};
    }
}
