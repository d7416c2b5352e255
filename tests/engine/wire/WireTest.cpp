// The wire layer's pure pieces: the channel digit both ways, the status
// alphabet and what a step reports when its link broke.
#include <gtest/gtest.h>

#include <map>
#include <string>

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

TEST(Wire, StatusOfEveryByte) {
    struct Entry {
        std::string text;
        TResultCode code;
    };
    const std::map<uint8_t, Entry> status = {
        {'c', {"erase Chip", rcEraseChip}},      {'E', {"prog EEprom", rcProgEeprom}},
        {'e', {"prog EEprom", rcProgEeprom}},    {'F', {"prog Flash", rcProgFlash}},
        {'f', {"prog Flash", rcProgFlash}},      {0, {"Prog and verify ok", rcProgVerifyOk}},
        {1, {"Device Power down", rcPowerDown}}, {2, {"Wrong signature", rcWrongSignature}},
        {3, {"Device protected", rcProtected}},  {4, {"Device not empty", rcNotEmpty}},
        {5, {"Verify error", rcVerifyError}},
    };
    for (int b = 0; b <= 255; ++b) {
        const uint8_t byte = static_cast<uint8_t>(b);
        const wire::StatusEntry e = wire::StatusOf(byte);
        const auto it = status.find(byte);
        if (it == status.end()) {
            EXPECT_EQ(e.Text, nullptr) << "byte " << b << " changes nothing";
            // 'C' belongs to the stream and changes nothing; any other byte is no status.
            EXPECT_EQ(wire::IsStatusStreamByte(byte), byte == 'C') << "byte " << b;
            continue;
        }
        ASSERT_NE(e.Text, nullptr) << "byte " << b;
        EXPECT_EQ(e.Text, it->second.text) << "byte " << b;
        EXPECT_EQ(e.Code, it->second.code) << "byte " << b;
        EXPECT_TRUE(wire::IsStatusStreamByte(byte)) << "byte " << b;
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
