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

// ---- programmer commands, sent after the channel is selected -----------------
// (the download commands after ESC '!' d)
namespace cmd {
// Search and probe.
inline constexpr std::string_view Presence = "p";  // no reply awaited: '?' or 'S' among what arrives
inline constexpr std::string_view Version = "V";  // c1 c2: firmware version c1.c2
inline constexpr std::string_view OldVersion = "v";  // two bytes, dropped (260 <= version < 400)
inline constexpr std::string_view FlashTest = "uF";  // one byte, 0: the Flash memory test failed
inline constexpr std::string_view EepromTest = "uE";  // one byte, 0: the EEPROM memory test failed
inline constexpr std::string_view ThirdTest = "uP";  // one byte, 0: the third memory test failed
inline constexpr std::string_view TestsPassed = "a";  // one byte, dropped; only after passed tests
// Channel queries and programming.
inline constexpr std::string_view ProjectName = "uN";  // L, 15 name bytes, a 32-bit value
inline constexpr std::string_view Accu = "YA";  // 16-bit accumulator reading
inline constexpr std::string_view TargetVoltage = "YT";  // 16-bit voltage in units of 10 mV
inline constexpr std::string_view Program = "A";  // none: progress comes as status bytes
inline constexpr std::string_view DeviceState = "b";  // one byte: the target device's state
// Downloads.
inline constexpr std::string_view Parameters = "U";  // block, sum16 of it; CR
inline constexpr std::string_view Option = "t";  // one byte 0xFF or 0x00; two bytes, dropped
inline constexpr std::string_view Erase = "uc";  // CR: the project memory is erased
inline constexpr std::string_view FlashBlock = "uf";  // address, length, (dropped byte), data, sum16; CR
inline constexpr std::string_view EepromBlock = "ue";  // as FlashBlock, into the EEPROM image
inline constexpr std::string_view WriteFlash = "wf";  // ACK: the Flash block is written
inline constexpr std::string_view WriteEeprom = "we";  // ACK: the EEPROM block is written
inline constexpr std::string_view EndOfDownload = "ux";  // (version > 510: Flash total); CR
}  // namespace cmd

// Name characters in the reply to cmd::ProjectName, whatever its length byte says.
inline constexpr size_t kProjectNameBytes = 15;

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

// ---- a broken link --------------------------------------------------------------
inline constexpr const char* PortFailedText = "serial port failed";

// What a step reports when its link broke: a port that failed under the call
// is no multiplexer any more; a silent or refusing peer gets the step's own
// code and text.
void LinkOutcome(bool PortFailed, TResultCode StepCode, std::string StepText, TResultCode& Code, std::string& Msg);

}  // namespace wire
