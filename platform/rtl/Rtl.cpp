/*
 * Converts between text and numbers, and keeps a 32-bit millisecond tick that can be scaled. The
 * Try functions scan the text by hand and give nullopt on a bad form or range; StrToInt and
 * StrToFloat call them and throw instead. The real conversions fall back to the global
 * DecimalSeparator when no separator is passed. The tick functions share g_tick under g_tickMutex:
 * the helpers that take a TickScale do not lock, so their callers must hold the mutex.
 */
#include "rtl/Rtl.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace rtl {

char DecimalSeparator = '.';
std::string ShortDateFormat = "m/d/yy";

namespace {

// The tick is base + (source - sourceBase) * rate, all modulo 2^32, so a
// change of rate or source never makes it jump. Guarded: event threads read
// it too.
struct TickScale {
    TickSource source = nullptr;
    uint32_t rate = 1;
    // The source's reading and the tick's value at the last change; while both are 0 and the rate
    // is 1, the tick equals its source.
    uint32_t sourceBase = 0;
    uint32_t base = 0;
};
std::mutex g_tickMutex;
TickScale g_tick;

uint32_t MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

// Runs with g_tickMutex held, so a test source must not call GetTickCount or TickRate: the mutex
// is not recursive.
uint32_t SourceMs(const TickScale& t) { return t.source ? t.source() : MonotonicMs(); }

uint32_t ScaledTick(const TickScale& t) {
    // With sourceBase 0xFFFFFFF0 and the source now at 0x10, the difference is 32; at rate 10 the
    // tick stands at base + 320.
    return (SourceMs(t) - t.sourceBase) * t.rate + t.base;  // unsigned: right across the wrap
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<int32_t> TryStrToInt(std::string_view text, bool allowLeadingBlanks) {
    size_t i = 0;
    if (allowLeadingBlanks)
        while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size()) return std::nullopt;

    bool negative = false;
    if (text[i] == '+' || text[i] == '-') {
        negative = text[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (hex && negative) return std::nullopt;  // a sign belongs to decimal numbers only
    // A lone "-", "$" or "0x" ends here, since no digit follows.
    if (i >= text.size()) return std::nullopt;

    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        int digit = hex ? HexValue(text[i]) : (IsDigit(text[i]) ? text[i] - '0' : -1);
        if (digit < 0) return std::nullopt;
        value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
        // Checked after each digit, so value stays below 2^32 before the next multiplication and
        // text of any length cannot overflow the 64 bits.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    if (hex) return static_cast<int32_t>(static_cast<uint32_t>(value));  // $FFFFFFFF is -1
    if (negative) {
        // The negative range reaches one further: "-2147483648" passes. The negation is done in 64
        // bits because 2^31 does not fit an int32_t.
        if (value > 0x80000000ull) return std::nullopt;
        return static_cast<int32_t>(-static_cast<int64_t>(value));
    }
    if (value > 0x7FFFFFFFull) return std::nullopt;
    return static_cast<int32_t>(value);
}

int32_t StrToInt(std::string_view text) {
    if (auto v = TryStrToInt(text)) return *v;
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

std::optional<double> TryStrToFloat(std::string_view text, bool allowBlanks, char separator) {
    if (separator == 0) separator = DecimalSeparator;
    size_t begin = 0, end = text.size();
    if (allowBlanks) {
        while (begin < end && text[begin] == ' ') ++begin;
        while (end > begin && text[end - 1] == ' ') --end;
    }
    // Validate against the grammar and rewrite into the neutral form that
    // from_chars reads ('.' as the separator, no leading '+').
    std::string neutral;
    size_t i = begin;
    if (i < end && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-') neutral += '-';
        ++i;
    }
    size_t digits = 0;
    bool seenSeparator = false;
    for (; i < end; ++i) {
        char c = text[i];
        if (IsDigit(c)) {
            neutral += c;
            ++digits;
        } else if (c == separator && !seenSeparator) {
            seenSeparator = true;
            neutral += '.';
        } else {
            // A second separator stops the scan too, so "1.2.3" leaves text over and fails the end
            // check below.
            break;
        }
    }
    // Digits on one side of the separator are enough: "5." and ".5" pass, "." and "-" do not.
    if (digits == 0) return std::nullopt;
    if (i < end && (text[i] == 'e' || text[i] == 'E')) {
        neutral += 'e';
        ++i;
        if (i < end && (text[i] == '+' || text[i] == '-')) {
            if (text[i] == '-') neutral += '-';
            ++i;
        }
        size_t expDigits = 0;
        for (; i < end && IsDigit(text[i]); ++i, ++expDigits) neutral += text[i];
        if (expDigits == 0) return std::nullopt;
    }
    if (i != end) return std::nullopt;

    double value = 0;
    auto [ptr, ec] = std::from_chars(neutral.data(), neutral.data() + neutral.size(), value);
    // A well-formed number beyond the range of double, such as "1e999", is refused here.
    if (ec != std::errc() || ptr != neutral.data() + neutral.size()) return std::nullopt;
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

double StrToFloat(std::string_view text) {
    if (auto v = TryStrToFloat(text)) return *v;
    throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
}

std::string FloatToStr(double value, char separator) {
    if (separator == 0) separator = DecimalSeparator;
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    if (value == 0) return "0";

    // 15 significant digits in scientific form: "d.dddddddddddddde[+-]x".
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    std::string sci(buf, res.ptr);
    bool negative = sci[0] == '-';
    if (negative) sci.erase(0, 1);
    size_t ePos = sci.find('e');
    int exponent = std::atoi(sci.c_str() + ePos + 1);
    std::string digits;
    for (size_t k = 0; k < ePos; ++k)
        if (IsDigit(sci[k])) digits += sci[k];
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    std::string out = negative ? "-" : "";
    // The exponent is taken after rounding to 15 digits: 999999999999999.9 rounds up to
    // 1.00000000000000e+15, so it comes out as "1E15" and not with 16 integer digits.
    bool fixed = std::fabs(value) >= 0.00001 && exponent < 15;
    if (fixed) {
        if (exponent < 0) {
            out += '0';
            out += separator;
            // For 0.00123 the digits are "123" and the exponent is -3, so two zeros go between the
            // separator and the digits.
            out.append(static_cast<size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            size_t intDigits = static_cast<size_t>(exponent) + 1;
            if (digits.size() <= intDigits) {
                out += digits;
                // Puts back zeros stripped above: 1200 has digits "12" and intDigits 4, so two are
                // added.
                out.append(intDigits - digits.size(), '0');
            } else {
                out += digits.substr(0, intDigits);
                out += separator;
                out += digits.substr(intDigits);
            }
        }
    } else {
        out += digits[0];
        if (digits.size() > 1) {
            out += separator;
            out += digits.substr(1);
        }
        out += 'E';
        out += std::to_string(exponent);
    }
    return out;
}

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// The floor must fit an int64_t, since the cast is undefined for NaN and for values outside that
// range.
int64_t RoundHalfEven(double value) {
    double floor = std::floor(value);
    double diff = value - floor;
    int64_t base = static_cast<int64_t>(floor);
    if (diff > 0.5) return base + 1;
    if (diff < 0.5) return base;
    // Exactly a half: -2.5 has floor -3, which is odd, so the result is -2. The remainder of an
    // odd negative is -1, hence the comparison with 0.
    return (base % 2 == 0) ? base : base + 1;
}

uint32_t GetTickCount() {
    std::lock_guard<std::mutex> lock(g_tickMutex);
    return ScaledTick(g_tick);
}

void SetTickSourceForTesting(TickSource source) {
    std::lock_guard<std::mutex> lock(g_tickMutex);
    g_tick.source = source;
    // Read after the new source is in place. With both bases equal to this reading, the tick takes
    // over the source's value, and the rate stays as it was.
    g_tick.sourceBase = SourceMs(g_tick);
    g_tick.base = g_tick.sourceBase;
}

void SetTickRateForTesting(uint32_t rate) {
    std::lock_guard<std::mutex> lock(g_tickMutex);
    // Must come first, while the old rate and sourceBase still hold. Going from rate 1 to 10 at
    // tick 1000 stores 1000 as base, and 5 source milliseconds later the tick is 1050.
    g_tick.base = ScaledTick(g_tick);
    g_tick.sourceBase = SourceMs(g_tick);
    // A stored rate is never 0, which TickToRealMs relies on when it divides.
    g_tick.rate = rate == 0 ? 1 : rate;
}

uint32_t TickRate() {
    std::lock_guard<std::mutex> lock(g_tickMutex);
    return g_tick.rate;
}

uint32_t TickToRealMs(uint32_t tickMs) {
    // TickRate takes the mutex itself, so this function must not be called with it held.
    const uint32_t rate = TickRate();
    // 25 ms at rate 10 give 2 + 1 = 3, and 0 stays 0. Adding the remainder's 1 separately avoids
    // the overflow that tickMs + rate - 1 could have near 2^32.
    return tickMs / rate + (tickMs % rate != 0 ? 1 : 0);
}

}  // namespace rtl
