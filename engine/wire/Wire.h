// The wire protocol between the engine and the multiplexer with its
// programmers: the byte values, the multiplexer sequences, the programmer
// commands, the channel digit, the byte sum, and what a step reports when
// its link broke. Search, queries and downloads speak through these names;
// the sending itself is the serial link's (TSerialLink: SendSequence,
// SendCommand, SelectChannel).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "chanlink.h"

namespace wire {

// ---- byte values ------------------------------------------------------------
inline constexpr uint8_t ESC = 27;  // opens every multiplexer sequence
inline constexpr uint8_t CR = 13;  // a programmer accepted a block or a step
inline constexpr uint8_t ACK = 6;  // a programmer wrote a committed block

// ---- channel digit ----------------------------------------------------------
// Channel n (0 .. CHANLINK_CHANNELS - 1) travels as the character '0' + n.
constexpr uint8_t Digit(int32_t Channel) { return static_cast<uint8_t>('0' + Channel); }

// The channel a received marker character names; -1 for any other ('8' and
// '9' included).
constexpr int32_t ChannelOf(uint8_t c) { return c >= Digit(0) && c < Digit(CHANLINK_CHANNELS) ? c - Digit(0) : -1; }

// ---- multiplexer sequences: ESC, then these ----------------------------------
// ESC 'p'            probe of the multiplexer, answered '?' or 'M'
// ESC d              select channel n for the programmer bytes that follow;
//                    received, the bytes that follow come from channel n
// ESC 'R' d, 'r' d   the two halves of the channel pulse before a probe
// ESC '!' d          download mode for channel n
inline constexpr uint8_t MuxProbe = 'p';
inline constexpr uint8_t PulseHigh = 'R';
inline constexpr uint8_t PulseLow = 'r';
inline constexpr uint8_t DownloadMode = '!';

constexpr bool IsMuxAnswer(uint8_t b) { return b == '?' || b == 'M'; }

// ---- waits of the line sequences (ms) ----------------------------------------
// Between the steps of the search's modem-line sequence, of the channel pulse
// and of the RTS pulse that ends a download; the last step's wait differs.
inline constexpr uint16_t kPulseStepMs = 50;
inline constexpr uint16_t kPulseSettleMs = 500;  // after the search's sequence and the channel pulse
inline constexpr uint16_t kRtsPulseSettleMs = 200;  // after the RTS pulse of a download
inline constexpr uint16_t kMuxAnswerWaitMs = 200;  // after the five multiplexer probes
inline constexpr uint16_t kPresenceWaitMs = 500;  // after the four presence probes

// ---- firmware versions, times 100 ------------------------------------------------
inline constexpr int32_t kFirstOldVersionReply = 260;  // 'v' is exchanged from here ...
inline constexpr int32_t kEndOldVersionReply = 400;  // ... up to, not including, here
inline constexpr int32_t kLastIspVersion = 500;  // up to here a programmer is an ISP
// Up to here the basic parameter block, and no Flash total after 'u' 'x'.
inline constexpr int32_t kLastBasicVersion = 510;

// ---- programmer commands, sent after the channel is selected -----------------
// (the download commands after ESC '!' d). Each names its bytes and the reply
// that answers it: its length, and whether its value is the answer (a reply
// that is read and dropped only has to come).
struct TCommand {
    std::string_view Bytes;
    int ReplyBytes;
    bool Judged = true;
};

// Name characters in the reply to cmd::ProjectName, whatever its length byte says.
inline constexpr size_t kProjectNameBytes = 15;

namespace cmd {
// Search and probe.
inline constexpr TCommand Presence{"p", 0};  // no reply awaited: '?' or 'S' among what arrives
inline constexpr TCommand Version{"V", 2};  // c1 c2: firmware version c1.c2
inline constexpr TCommand OldVersion{"v", 2,
                                     false};  // dropped (kFirstOldVersionReply <= version < kEndOldVersionReply)
inline constexpr TCommand FlashTest{"uF", 1};  // 0: the Flash memory test failed
inline constexpr TCommand EepromTest{"uE", 1};  // 0: the EEPROM memory test failed
inline constexpr TCommand ThirdTest{"uP", 1};  // 0: the third memory test failed
inline constexpr TCommand TestsPassed{"a", 1, false};  // dropped; only after passed tests
// Channel queries and programming.
inline constexpr TCommand ProjectName{"uN", 1 + static_cast<int>(kProjectNameBytes) + 4};  // L, name, 32-bit value
inline constexpr TCommand Accu{"YA", 2};  // 16-bit accumulator reading
inline constexpr TCommand TargetVoltage{"YT", 2};  // 16-bit voltage in units of 10 mV
inline constexpr TCommand Program{"A", 0};  // none: progress comes as status bytes
inline constexpr TCommand DeviceState{"b", 1};  // the target device's state
// Downloads.
inline constexpr TCommand Parameters{"U", 1};  // block, sum16 of it; CR
inline constexpr TCommand Option{"t", 2, false};  // one byte 0xFF or 0x00; dropped
inline constexpr TCommand Erase{"uc", 1};  // CR: the project memory is erased
inline constexpr TCommand FlashBlock{"uf", 1, false};  // address, length; a byte, dropped, before the data
inline constexpr TCommand EepromBlock{"ue", 1, false};  // as FlashBlock, into the EEPROM image
inline constexpr TCommand BlockData{"", 1};  // a block's data and their sum16; CR
inline constexpr TCommand WriteFlash{"wf", 1};  // ACK: the Flash block is written
inline constexpr TCommand WriteEeprom{"we", 1};  // ACK: the EEPROM block is written
inline constexpr TCommand EndOfDownload{"ux", 1};  // (version > kLastBasicVersion: Flash total); CR
}  // namespace cmd

constexpr bool IsProgrammerAnswer(uint8_t b) { return b == '?' || b == 'S'; }

// ---- the status stream ---------------------------------------------------------
// What arrives while no reply is awaited: ESC and a channel character mark the
// channel the bytes behind it come from ('0' + n for channel n; '8', '9' and
// any other character: no known channel); the status bytes of a programming
// cycle set the channel's stored status.
struct StatusEntry {
    const char* Text;  // nullptr: the byte changes nothing
    TResultCode Code;
};

constexpr StatusEntry StatusOf(uint8_t b) {
    switch (b) {
        case 'c': return {"erase Chip", rcEraseChip};
        case 'E':
        case 'e': return {"prog EEprom", rcProgEeprom};
        case 'F':
        case 'f': return {"prog Flash", rcProgFlash};
        case 0: return {"Prog and verify ok", rcProgVerifyOk};
        case 1: return {"Device Power down", rcPowerDown};
        case 2: return {"Wrong signature", rcWrongSignature};
        case 3: return {"Device protected", rcProtected};
        case 4: return {"Device not empty", rcNotEmpty};
        case 5: return {"Verify error", rcVerifyError};
        default: return {nullptr, 0};
    }
}

// The bytes a programmer sends in its status stream: the status bytes, and
// 'C', which changes nothing. Any other byte there is no status.
constexpr bool IsStatusStreamByte(uint8_t b) { return StatusOf(b).Text != nullptr || b == 'C'; }

// ESC followed by a digit is a channel marker even where a late reply may be
// on the line; ESC followed by anything else there is no marker.
constexpr bool IsMarkerDigit(uint8_t b) { return b >= '0' && b <= '9'; }

// ---- byte sum -------------------------------------------------------------------
// sum16: the bytes it covers, wrapping at 65536, sent low byte first.
inline uint16_t Sum16(const uint8_t* data, size_t count, uint16_t start = 0) {
    uint32_t sum = start;
    for (size_t i = 0; i < count; ++i) sum += data[i];
    return static_cast<uint16_t>(sum);
}

// ---- an exchange ---------------------------------------------------------------
// How a command's exchange ended: its whole reply came, or it did not (a
// silent or refusing peer, or a reply that cannot be told from a late one),
// or the port failed under it.
enum class TExchange { exOk, exMissing, exPortFailed };

inline constexpr const char* PortFailedText = "serial port failed";

// What a step reports when its exchange failed: a port that failed under the
// call is no multiplexer any more; a missing reply gets the step's own code
// and text.
void LinkOutcome(TExchange Outcome, TResultCode StepCode, std::string StepText, TResultCode& Code, std::string& Msg);

}  // namespace wire
