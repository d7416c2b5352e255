// Project download and single-block download. In download mode every byte
// after ESC '!' d goes to the programmer raw, 27 included; each step waits
// for the programmer's CR (or ACK for a commit) and a wrong or missing reply
// ends the download at once.
#include "ParameterBlock.h"
#include "beep/Beep.h"
#include "mainformdll.h"

namespace {

constexpr uint8_t ESC = 27;
constexpr uint8_t CR = 13;
constexpr uint8_t ACK = 6;

// The outcome of a failed step: a port that failed under the call is no
// multiplexer any more; a silent or refusing programmer gets the step's code.
void StepFailed(const TKForm& form, TResultCode StepCode, const char* StepText, TResultCode& Code,
                std::string& Msg) {
    if (form.WriteFailed) {
        Code = rcNoMultiplexer;
        Msg = "serial port failed";
    } else {
        Code = StepCode;
        Msg = StepText;
    }
}

// Sends one block: 'u' Kind, address, length, the dropped reply byte, the data
// and their sum; true when the programmer took the block (CR).
bool SendBlock(TKForm& form, uint8_t Kind, uint32_t Address, const uint8_t* Data, uint16_t Length) {
    form.SendByte('u');
    form.SendByte(Kind);
    for (int i = 0; i < 4; ++i) form.SendByte(static_cast<uint8_t>(Address >> (8 * i)));
    form.SendByte(static_cast<uint8_t>(Length));
    form.SendByte(static_cast<uint8_t>(Length >> 8));
    uint8_t b = 0;
    // Its value is never judged, but without it the data must not follow.
    if (!form.ReceiveByte(b)) return false;
    uint16_t sum = 0;
    for (uint16_t i = 0; i < Length; ++i) {
        form.SendByte(Data[i]);
        sum = static_cast<uint16_t>(sum + Data[i]);
    }
    form.SendByte(static_cast<uint8_t>(sum));
    form.SendByte(static_cast<uint8_t>(sum >> 8));
    return form.ReceiveByte(b) && b == CR;
}

// Leaves download mode: the programmer-multiplexer watches RTS for this pulse.
void EndDownloadMode(TKForm& form) {
    if (!form.PortOpen()) {  // the port failed under the download: nothing to pulse
        form.Downloading = false;
        return;
    }
    form.SetRtsLine(true);
    form.Wait(50);
    form.SetRtsLine(false);
    form.Wait(50);
    form.SetRtsLine(true);
    form.Wait(200);
    form.Downloading = false;
}

}  // namespace

void TKForm::DownloadProject(const std::string& Name, int32_t Channel, TResultCode& Code, std::string& Msg) {
    if (!PortOpen()) {
        Msg = "No multiplexer";
        Code = rcNoMultiplexer;
        return;
    }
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
        EndDownloadMode(*this);
        throw;
    }
    EndDownloadMode(*this);
}

void TKForm::SendProject(const std::string& Name, int32_t Channel, TResultCode& Code, std::string& Msg) {
    SendByte(ESC);
    SendByte('!');
    SendByte(static_cast<uint8_t>('0' + Channel));
    Downloading = true;

    TProjectHeader Header;
    LoadProject(Name, Header, Code, Msg);
    if (Code != rcOk) return;
    if (LinkFailed) {  // ESC '!' d could not be written
        StepFailed(*this, rcParameterError, "Parameter download error", Code, Msg);
        return;
    }
    uint16_t flashTotal = 0;

    // Whatever the probe left unread must not be taken for a reply. A line
    // that never falls silent would hold the drain: refuse the download then.
    ProcessMessages();
    uint8_t b = 0;
    int drained = 0;
    while (ReadPending(b)) {
        if (++drained >= MaxDrainBytes) {
            Msg = "Parameter download error";
            Code = rcParameterError;
            return;
        }
    }

    const std::vector<uint8_t> block = download_detail::BuildParameterBlock(Header, ProgVersion);
    const uint16_t blockSum = download_detail::Sum16(block.data(), block.size());
    SendByte('U');
    for (uint8_t x : block) SendByte(x);
    SendByte(static_cast<uint8_t>(blockSum));
    SendByte(static_cast<uint8_t>(blockSum >> 8));
    if (!ReceiveByte(b) || b != CR) {
        StepFailed(*this, rcParameterError, "Parameter download error", Code, Msg);
        return;
    }

    SendByte('t');
    SendByte(Header.OptionFlag() ? 0xFF : 0x00);
    if (!ReceiveByte(b) || !ReceiveByte(b)) {
        StepFailed(*this, rcParameterError, "Parameter download error", Code, Msg);
        return;
    }

    SendByte('u');
    SendByte('c');
    if (!ReceiveByte(b, LongReplyTimeoutMs) || b != CR) {
        StepFailed(*this, rcParameterError, "Memory erase error", Code, Msg);
        return;
    }

    if (Header.FlashPresent()) {
        const download_detail::FlashPlan plan = download_detail::PlanFlash(FlashBuf.data(), Header.FlashLength());
        for (const download_detail::FlashSection& s : plan.Sections) {
            if (s.Send && !SendBlock(*this, 'f', s.Address, FlashBuf.data() + s.Address, s.Length)) {
                StepFailed(*this, rcFlashError, "Flash download error", Code, Msg);
                return;
            }
        }
        flashTotal = plan.Total;
    }

    if (Header.EepromPresent() && Header.EepromLength() > 0) {
        if (!SendBlock(*this, 'e', 0, EepromBuf.data(), static_cast<uint16_t>(Header.EepromLength()))) {
            StepFailed(*this, rcEepromError, "EEprom download error", Code, Msg);
            return;
        }
    }

    SendByte('u');
    SendByte('x');
    if (ProgVersion > 510) {
        SendByte(static_cast<uint8_t>(flashTotal));
        SendByte(static_cast<uint8_t>(flashTotal >> 8));
    }
    const bool accepted = ReceiveByte(b, LongReplyTimeoutMs) && b == CR;
    beep::MessageBeep();
    if (!accepted) {
        StepFailed(*this, rcDownloadError, "Download error", Code, Msg);
        return;
    }
    // Success: Code 34 and an empty text, as the loader left them.
}

void TKForm::DownloadBlock(int32_t Kind, const uint8_t* Data, int32_t Size, uint32_t Address, int32_t Channel,
                           TResultCode& Code, std::string& Msg) {
    const bool flash = Kind == 1;
    const TResultCode kindCode = flash ? rcFlashError : rcEepromError;
    const char* kindText = flash ? "Flash download error" : "EEprom download error";
    const uint8_t letter = flash ? 'f' : 'e';

    if (!PortOpen()) {
        Msg = "No multiplexer";
        Code = rcNoMultiplexer;
        return;
    }
    // The length field has 16 bits; anything else would send other bytes than it announces.
    if (Size < 1 || Size > 65535 || Data == nullptr) {
        Msg = kindText;
        Code = kindCode;
        return;
    }

    SendByte(ESC);
    SendByte('!');
    SendByte(static_cast<uint8_t>('0' + Channel));
    Downloading = true;
    Code = rcOk;

    uint8_t b = 0;
    bool ok = SendBlock(*this, letter, Address, Data, static_cast<uint16_t>(Size));
    if (ok) {
        SendByte('w');
        SendByte(letter);
        ok = ReceiveByte(b) && b == ACK;
    }
    if (!ok) StepFailed(*this, kindCode, kindText, Code, Msg);
    // Leave download mode as a project download does, so that status polling works again.
    EndDownloadMode(*this);
}
