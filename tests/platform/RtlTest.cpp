/*
 * Checks the run-time library's conversions between text and numbers, its rounding, and its
 * replaceable 32-bit tick. The conversions are driven by tables of input and expected result,
 * where an empty optional means that the text must be refused. The tick tests set a source and a
 * rate that hold for the whole process, and the locale test changes the process's locale, so each
 * puts the default back at its end.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <limits>

#include "rtl/Rtl.h"

namespace {

struct IntCase {
    const char* text;
    // Passed on as the converter's second argument: whether blanks around the number are allowed.
    bool blanks;
    std::optional<int32_t> expected;
};

TEST(RtlIntegerText, ConvertsTheRunTimeLibrarysForms) {
    // Hexadecimal text is read as a 32-bit pattern, so $FFFFFFFF gives -1, while decimal text must
    // fit the signed range: 2147483648 is one too many and is refused. $100000000 needs 33 bits
    // and is refused as well.
    const IntCase cases[] = {
        {"0", false, 0},
        {"23", false, 23},
        {"+23", false, 23},
        {"-7", false, -7},
        {"$1F", false, 31},
        {"x1f", false, 31},
        {"X10", false, 16},
        {"0x10", false, 16},
        {"0X7FFFFFFF", false, 0x7FFFFFFF},
        {"$FFFFFFFF", false, -1},
        {"2147483647", false, 2147483647},
        {"-2147483648", false, std::numeric_limits<int32_t>::min()},
        {"2147483648", false, std::nullopt},
        {"9999999999", false, std::nullopt},
        {"$100000000", false, std::nullopt},
        {"", false, std::nullopt},
        {"-", false, std::nullopt},
        {"$", false, std::nullopt},
        {"12a", false, std::nullopt},
        {"12 ", false, std::nullopt},
        {" 12", false, std::nullopt},
        {"   12", true, 12},
        {"   ", true, std::nullopt},
        {"1.5", false, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(rtl::TryStrToInt(c.text, c.blanks), c.expected) << '"' << c.text << '"';
    // StrToInt throws for bad text where TryStrToInt returns an empty optional.
    EXPECT_THROW(rtl::StrToInt("abc"), rtl::EConvertError);
    EXPECT_EQ(rtl::IntToStr(-42), "-42");
}

struct RealCase {
    const char* text;
    // The one decimal separator accepted in this case. The other character is refused, not skipped
    // as a thousands mark: with a comma set, 2.5 has no value.
    char separator;
    bool blanks;
    std::optional<double> expected;
};

TEST(RtlRealText, ReadsWithTheGivenSeparator) {
    // A number needs a digit in its mantissa, before or after the separator, and one after an E.
    // 1e400 is beyond the range of a double and must be refused, not returned as infinity.
    const RealCase cases[] = {
        {"1.5", '.', false, 1.5},
        {"-0.001", '.', false, -0.001},
        {"+2", '.', false, 2},
        {"1e-6", '.', false, 1e-6},
        {"1.5E+3", '.', false, 1500},
        {".5", '.', false, 0.5},
        {"5.", '.', false, 5},
        {"2,5", ',', false, 2.5},
        {"2.5", ',', false, std::nullopt},
        {"1,000.5", '.', false, std::nullopt},
        {"1.0.5", '.', false, std::nullopt},
        {"", '.', false, std::nullopt},
        {".", '.', false, std::nullopt},
        {"1e", '.', false, std::nullopt},
        {"e5", '.', false, std::nullopt},
        {" 1.5 ", '.', false, std::nullopt},
        {" 1.5 ", '.', true, 1.5},
        {"1e400", '.', false, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rtl::TryStrToFloat(c.text, c.blanks, c.separator), c.expected) << '"' << c.text << '"';
}

TEST(RtlRealText, GeneralFormat) {
    // Fifteen significant digits are kept. 123456789012345 has just fifteen and stays plain;
    // 1234567890123456 has sixteen, so it is rounded and takes an exponent. Small values stay
    // plain at 0.00001 but not at 1.5E-7.
    const std::pair<double, const char*> cases[] = {
        {0, "0"},
        {1.5, "1.5"},
        {-1.5, "-1.5"},
        {100, "100"},
        {0.001, "0.001"},
        {0.00001, "0.00001"},
        {1.5e-7, "1.5E-7"},
        {1e20, "1E20"},
        {123456789012345.0, "123456789012345"},
        {1234567890123456.0, "1.23456789012346E15"},
        {1.0 / 3.0, "0.333333333333333"},
        {2.6, "2.6"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(rtl::FloatToStr(value, '.'), text) << value;
    EXPECT_EQ(rtl::FloatToStr(2.5, ','), "2,5");
}

TEST(RtlRounding, HalfGoesToTheEvenNeighbour) {
    // Only exact ties go to the even neighbour: 16.5 gives 16 and 5.5 gives 6, while 2.5001 is
    // past the tie and gives 3. The halves used here are exact in binary, so they are true ties.
    const std::pair<double, int64_t> cases[] = {
        {16.5, 16}, {5.5, 6}, {0.5, 0}, {1.5, 2}, {2.4999, 2}, {2.5001, 3}, {-0.5, 0}, {-1.5, -2}, {-2.6, -3},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(rtl::RoundHalfEven(value), expected) << value;
}

TEST(RtlLocale, ACommaLocaleChangesNothing) {
    const char* locales[] = {"de_DE.UTF-8", "de_DE", "fr_FR.UTF-8", "C.UTF-8"};
    const char* set = nullptr;
    // setlocale returns null for a locale that is not installed, so the first one present is used.
    for (const char* name : locales)
        if ((set = std::setlocale(LC_ALL, name))) break;
    // Whatever locale is there, the module's own conversions must hold.
    EXPECT_EQ(rtl::FloatToStr(2.6, '.'), "2.6");
    EXPECT_EQ(rtl::TryStrToFloat("2.6", false, '.'), 2.6);
    EXPECT_EQ(rtl::TryStrToInt("1234"), 1234);
    std::setlocale(LC_ALL, "C");
}

TEST(RtlTick, IsMonotonicAndInjectable) {
    uint32_t a = rtl::GetTickCount();
    uint32_t b = rtl::GetTickCount();
    // The unsigned difference stays small even if the tick wraps between the two calls: from
    // 0xFFFFFFFF to 2 it is 3.
    EXPECT_LE(static_cast<uint32_t>(b - a), 1000u);
    rtl::SetTickSourceForTesting([]() -> uint32_t { return 0xFFFFFFFEu; });
    EXPECT_EQ(rtl::GetTickCount(), 0xFFFFFFFEu);
    rtl::SetTickSourceForTesting(nullptr);
}

uint32_t g_source = 0;
// The tick moves only when the test changes g_source, so the values below can be checked exactly.
uint32_t SteppedSource() { return g_source; }

TEST(RtlTick, FastRateGoesOnFromThePresentTickAndWraps) {
    g_source = 0xFFFFFFF0u;
    rtl::SetTickSourceForTesting(SteppedSource);
    EXPECT_EQ(rtl::GetTickCount(), 0xFFFFFFF0u);
    rtl::SetTickRateForTesting(10);
    EXPECT_EQ(rtl::TickRate(), 10u);
    EXPECT_EQ(rtl::GetTickCount(), 0xFFFFFFF0u) << "no jump when the rate changes";
    // One step of the source is ten ticks at this rate: 0xFFFFFFF0 + 10 = 0xFFFFFFFA.
    g_source += 1;
    EXPECT_EQ(rtl::GetTickCount(), 0xFFFFFFFAu);
    const uint32_t before = rtl::GetTickCount();
    // Thirty ticks more: 0xFFFFFFFA + 0x1E passes the top and leaves 0x18. The source itself has
    // only reached 0xFFFFFFF4, so it is the scaled tick that wraps here.
    g_source += 3;  // crosses the wrap
    EXPECT_EQ(rtl::GetTickCount(), 0x00000018u);
    EXPECT_EQ(rtl::GetTickCount() - before, 30u) << "unsigned differences stay right across the wrap";
    // Back to real time: the tick goes on from where it is, one to one.
    rtl::SetTickRateForTesting(1);
    // The source now stands at 0xFFFFFFF9, yet the tick reads 0x18 + 5 = 0x1D: going back to rate
    // 1 keeps the lead gained and does not fall back to the source's value.
    g_source += 5;
    EXPECT_EQ(rtl::GetTickCount(), 0x0000001Du);
    rtl::SetTickRateForTesting(0);  // counts as real time
    EXPECT_EQ(rtl::TickRate(), 1u);
    rtl::SetTickSourceForTesting(nullptr);
}

TEST(RtlTick, TickTimeConvertsToRealTimeRoundedUp) {
    struct Case {
        uint32_t rate, tickMs, realMs;
    };
    // Rounding up keeps a wait from ending early: 11 ticks at rate 10 take 2 ms, and 50 at rate 4
    // take 13, not 12.5. The last row guards against overflow, since adding 9 to 0xFFFFFFFF in 32
    // bits before dividing would wrap to 8 and give 0.
    const Case cases[] = {
        {1, 0, 0},
        {1, 1, 1},
        {1, 500, 500},
        {10, 0, 0},
        {10, 1, 1},
        {10, 9, 1},
        {10, 10, 1},
        {10, 11, 2},
        {10, 500, 50},
        {10, 501, 51},
        {4, 3000, 750},
        {4, 50, 13},
        {10, 0xFFFFFFFFu, 429496730u},
    };
    for (const Case& c : cases) {
        rtl::SetTickRateForTesting(c.rate);
        EXPECT_EQ(rtl::TickToRealMs(c.tickMs), c.realMs) << "rate " << c.rate << ", " << c.tickMs << " ms";
    }
    rtl::SetTickRateForTesting(1);
}

}  // namespace
