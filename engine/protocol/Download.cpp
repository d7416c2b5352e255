// Project download and single-block download. In download mode every byte
// after ESC '!' d goes to the programmer raw, 27 included; each step waits
// for the programmer's CR (or ACK for a commit) and a wrong or missing reply
// ends the download at once.
#include "CompIO.h"
#include "ParameterBlock.h"
#include "ProjectFile.h"
#include "Wire.h"
#include "beep/Beep.h"
#include "MuxProtocol.h"
#include "SerialLink.h"

using wire::CR;
namespace cmd = wire::cmd;

namespace {
// The parameter block, or what must come before it, did not get through.
constexpr const char* kParameterErrorText = "Parameter download error";
}  // namespace

bool TMuxProtocol::SendBlock(const wire::TCommand& Command, uint32_t Address, const uint8_t* Data, uint16_t Length) {
    const uint8_t header[6] = {static_cast<uint8_t>(Address),       static_cast<uint8_t>(Address >> 8),
                               static_cast<uint8_t>(Address >> 16), static_cast<uint8_t>(Address >> 24),
                               static_cast<uint8_t>(Length),        static_cast<uint8_t>(Length >> 8)};
    // Its reply byte is never judged, but without it the data must not follow.
    if (link_.Transact(Command, header) != wire::TExchange::exOk) return false;
    std::vector<uint8_t> data(Data, Data + Length);
    const uint16_t sum = wire::Sum16(Data, Length);
    data.push_back(static_cast<uint8_t>(sum));
    data.push_back(static_cast<uint8_t>(sum >> 8));
    uint8_t b = 0;
    return link_.Transact(cmd::BlockData, data, &b) == wire::TExchange::exOk && b == CR;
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
    link_.Wait(wire::kPulseStepMs);
    link_.SetRtsLine(false);
    link_.Wait(wire::kPulseStepMs);
    link_.SetRtsLine(true);
    link_.Wait(wire::kRtsPulseSettleMs);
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
    } catch (const EInOutError& e) {
        // A project file that exists but cannot be opened raises.
        Code = rcFileNotFound;
        Msg = std::string(project_file::kCannotOpenText) + e.what();
    } catch (...) {
        EndDownloadMode();  // download mode ends whatever happened
        throw;
    }
    EndDownloadMode();
}

void TMuxProtocol::SendProject(const std::string& Name, int32_t Channel, TResultCode& Code, std::string& Msg) {
    // A step whose reply was wrong or missing: its own code and text, unless
    // the port failed.
    auto stepFailed = [&](TResultCode StepCode, const char* StepText) {
        wire::LinkOutcome(link_.Outcome(), StepCode, StepText, Code, Msg);
    };
    EnterDownloadMode(Channel);

    TProjectHeader Header;
    LoadProject(Name, Header, Code, Msg);
    if (Code != rcOk) return;
    if (link_.Outcome() != wire::TExchange::exOk) {  // ESC '!' d could not be written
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

    std::vector<uint8_t> block = download_detail::BuildParameterBlock(Header, ProgVersion);
    const uint16_t blockSum = wire::Sum16(block.data(), block.size());
    block.push_back(static_cast<uint8_t>(blockSum));
    block.push_back(static_cast<uint8_t>(blockSum >> 8));
    if (link_.Transact(cmd::Parameters, block, &b) != wire::TExchange::exOk || b != CR) {
        stepFailed(rcParameterError, kParameterErrorText);
        return;
    }

    const uint8_t option[1] = {static_cast<uint8_t>(Header.OptionFlag() ? 0xFF : 0x00)};
    if (link_.Transact(cmd::Option, option) != wire::TExchange::exOk) {
        stepFailed(rcParameterError, kParameterErrorText);
        return;
    }

    if (link_.Transact(cmd::Erase, {}, &b, TSerialLink::kLongReplyTimeoutMs) != wire::TExchange::exOk || b != CR) {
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

    const uint8_t total[2] = {static_cast<uint8_t>(flashTotal), static_cast<uint8_t>(flashTotal >> 8)};
    const std::span<const uint8_t> totalArg =
        ProgVersion > wire::kLastBasicVersion ? std::span<const uint8_t>(total) : std::span<const uint8_t>();
    const bool accepted =
        link_.Transact(cmd::EndOfDownload, totalArg, &b, TSerialLink::kLongReplyTimeoutMs) == wire::TExchange::exOk &&
        b == CR;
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
    const wire::TCommand& block = flash ? cmd::FlashBlock : cmd::EepromBlock;
    const wire::TCommand& commit = flash ? cmd::WriteFlash : cmd::WriteEeprom;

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
    if (ok) ok = link_.Transact(commit, {}, &b) == wire::TExchange::exOk && b == wire::ACK;
    if (!ok) wire::LinkOutcome(link_.Outcome(), kindCode, kindText, Code, Msg);
    // Leave download mode as a project download does, so that status polling works again.
    EndDownloadMode();
}
