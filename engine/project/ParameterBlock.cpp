#include "ParameterBlock.h"

namespace download_detail {

namespace {

// How one item of the built block is made from its header bytes.
enum ItemForm : uint8_t {
    fmCopy,  // the header bytes as stored
    fmFlag,  // each byte as 0xFF when it is not 0, else 0x00
    fmDoubled,  // each byte times two, low 8 bits
    fmEighths,  // each byte shifted right by 3 bits
    fmAtLeastTwo,  // the byte, raised to 2 when below it in the second layout
    fmName,  // length byte (clipped to 14) and the characters, 16 bytes in all
    fmFlashValue,  // the bytes when the project has a Flash image, else zeros
};

struct BlockItem {
    int16_t offset;  // first header byte
    uint8_t width;  // bytes sent
    ItemForm form;
    int32_t fromVersion;  // the first firmware version that takes the item
    bool secondLayoutOnly = false;  // zeros instead when the layout select byte is 0
};

// Versions are compared as the releases name them: "above 510" and "from 560".
constexpr int32_t kEvery = 0;
constexpr int32_t Above(int32_t v) { return v + 1; }
constexpr int32_t From(int32_t v) { return v; }

using H = TProjectHeader;

// The built block in sending order; an item the firmware does not take is
// left out and the next one follows directly.
constexpr BlockItem kBuiltBlock[] = {
    {H::kNameLengthOffset, 16, fmName, Above(wire::kLastBasicVersion)},
    {H::kProjValueOffset, 4, fmFlashValue, Above(wire::kLastBasicVersion)},
    {38, 1, fmCopy, kEvery},
    {H::kLayoutSelectOffset, 1, fmCopy, kEvery},
    {44, 1, fmDoubled, From(560)},
    {47, 1, fmFlag, Above(540)},
    {183, 3, fmFlag, Above(580)},
    {186, 1, fmCopy, Above(580)},
    {187, 2, fmFlag, Above(580)},
    {48, 2, fmFlag, Above(wire::kLastBasicVersion)},
    {50, 2, fmCopy, Above(wire::kLastBasicVersion)},
    {52, 1, fmCopy, kEvery},
    {53, 1, fmAtLeastTwo, kEvery},
    {54, 1, fmCopy, kEvery},
    {55, 1, fmCopy, kEvery, true},
    {57, 1, fmFlag, kEvery, true},
    {56, 1, fmCopy, From(560), true},
    {H::kFlashPresentOffset, 1, fmFlag, kEvery},
    {H::kEepromPresentOffset, 1, fmFlag, kEvery},
    {64, 1, fmCopy, kEvery},  // the low three bytes of the value at 62, most significant first
    {63, 1, fmCopy, kEvery},
    {62, 1, fmCopy, kEvery},
    {H::kEepromLengthOffset, 2, fmCopy, kEvery},  // low 16 bits
    {H::kFlashLengthOffset, 4, fmCopy, kEvery},
    {H::kFlashSizeOffset, 4, fmCopy, Above(wire::kLastBasicVersion)},
    {86, 1, fmEighths, From(560)},
    {82, 4, fmCopy, From(560)},
    {109, 4, fmCopy, From(560)},
    {95, 1, fmEighths, From(560)},
    {91, 4, fmCopy, From(560)},
    {118, 4, fmCopy, From(560)},
    {104, 1, fmEighths, From(600)},
    {100, 4, fmCopy, From(600)},
    {127, 4, fmCopy, From(600)},
    {140, 1, fmEighths, From(560)},
    {136, 4, fmCopy, From(560)},
    {145, 4, fmCopy, From(560)},
    {156, 4, fmCopy, From(560)},
    {60, 1, fmCopy, Above(570)},
};

constexpr size_t BuiltLength(int32_t V) {
    size_t n = 0;
    for (const BlockItem& item : kBuiltBlock)
        if (V >= item.fromVersion) n += item.width;
    return n;
}

// The lengths the firmware releases expect between 'U' and its sum.
static_assert(BuiltLength(wire::kLastBasicVersion) == 18);
static_assert(BuiltLength(520) == 46 && BuiltLength(540) == 46);
static_assert(BuiltLength(550) == 47);
static_assert(BuiltLength(560) == 80 && BuiltLength(570) == 80);
static_assert(BuiltLength(580) == 81);
static_assert(BuiltLength(590) == 87);
static_assert(BuiltLength(600) == 96 && BuiltLength(610) == 96);

constexpr bool FitsTheHeader() {
    for (const BlockItem& item : kBuiltBlock)
        if (item.offset < 0 || item.offset + item.width > TProjectHeader::Size) return false;
    return true;
}
static_assert(FitsTheHeader());

uint8_t Formed(ItemForm form, uint8_t b, bool secondLayout) {
    switch (form) {
        case fmFlag: return b != 0 ? 0xFF : 0x00;
        case fmDoubled: return static_cast<uint8_t>(2 * b);
        case fmEighths: return static_cast<uint8_t>(b >> 3);
        case fmAtLeastTwo: return secondLayout && b < 2 ? 2 : b;
        default: return b;
    }
}

// A length above 14 is clipped, and then the 15 bytes behind it go as they are.
void PutName(const TProjectHeader& h, std::vector<uint8_t>& out) {
    const auto& b = h.Bytes;
    const int len = h.ProjNameLength();
    const int shown = len <= H::kMaxNameLength ? len : H::kMaxNameLength + 1;
    out.push_back(static_cast<uint8_t>(len <= H::kMaxNameLength ? len : H::kMaxNameLength));
    out.insert(out.end(), b.begin() + H::kNameOffset, b.begin() + H::kNameOffset + shown);
    out.resize(out.size() + (H::kMaxNameLength + 1 - shown), 0);
}

void PutItem(const TProjectHeader& h, const BlockItem& item, std::vector<uint8_t>& out) {
    const bool secondLayout = h.Flag(H::kLayoutSelectOffset);
    const bool zeros = (item.secondLayoutOnly && !secondLayout) || (item.form == fmFlashValue && !h.FlashPresent());
    if (item.form == fmName) {
        PutName(h, out);
        return;
    }
    for (int k = item.offset; k < item.offset + item.width; ++k)
        out.push_back(zeros ? 0 : Formed(item.form, h.Bytes[k], secondLayout));
}

}  // namespace

std::vector<uint8_t> BuildParameterBlock(const TProjectHeader& h, int32_t V) {
    if (V >= kRawBlockVersion) return std::vector<uint8_t>(h.Bytes.begin(), h.Bytes.end());
    std::vector<uint8_t> out;
    out.reserve(TProjectHeader::Size);
    for (const BlockItem& item : kBuiltBlock)
        if (V >= item.fromVersion) PutItem(h, item, out);
    return out;
}

FlashPlan PlanFlash(const uint8_t* Image, int32_t Length) {
    FlashPlan plan;
    for (int32_t pos = 0; pos < Length; pos += kFlashSectionSize) {
        const int32_t n = Length - pos < kFlashSectionSize ? Length - pos : kFlashSectionSize;
        FlashSection s;
        s.Address = static_cast<uint32_t>(pos);
        s.Length = static_cast<uint16_t>(n);
        for (int32_t i = 0; i < n && !s.Send; ++i) s.Send = Image[pos + i] != 0xFF;
        plan.Total = wire::Sum16(Image + pos, static_cast<size_t>(n), plan.Total);
        plan.Sections.push_back(s);
    }
    return plan;
}

}  // namespace download_detail
