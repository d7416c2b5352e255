// What the channel queries make of a programmer's reply, as the pure
// functions they are: the accumulator's charge, the target voltage's text and
// the device state. The queries' exchanges are tested end to end (QueryTest).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Readings.h"

namespace {

TEST(Readings, AccuPercentIsRoundedHalfToEvenAndBounded) {
    struct Case {
        int32_t raw;
        int32_t percent;
    };
    // 360 is empty, 400 full; a step of the raw reading is 2.5 %.
    const Case cases[] = {
        {0, 0},    {300, 0},  {359, 0},  {360, 0},  {361, 2},  {362, 5},   {363, 8},   {364, 10},  {365, 12},
        {366, 15}, {367, 18}, {380, 50}, {398, 95}, {399, 98}, {400, 100}, {401, 100}, {500, 100}, {65535, 100},
    };
    for (const Case& c : cases) EXPECT_EQ(readings::AccuPercent(c.raw), c.percent) << "raw " << c.raw;
}

TEST(Readings, VoltageTextIsTheShortestFormWithAPoint) {
    struct Case {
        int32_t value;  // units of 10 mV
        const char* text;
    };
    const Case cases[] = {
        {500, "5"},  {503, "5.03"}, {450, "4.5"}, {0, "0"},        {7, "0.07"},       {1, "0.01"},
        {10, "0.1"}, {100, "1"},    {330, "3.3"}, {1234, "12.34"}, {65535, "655.35"},
    };
    for (const Case& c : cases) EXPECT_EQ(readings::VoltageText(c.value), c.text) << "value " << c.value;
}

TEST(Readings, DeviceStateOfEveryReplyByte) {
    struct Case {
        const char* text;
        TResultCode code;
    };
    const Case known[] = {
        {"not empty", rcNotEmpty},  // 0
        {"power down", rcPowerDown},  // 1
        {"wrong ID", rcWrongSignature},  // 2
        {"protected", rcProtected},  // 3
        {"not empty", rcNotEmpty},  // 4
    };
    for (int b = 0; b <= 255; ++b) {
        const readings::TDeviceState state = readings::DeviceStateOf(static_cast<uint8_t>(b));
        const Case want = b < 5 ? known[b] : Case{"unknown", rcUnknown};
        EXPECT_STREQ(state.Text, want.text) << "reply " << b;
        EXPECT_EQ(state.Code, want.code) << "reply " << b;
    }
}

}  // namespace
