// The wire layer's pure pieces: the channel digit both ways and what a step
// reports when its link broke.
#include <gtest/gtest.h>

#include "Wire.h"

namespace {

TEST(Wire, ChannelDigitsBothWays) {
    for (int32_t n = 0; n < CHANLINK_CHANNELS; ++n) {
        EXPECT_EQ(wire::Digit(n), '0' + n);
        EXPECT_EQ(wire::ChannelOf(wire::Digit(n)), n);
    }
    // A marker naming no channel: the digits past the last channel and anything else.
    for (uint8_t c : {uint8_t{'8'}, uint8_t{'9'}, uint8_t{'/'}, uint8_t{':'}, uint8_t{0}, uint8_t{27}, uint8_t{0xB0}}) {
        EXPECT_EQ(wire::ChannelOf(c), -1) << int{c};
    }
}

TEST(Wire, ABrokenLinkIsThePortOrTheStepsOwnOutcome) {
    struct Case {
        bool portFailed;
        TResultCode code;
        const char* text;
    };
    for (const Case& c :
         {Case{true, rcNoMultiplexer, "serial port failed"}, Case{false, rcFlashError, "Flash download error"}}) {
        TResultCode code = -1;
        std::string msg = "before";
        wire::LinkOutcome(c.portFailed ? wire::TExchange::exPortFailed : wire::TExchange::exMissing, rcFlashError,
                          "Flash download error", code, msg);
        EXPECT_EQ(code, c.code) << c.portFailed;
        EXPECT_EQ(msg, c.text) << c.portFailed;
    }
}

}  // namespace
