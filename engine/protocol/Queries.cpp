// Channel queries, the start of programming and the status poll that splits
// the received stream by the multiplexer's channel markers.
#include <string>

#include "Wire.h"
#include "MuxProtocol.h"
#include "SerialLink.h"
#include "Readings.h"

namespace cmd = wire::cmd;

namespace {
// A query's text when its ICP did not answer.
std::string NotAnsweringText(int32_t Channel) { return "ICP not answering at Multiport " + std::to_string(Channel); }
}  // namespace

bool TMuxProtocol::CheckChannel(int32_t Channel, TResultCode& Code, std::string& Msg) {
    if (!MuxPresent) {
        Msg = kNoMultiplexerText;
        Code = rcNoMultiplexer;
        return false;
    }
    const TResultCode stored = ChannelStatus[Channel].Code;
    if (stored == rcUnknown || stored == rcNotFound) {
        Msg = "ICP not found";
        Code = rcNotFound;
        return false;
    }
    // What arrived since the last command is status (or a stray reply), never
    // this command's reply.
    TakeWaitingBytes();
    link_.SelectChannel(Channel);
    return true;
}

bool TMuxProtocol::Ask(int32_t Channel, const wire::TCommand& Command, uint8_t* Reply, TResultCode& Code,
                       std::string& Msg) {
    if (!CheckChannel(Channel, Code, Msg)) return false;
    const wire::TExchange outcome = link_.Transact(Command, {}, Reply);
    if (outcome == wire::TExchange::exOk) return true;
    wire::LinkOutcome(outcome, rcNotFound, NotAnsweringText(Channel), Code, Msg);
    return false;
}

void TMuxProtocol::ReadProjectName(int32_t Channel, int32_t& ProjValue, TResultCode& Code, std::string& Msg) {
    ProjValue = 0;
    // L, the name bytes, a 32-bit value low byte first.
    uint8_t reply[cmd::ProjectName.ReplyBytes];
    if (!Ask(Channel, cmd::ProjectName, reply, Code, Msg)) return;
    const uint8_t len = reply[0];
    std::string name(reinterpret_cast<const char*>(reply + 1),
                     len > wire::kProjectNameBytes ? wire::kProjectNameBytes : len);
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(reply[1 + wire::kProjectNameBytes + i]) << (8 * i);
    ProjValue = static_cast<int32_t>(value);
    Msg = name;
    Code = rcOk;
}

bool TMuxProtocol::ReadWord(int32_t Channel, const wire::TCommand& Command, int32_t& Value, TResultCode& Code,
                            std::string& Msg) {
    uint8_t reply[2];
    static_assert(cmd::Accu.ReplyBytes == 2 && cmd::TargetVoltage.ReplyBytes == 2);
    if (!Ask(Channel, Command, reply, Code, Msg)) return false;
    Value = reply[0] + 256 * reply[1];
    return true;
}

void TMuxProtocol::ReadAccuState(int32_t Channel, int32_t& AccuPercent, TResultCode& Code, std::string& Msg) {
    AccuPercent = 0;
    int32_t raw = 0;
    if (!ReadWord(Channel, cmd::Accu, raw, Code, Msg)) return;
    AccuPercent = readings::AccuPercent(raw);
    Msg = std::to_string(AccuPercent);
    Code = rcOk;
}

void TMuxProtocol::ReadTargetVoltage(int32_t Channel, int32_t& Voltage, TResultCode& Code, std::string& Msg) {
    Voltage = 0;
    if (!ReadWord(Channel, cmd::TargetVoltage, Voltage, Code, Msg)) return;
    Msg = readings::VoltageText(Voltage);
    Code = rcOk;
}

void TMuxProtocol::StartProgramming(int32_t Channel, TResultCode& Code, std::string& Msg) {
    if (!CheckChannel(Channel, Code, Msg)) return;
    const TResultCode before = ChannelStatus[Channel].Code;
    ChannelStatus[Channel].Code = rcOk;
    if (const wire::TExchange outcome = link_.Transact(cmd::Program); outcome != wire::TExchange::exOk) {
        ChannelStatus[Channel].Code = before;  // no cycle was started
        wire::LinkOutcome(outcome, rcNotFound, NotAnsweringText(Channel), Code, Msg);
        return;
    }
    Msg = "programming";
    Code = rcOk;
}

void TMuxProtocol::QueryDevice(int32_t Channel, TResultCode& Code, std::string& Msg) {
    uint8_t b = 0;
    if (!Ask(Channel, cmd::DeviceState, &b, Code, Msg)) return;
    const readings::TDeviceState state = readings::DeviceStateOf(b);
    Msg = state.Text;
    Code = state.Code;
}

void TMuxProtocol::GetChannelStatus(int32_t Channel, TResultCode& Code, std::string& Msg) {
    Msg = ChannelStatus[Channel].Text;
    Code = ChannelStatus[Channel].Code;
}

void TMuxProtocol::PollStatus() {
    // A reply awaited under this call keeps its bytes.
    if (link_.ReplyAwaited()) return;
    TakeWaitingBytes();
}

void TMuxProtocol::SplitStatus() {
    // Split by index. piece[c + 1] is the range of channel c's bytes in
    // RxText, piece[0] that of the bytes of no known channel.
    struct Range {
        size_t from = 0, to = 0;
    };
    std::array<Range, CHANLINK_CHANNELS + 1> piece;
    const char marker = static_cast<char>(wire::ESC);
    size_t pos = 0;
    for (;;) {
        if (RxText.size() - pos <= 1) break;
        const size_t esc = RxText.find(marker, pos);
        if (esc == std::string::npos) break;
        piece[StatusChannel + 1] = Range{pos, esc};  // replaces an earlier piece of the same channel
        pos = esc;
        if (RxText.size() - pos > 1) {
            StatusChannel = wire::ChannelOf(static_cast<uint8_t>(RxText[pos + 1]));
            pos += 2;
        }
    }
    if (RxText.find(marker, pos) == std::string::npos) {
        piece[StatusChannel + 1] = Range{pos, RxText.size()};
        pos = RxText.size();
    }

    for (int ch = 0; ch < CHANLINK_CHANNELS; ++ch) {
        const Range r = piece[ch + 1];
        for (size_t i = r.from; i < r.to; ++i) {
            const wire::StatusEntry e = wire::StatusOf(static_cast<uint8_t>(RxText[i]));
            if (e.Text != nullptr) ChannelStatus[ch] = TChannelStatus{e.Text, e.Code};
        }
    }
    // What stays is empty or a single ESC whose channel character is still to come.
    RxText.erase(0, pos);
}
