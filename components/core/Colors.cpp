/*
 * Turns colour text into colour values, and colour values into plain RGB. Text is looked up in a
 * table of names first and read as a number only when no name matches. A system colour stays a
 * negative value through that step; ColorToRGB later swaps it for an entry of the fixed palette,
 * so code that needs real colour components has to pass its values through there.
 */
#include "core/Colors.h"

#include <array>
#include <utility>

#include "rtl/Rtl.h"

namespace {

constexpr std::pair<std::string_view, TColor> kColorTable[] = {
    {"clBlack", clBlack},
    {"clMaroon", clMaroon},
    {"clGreen", clGreen},
    {"clOlive", clOlive},
    {"clNavy", clNavy},
    {"clPurple", clPurple},
    {"clTeal", clTeal},
    {"clGray", clGray},
    {"clSilver", clSilver},
    {"clRed", clRed},
    {"clLime", clLime},
    {"clYellow", clYellow},
    {"clBlue", clBlue},
    {"clFuchsia", clFuchsia},
    {"clAqua", clAqua},
    {"clLtGray", clLtGray},
    {"clDkGray", clDkGray},
    {"clWhite", clWhite},
    {"clNone", clNone},
    {"clDefault", clDefault},
    {"clScrollBar", clScrollBar},
    {"clBackground", clBackground},
    {"clActiveCaption", clActiveCaption},
    {"clInactiveCaption", clInactiveCaption},
    {"clMenu", clMenu},
    {"clWindow", clWindow},
    {"clWindowFrame", clWindowFrame},
    {"clMenuText", clMenuText},
    {"clWindowText", clWindowText},
    {"clCaptionText", clCaptionText},
    {"clActiveBorder", clActiveBorder},
    {"clInactiveBorder", clInactiveBorder},
    {"clAppWorkSpace", clAppWorkSpace},
    {"clHighlight", clHighlight},
    {"clHighlightText", clHighlightText},
    {"clBtnFace", clBtnFace},
    {"clBtnShadow", clBtnShadow},
    {"clGrayText", clGrayText},
    {"clBtnText", clBtnText},
    {"clInactiveCaptionText", clInactiveCaptionText},
    {"clBtnHighlight", clBtnHighlight},
    {"cl3DDkShadow", cl3DDkShadow},
    {"cl3DLight", cl3DLight},
    {"clInfoText", clInfoText},
    {"clInfoBk", clInfoBk},
};

// The fixed palette standing in for the system's colour settings (a classic
// light-grey desktop), indexed like the system colours.
constexpr std::array<TColor, 25> kSystemPalette = {
    0xC8C8C8, 0x808000, 0x800000, 0x808080, 0xC0C0C0, 0xFFFFFF, 0x000000, 0x000000, 0x000000,
    0xFFFFFF, 0xC0C0C0, 0xC0C0C0, 0x808080, 0x800000, 0xFFFFFF, 0xC0C0C0, 0x808080, 0x808080,
    0x000000, 0xC0C0C0, 0xFFFFFF, 0x000000, 0xDFDFDF, 0x000000, 0xE1FFFF,
};

}  // namespace

std::optional<TColor> IdentToColor(std::string_view ident) {
    for (const auto& [name, color] : kColorTable)
        if (rtl::SameText(name, ident)) return color;
    return std::nullopt;
}

// An empty result means the text is neither a known name nor a number, which leaves the fallback
// colour to the caller.
std::optional<TColor> StringToColor(std::string_view text) {
    if (auto color = IdentToColor(text)) return color;
    return rtl::TryStrToInt(text);
}

TColor ColorToRGB(TColor color) {
    // The sign marks a system colour and the low byte is its palette index; the other bits are
    // dropped. A negative value with low byte 0x0F gives entry 15, 0xC0C0C0, while -1 gives index
    // 255, past the 25 entries, and so black.
    if (color < 0) {
        uint32_t index = static_cast<uint32_t>(color) & 0xFFu;
        return index < kSystemPalette.size() ? kSystemPalette[index] : clBlack;
    }
    return color;
}
