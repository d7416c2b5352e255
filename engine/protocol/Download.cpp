// Project download and single-block download. In download mode every byte
// after ESC '!' d goes to the programmer raw, 27 included; each step waits
// for the programmer's CR (or ACK for a commit) and a wrong or missing reply
// ends the download at once.
#include "ParameterBlock.h"
#include "Wire.h"
#include "beep/Beep.h"
#include "MuxProtocol.h"
#include "link/SerialLink.h"

using wire::CR;
namespace cmd = wire::cmd;

namespace {
// The parameter block, or what must come before it, did not get through.
constexpr const char* kParameterErrorText = "Parameter download error";
}  // namespace

bool TMuxProtocol::SendBlock(std::string_view Command, uint32_t Address, const uint8_t* Data, uint16_t Length) {
    link_.SendCommand(Command);
    link_.SendLong(Address);
    link_.SendWord(Length);
    // Its value is never judged, but without it the data must not follow.
    if (!link_.DropReply(1)) return false;
    uint8_t b = 0;
    for (uint16_t i = 0; i < Length; ++i) link_.SendByte(Data[i]);
    link_.SendWord(wire::Sum16(Data, Length));
    return link_.ReceiveByte(b) && b == CR;
}

void TMuxProtocol::EnterDownloadMode(int32_t Channel) {
    link_.SelectForDownload(Channel);
    Downloading = true;
}

// The programmer-multiplexer watches RTS for this pulse.
void TMuxProtocol::EndDownloadMode() {
    if (!link_.PortOpen()) {  // the port failed under the download: nothing to pulse
        Downloading = false;
        return;
    }
    link_.SetRtsLine(true);
    link_.Wait(50);
    link_.SetRtsLine(false);
    link_.Wait(50);
    link_.SetRtsLine(true);
    link_.Wait(200);
    Downloading = false;
}

bool TMuxProtocol::PortOpenFor(TResultCode& Code, std::string& Msg) {
    if (link_.PortOpen()) return true;
    Msg = kNoMultiplexerText;
    Code = rcNoMultiplexer;
    return false;
}

void TMuxProtocol::DownloadProject(const std::string& Name, int32_t Channel, TResultCode& Code, std::string& Msg) {
    if (!PortOpenFor(Code, Msg)) return;
    ProbeProgrammer(Channel, Code, Msg);
    if (Code == rcNoMultiplexer) return;
    if (Msg.compare(0, 3, "ICP") != 0) {
        Msg = "wrong Programmer type";
        Code = rcWrongType;
        return;
    }
    try {
        SendProject(Name, Channel, Code, Msg);
    } catch (...) {
        // A project file that cannot be opened raises; download mode still ends.
        EndDownloadMode();
        throw;
    }
    EndDownloadMode();
}

void TMuxProtocol::SendProject(const std::string& Name, int32_t Channel, TResultCode& Code, std::string& Msg) {
    // A step whose reply was wrong or missing: its own code and text, unless
    // the port failed.
    auto stepFailed = [&](TResultCode StepCode, const char* StepText) {
        wire::LinkOutcome(link_.PortFailed(), StepCode, StepText, Code, Msg);
    };
    EnterDownloadMode(Channel);

    TProjectHeader Header;
    LoadProject(Name, Header, Code, Msg);
    if (Code != rcOk) return;
    if (link_.Failed()) {  // ESC '!' d could not be written
        stepFailed(rcParameterError, kParameterErrorText);
        return;
    }
    uint16_t flashTotal = 0;

    // Whatever the probe left unread must not be taken for a reply. A line
    // that never falls silent would hold the drain: refuse the download then.
    link_.ProcessMessages();
    uint8_t b = 0;
    int drained = 0;
    while (link_.ReadPending(b)) {
        if (++drained >= kMaxDrainBytes) {
            Msg = kParameterErrorText;
            Code = rcParameterError;
            return;
        }
    }

    const std::vector<uint8_t> block = download_detail::BuildParameterBlock(Header, ProgVersion);
    const uint16_t blockSum = wire::Sum16(block.data(), block.size());
    link_.SendCommand(cmd::Parameters);
    for (uint8_t x : block) link_.SendByte(x);
    link_.SendWord(blockSum);
    if (!link_.ReceiveByte(b) || b != CR) {
        stepFailed(rcParameterError, kParameterErrorText);
        return;
    }

    link_.SendCommand(cmd::Option);
    link_.SendByte(Header.OptionFlag() ? 0xFF : 0x00);
    if (!link_.DropReply(2)) {
        stepFailed(rcParameterError, kParameterErrorText);
        return;
    }

    link_.SendCommand(cmd::Erase);
    if (!link_.ReceiveByte(b, TSerialLink::kLongReplyTimeoutMs) || b != CR) {
        stepFailed(rcParameterError, "Memory erase error");
        return;
    }

    if (Header.FlashPresent()) {
        const download_detail::FlashPlan plan = download_detail::PlanFlash(FlashBuf.data(), Header.FlashLength());
        for (const download_detail::FlashSection& s : plan.Sections) {
            if (s.Send && !SendBlock(cmd::FlashBlock, s.Address, FlashBuf.data() + s.Address, s.Length)) {
                stepFailed(rcFlashError, "Flash download error");
                return;
            }
        }
        flashTotal = plan.Total;
    }

    if (Header.EepromPresent() && Header.EepromLength() > 0) {
        if (!SendBlock(cmd::EepromBlock, 0, EepromBuf.data(), static_cast<uint16_t>(Header.EepromLength()))) {
            stepFailed(rcEepromError, "EEprom download error");
            return;
        }
    }

    link_.SendCommand(cmd::EndOfDownload);
    if (ProgVersion > download_detail::kLastBasicVersion) link_.SendWord(flashTotal);
    const bool accepted = link_.ReceiveByte(b, TSerialLink::kLongReplyTimeoutMs) && b == CR;
    beep::MessageBeep();
    if (!accepted) {
        stepFailed(rcDownloadError, "Download error");
        return;
    }
    // Success: rcOk (34) and the empty text that LoadProject set are the answer.
}

void TMuxProtocol::DownloadBlock(int32_t Kind, const uint8_t* Data, int32_t Size, uint32_t Address, int32_t Channel,
                                 TResultCode& Code, std::string& Msg) {
    const bool flash = Kind == 1;
    const TResultCode kindCode = flash ? rcFlashError : rcEepromError;
    const char* kindText = flash ? "Flash download error" : "EEprom download error";
    const std::string_view block = flash ? cmd::FlashBlock : cmd::EepromBlock;
    const std::string_view commit = flash ? cmd::WriteFlash : cmd::WriteEeprom;

    if (!PortOpenFor(Code, Msg)) return;
    // The length field has 16 bits; anything else would send other bytes than it announces.
    if (Size < 1 || Size > 65535 || Data == nullptr) {
        Msg = kindText;
        Code = kindCode;
        return;
    }

    // What waits is status, not this block's reply.
    TakeWaitingBytes();
    EnterDownloadMode(Channel);
    Code = rcOk;

    uint8_t b = 0;
    bool ok = SendBlock(block, Address, Data, static_cast<uint16_t>(Size));
    if (ok) {
        link_.SendCommand(commit);
        ok = link_.ReceiveByte(b) && b == wire::ACK;
    }
    if (!ok) wire::LinkOutcome(link_.PortFailed(), kindCode, kindText, Code, Msg);
    // Leave download mode as a project download does, so that status polling works again.
    EndDownloadMode();
}
