// The 195-byte header of a project file, kept as the raw bytes it was read
// as (a download may send it unchanged), with readers for the fields that
// the engine interprets. Numbers are little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct TProjectHeader {
    static constexpr int Size = 195;
    std::array<uint8_t, Size> Bytes{};

    uint8_t Byte(int offset) const { return Bytes[offset]; }
    bool Flag(int offset) const { return Bytes[offset] != 0; }
    uint16_t U16(int offset) const { return static_cast<uint16_t>(Bytes[offset] | (Bytes[offset + 1] << 8)); }
    uint32_t U32(int offset) const {
        return static_cast<uint32_t>(Bytes[offset]) | (static_cast<uint32_t>(Bytes[offset + 1]) << 8) |
               (static_cast<uint32_t>(Bytes[offset + 2]) << 16) | (static_cast<uint32_t>(Bytes[offset + 3]) << 24);
    }
    int32_t S32(int offset) const { return static_cast<int32_t>(U32(offset)); }

    uint16_t Version() const { return U16(0); }
    uint8_t ProjNameLength() const { return Bytes[2]; }
    // The stored name: the characters behind the length byte, at most 14.
    std::string ProjName() const {
        int n = ProjNameLength() > 14 ? 14 : ProjNameLength();
        return std::string(reinterpret_cast<const char*>(&Bytes[3]), static_cast<size_t>(n));
    }
    uint32_t ProjValue() const { return U32(17); }
    bool FlashPresent() const { return Flag(58); }
    bool EepromPresent() const { return Flag(59); }
    bool OptionFlag() const { return Flag(61); }
    int32_t EepromLength() const { return S32(66); }
    int32_t FlashLength() const { return S32(70); }
    uint32_t FlashSize() const { return U32(74); }
};

// Payload layout of a project file around the header.
namespace project_layout {
constexpr int kHeaderOffset = 5;
constexpr int kFlashOffset = 201;  // the EEPROM image follows at 202 + FlashLength
constexpr int kMinPayload = kHeaderOffset + TProjectHeader::Size;  // 200
constexpr int32_t kMaxFlashLength = 131072;
constexpr uint16_t kFirstVersion = 428;  // the oldest file version read
constexpr uint16_t kRegisteredVersion = 428;  // the only one a project is registered with
constexpr uint16_t kLastLoadedVersion = 438;  // the newest one loaded for a download
}  // namespace project_layout
