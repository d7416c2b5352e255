// Run-time library of one module: its own format settings, the text/number
// conversions that the system relies on, and the millisecond tick.
// Conversions never go through the C locale, so a host program's locale
// cannot change how this module reads or writes numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace rtl {

// Module-local format settings. Each module (the shared library, the program)
// links its own copy, since the shared library hides all of its symbols.
extern char DecimalSeparator;
extern std::string ShortDateFormat;

// Raised by the throwing conversions, as the run-time library does.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Integer text: an optional sign and decimal digits, or a hexadecimal number
// after '$', 'x', 'X', '0x' or '0X'; nothing may follow; 32-bit range.
// With allowLeadingBlanks, blanks (' ') before the number are skipped.
std::optional<int32_t> TryStrToInt(std::string_view text, bool allowLeadingBlanks = false);
int32_t StrToInt(std::string_view text);  // throws EConvertError
std::string IntToStr(int64_t value);

// Real text with the given separator (the module's by default): optional
// sign, digits with at most one separator, optional exponent after 'e'/'E'.
// With allowBlanks, leading and trailing blanks are skipped.
std::optional<double> TryStrToFloat(std::string_view text, bool allowBlanks = false, char separator = 0);
double StrToFloat(std::string_view text);  // throws EConvertError

// General format: at most 15 significant digits, no trailing zeros, fixed
// notation for magnitudes from 0.00001 with at most 15 integer digits, else
// scientific ("1E20", "1.5E-7"); zero is "0".
std::string FloatToStr(double value, char separator = 0);

// Equality without regard to the case of the letters A to Z.
bool SameText(std::string_view a, std::string_view b);

// Nearest integer, a half to the even neighbour (16.5 -> 16, 5.5 -> 6).
int64_t RoundHalfEven(double value);

// Milliseconds from a monotonic clock, wrapping at 2^32.
uint32_t GetTickCount();

// Tests replace the tick source (nullptr restores the monotonic clock). The
// tick goes on from the new source's value.
using TickSource = uint32_t (*)();
void SetTickSourceForTesting(TickSource source);

// Tests run the tick fast: from the call on it advances `rate` ms per
// millisecond of its source (1, the default, is real time; 0 counts as 1),
// going on from its present value and still wrapping at 2^32. Whatever
// blocks for a time on the tick converts it with TickToRealMs, so every wait
// measured on the tick shrinks alike.
void SetTickRateForTesting(uint32_t rate);
uint32_t TickRate();

// Real milliseconds that `tickMs` on the tick take at the present rate,
// rounded up (a wait never ends early on the tick).
uint32_t TickToRealMs(uint32_t tickMs);

}  // namespace rtl
