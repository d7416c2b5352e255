/*
 * Checks the helpers that trim a text and read the fields of an item such as "1 usec | 23 | 1e-6":
 * the first as text, the second as integer or colour, the third as a real number. Each test walks
 * a table of input and expected result. The real-number test also changes the process-wide decimal
 * separator, so it has to put '.' back at its end.
 */
#include <gtest/gtest.h>

#include "core/Orvane.h"
#include "rtl/Rtl.h"

namespace {

TEST(TrimSpaces, RemovesBlanksOnlyAndChangesInPlace) {
    const std::pair<const char*, const char*> cases[] = {
        {"  COM1  ", "COM1"}, {"   ", ""}, {"a b", "a b"},  {"\tx ", "\tx"}, {"", ""},
        {" a", "a"},          {"a ", "a"}, {" x\t", "x\t"},
    };
    for (auto [in, out] : cases) {
        std::string s = in;
        std::string result = TrimSpaces(s);
        EXPECT_EQ(result, out) << '"' << in << '"';
        EXPECT_EQ(s, out);
    }
}

TEST(ItemText, Fields) {
    EXPECT_EQ(ExtractItemText("auto"), "auto");
    EXPECT_EQ(ExtractItemText(" 1 usec | 23 | 1e-6"), "1 usec");
    EXPECT_EQ(ExtractItemText("|x"), "");

    // A leading $ marks hexadecimal, so $1F gives 16 + 15 = 31. 9999999999 does not fit an int32_t
    // and gives 0, not a wrapped value.
    const std::pair<const char*, int32_t> ints[] = {
        {"1 usec | 23 | 1e-6", 23},      {"auto", 0}, {"a | -7", -7}, {"a | $1F", 31}, {"a | 9999999999", 0},
        {"10 msec | clGreen | 0.01", 0}, {"a |", 0},
    };
    for (auto [item, value] : ints) EXPECT_EQ(ExtractItemInt(item), value) << item;

    // Colour names match in either case but need their cl prefix: "green" falls back to 0.
    const std::pair<const char*, TColor> colors[] = {
        {"10 msec | clGreen | 0.01", clGreen},
        {"a | CLGREEN", clGreen},
        {"a | 255", 255},
        {"a | green", 0},
        {"a | clBtnFace", clBtnFace},
        {"a", 0},
    };
    for (auto [item, value] : colors) EXPECT_EQ(ExtractItemColor(item), value) << item;
}

TEST(ItemText, RealFieldReadsEitherMarkWithEitherSeparator) {
    const std::pair<const char*, double> cases[] = {
        {"1 msec | 345 | 0.001", 0.001},
        {"1 usec | 23 | 1e-6", 0.000001},
        {"a | b | 2,5", 2.5},
        {"a | b | 1,000.5", 0},
        {"a | b", 0},
        {"a | b | 2.5 | 7", 2.5},
        {"a | b |", 0},
        {"a", 0},
    };
    for (char separator : {'.', ','}) {
        rtl::DecimalSeparator = separator;
        for (auto [item, value] : cases)
            EXPECT_DOUBLE_EQ(ExtractItemFloat(item), value) << item << " with " << separator;
    }
    rtl::DecimalSeparator = '.';
}

}  // namespace
