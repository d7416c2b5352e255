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

    // Offsets of the fields the engine reads by name.
    static constexpr int kVersionOffset = 0;
    static constexpr int kNameLengthOffset = 2;
    static constexpr int kNameOffset = 3;  // the characters behind the length byte
    static constexpr int kMaxNameLength = 14;
    static constexpr int kProjValueOffset = 17;
    static constexpr int kLayoutSelectOffset = 39;  // 0 or not 0: two layouts of some parameter items
    static constexpr int kFlashPresentOffset = 58;
    static constexpr int kEepromPresentOffset = 59;
    static constexpr int kOptionFlagOffset = 61;
    static constexpr int kEepromLengthOffset = 66;
    static constexpr int kFlashLengthOffset = 70;
    static constexpr int kFlashSizeOffset = 74;

    uint8_t Byte(int offset) const { return Bytes[offset]; }
    bool Flag(int offset) const { return Bytes[offset] != 0; }
    uint16_t U16(int offset) const { return static_cast<uint16_t>(Bytes[offset] | (Bytes[offset + 1] << 8)); }
    uint32_t U32(int offset) const {
        return static_cast<uint32_t>(Bytes[offset]) | (static_cast<uint32_t>(Bytes[offset + 1]) << 8) |
               (static_cast<uint32_t>(Bytes[offset + 2]) << 16) | (static_cast<uint32_t>(Bytes[offset + 3]) << 24);
    }
    int32_t S32(int offset) const { return static_cast<int32_t>(U32(offset)); }

    uint16_t Version() const { return U16(kVersionOffset); }
    uint8_t ProjNameLength() const { return Bytes[kNameLengthOffset]; }
    // The stored name: the characters behind the length byte, at most 14.
    std::string ProjName() const {
        int n = ProjNameLength() > kMaxNameLength ? kMaxNameLength : ProjNameLength();
        return std::string(reinterpret_cast<const char*>(&Bytes[kNameOffset]), static_cast<size_t>(n));
    }
    uint32_t ProjValue() const { return U32(kProjValueOffset); }
    bool FlashPresent() const { return Flag(kFlashPresentOffset); }
    bool EepromPresent() const { return Flag(kEepromPresentOffset); }
    bool OptionFlag() const { return Flag(kOptionFlagOffset); }
    int32_t EepromLength() const { return S32(kEepromLengthOffset); }
    int32_t FlashLength() const { return S32(kFlashLengthOffset); }
    uint32_t FlashSize() const { return U32(kFlashSizeOffset); }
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
