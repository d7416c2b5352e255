// Finding the multiplexer on a COM port and probing the programmer behind a
// channel.
#include <string>

#include "Wire.h"
#include "MuxProtocol.h"
#include "SerialLink.h"
#include "rtl/Rtl.h"

using wire::Digit;
using wire::ESC;
namespace cmd = wire::cmd;

void TMuxProtocol::FindMultiplexer(int32_t& Port, TResultCode& Code, std::string& Msg) {
    // Nested in the closing of the port (a timer of the caller): that port is
    // not ours to open or close now.
    if (link_.Closing()) {
        Code = rcBusy;
        Msg = "Busy";
        return;
    }
    const uint32_t search = ++searches_;
    struct Depth {
        int& n;
        ~Depth() { --n; }
    } depth{++searchDepth_};
    for (TChannelStatus& s : ChannelStatus) s = TChannelStatus{};
    MuxPresent = false;
    if (Port != 0) {
        // "COM-1" would name a relative path; there is no such port.
        if (Port > 0) ProbeComPort("COM" + std::to_string(Port));
    } else {
        while (!MuxPresent && Port < 9 && search == searches_) {
            ++Port;
            ProbeComPort("COM" + std::to_string(Port));
        }
    }
    if (search != searches_) {
        // A search nested in this one's waits has run to its end: the port is
        // as it left it, and so is the answer.
        Port = lastSearchPort_;
        Code = lastSearchCode_;
        Msg = lastSearchMsg_;
        return;
    }
    if (MuxPresent) {
        Msg = "Multiplexer at " + link_.PortName();
        Code = rcMultiplexerFound;
    } else {
        if (link_.PortOpen()) link_.ClosePort();
        Msg = "Check Com Port";
        Code = rcNoMultiplexer;
    }
    lastSearchPort_ = Port;
    lastSearchCode_ = Code;
    lastSearchMsg_ = Msg;
}

void TMuxProtocol::ProbeComPort(const std::string& Name) {
    const uint32_t search = searches_;
    // After each dispatch step: a search nested there owns the port now.
    auto overtaken = [&] { return search != searches_; };
    link_.BeginOperation();
    if (!link_.OpenPort(Name)) {
        if (!overtaken()) link_.ClosePort();
        return;
    }
    if (overtaken()) return;
    link_.SetControlLines(true);
    link_.SetRtsLine(true);
    link_.Wait(wire::kPulseStepMs);
    if (overtaken()) return;
    link_.SetControlLines(false);
    for (int i = 0; i < 6; ++i) link_.ProcessMessages();
    link_.Wait(wire::kPulseStepMs);
    if (overtaken()) return;
    link_.SetControlLines(true);
    link_.Wait(wire::kPulseSettleMs);
    if (overtaken()) return;

    link_.SendSequence({ESC, wire::MuxProbe});
    for (int i = 0; i < 4; ++i) {
        link_.SendSequence({ESC, wire::MuxProbe});
        link_.ProcessMessages();
        if (overtaken()) return;
    }
    link_.Wait(wire::kMuxAnswerWaitMs);
    if (overtaken()) return;

    uint8_t b = 0;
    if (link_.InQueCount() <= 0 || !link_.ReadPending(b)) {
        link_.ClosePort();
        return;
    }
    // Only the first byte decides.
    if (!wire::IsMuxAnswer(b)) {
        link_.ClosePort();
        return;
    }
    MuxPresent = true;
    for (int reads = 1; reads < kMuxDrainReads && link_.InQueCount() > 0; ++reads) {
        if (!link_.ReadPending(b)) break;
    }
}

void TMuxProtocol::ProbeProgrammer(int32_t Channel, TResultCode& Code, std::string& Msg) {
    if (!MuxPresent) {
        Code = rcNoMultiplexer;
        return;
    }
    const std::string n = std::to_string(Channel);
    const uint8_t d = Digit(Channel);
    // What waits is status of the other channels, not this probe's answer.
    TakeWaitingBytes();
    ChannelStatus[Channel] = TChannelStatus{"?", rcUnknown};
    // True when the link broke during the probe; the outcome names the
    // failed port or the silent programmer.
    auto linkBroke = [&] {
        const wire::TExchange outcome = link_.Outcome();
        if (outcome == wire::TExchange::exOk) return false;
        wire::LinkOutcome(outcome, rcNotFound, "programmer not answering at Multiport " + n, Code, Msg);
        return true;
    };

    // Channel pulse, then selection.
    link_.SendSequence({ESC, wire::PulseHigh, d});
    link_.Wait(wire::kPulseStepMs);
    link_.SendSequence({ESC, wire::PulseLow, d});
    link_.Wait(wire::kPulseStepMs);
    link_.SendSequence({ESC, wire::PulseHigh, d});
    link_.Wait(wire::kPulseSettleMs);
    link_.SelectChannel(Channel);

    for (int i = 0; i < 4; ++i) {
        link_.Transact(cmd::Presence);
        link_.ProcessMessages();
    }
    link_.Wait(wire::kPresenceWaitMs);
    // No version until the programmer has told it.
    ProgVersion = 0;
    if (linkBroke()) return;

    bool found = false;
    uint8_t b = 0;
    for (int reads = 0; reads < kMaxDrainBytes && link_.InQueCount() > 0; ++reads) {
        if (!link_.ReadPending(b)) break;
        if (wire::IsProgrammerAnswer(b)) found = true;
    }
    if (!found) {
        Msg = "programmer not found! at Multiport " + n;
        Code = rcNotFound;
        return;
    }

    uint8_t version[cmd::Version.ReplyBytes];
    link_.Transact(cmd::Version, {}, version);
    if (linkBroke()) return;
    const std::string text{static_cast<char>(version[0]), '.', static_cast<char>(version[1])};
    // Always '.', whatever the host's regional settings.
    std::optional<double> v = rtl::TryStrToFloat(text, false, '.');
    ProgVersion = v ? static_cast<int32_t>(rtl::RoundHalfEven(*v * 100.0)) : 0;

    if (ProgVersion >= wire::kFirstOldVersionReply && ProgVersion < wire::kEndOldVersionReply) {
        link_.Transact(cmd::OldVersion);
        if (linkBroke()) return;
    }
    if (ProgVersion <= wire::kLastIspVersion) {
        Msg = "ISP at Multiport " + n;
        Code = rcWrongType;
        return;
    }

    bool failed = false;
    // All three always run.
    for (const wire::TCommand& test : {cmd::FlashTest, cmd::EepromTest, cmd::ThirdTest}) {
        link_.Transact(test, {}, &b);
        if (b == 0) failed = true;
    }
    if (link_.Outcome() == wire::TExchange::exOk && !failed) link_.Transact(cmd::TestsPassed);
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
