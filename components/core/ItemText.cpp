/*
 * Reads the fields of an item string separated by '|': the text first, an integer or colour
 * second, a floating-point number third. Each extractor works on its own copy and trims its field.
 * A missing or unreadable number gives 0, so callers can't tell it from a real zero.
 */
#include "core/Orvane.h"
#include "rtl/Rtl.h"

std::string& TrimSpaces(std::string& S) {
    size_t first = 0;
    while (first < S.size() && S[first] == ' ') ++first;
    S.erase(0, first);
    // One remaining character can't be a space, so the loop below may stop at length 1.
    if (S.size() < 2) return S;
    size_t last = S.size();
    while (last > 1 && S[last - 1] == ' ') --last;
    S.erase(last);
    return S;
}

std::string ExtractItemText(std::string Item) {
    size_t bar = Item.find('|');
    if (bar != std::string::npos) Item.erase(bar);
    return TrimSpaces(Item);
}

namespace {

// The second field, trimmed; false when the item holds no '|'.
bool SecondField(const std::string& item, std::string& field) {
    size_t bar = item.find('|');
    if (bar == std::string::npos) return false;
    field = item.substr(bar + 1);
    size_t next = field.find('|');
    if (next != std::string::npos) field.erase(next);
    TrimSpaces(field);
    return true;
}

}  // namespace

int32_t ExtractItemInt(std::string Item) {
    std::string field;
    if (!SecondField(Item, field)) return 0;
    return rtl::TryStrToInt(field).value_or(0);
}

TColor ExtractItemColor(std::string Item) {
    std::string field;
    if (!SecondField(Item, field)) return 0;
    return StringToColor(field).value_or(clBlack);
}

double ExtractItemFloat(std::string Item) {
    size_t bar = Item.find('|');
    if (bar == std::string::npos) return 0;
    std::string rest = Item.substr(bar + 1);
    bar = rest.find('|');
    if (bar == std::string::npos) return 0;
    rest.erase(0, bar + 1);
    TrimSpaces(rest);
    bar = rest.find('|');
    if (bar != std::string::npos) rest.erase(bar);
    // The first trim stopped at the far end of the rest, so cutting "3,5 |x" at the bar leaves a
    // new trailing space.
    TrimSpaces(rest);
    if (rest.empty()) return 0;

    char separator = rtl::DecimalSeparator;
    char other = separator == '.' ? ',' : separator == ',' ? '.' : 0;
    if (other != 0) {
        size_t pos = rest.find(other);
        // Either decimal mark is accepted: with '.' as separator, "3,5" becomes "3.5". Only the
        // first match is replaced.
        if (pos != std::string::npos) rest[pos] = separator;
    }
    return rtl::TryStrToFloat(rest, false, separator).value_or(0.0);
}
