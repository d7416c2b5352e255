// Line settings onto a line through a driver in memory: the raw line whatever
// is refused, a rate that the driver does not take; and the parity marks that
// reading takes out.
#include <gtest/gtest.h>
#include <termios.h>

#include <vector>

#include "LineIo.h"
#include "ParityMarks.h"
#include "TermiosFrame.h"

namespace {

using namespace comm::detail;

// A driver that takes rates up to a limit and falls back to 9600 above it, as
// the kernel's serial core does for a rate that the UART cannot make. It
// keeps every record written.
class FallbackDriver : public LineIo {
public:
    explicit FallbackDriver(uint32_t limit) : limit_(limit) {
        // A fresh tty: cooked, 38400 baud, 8 data bits, one stop bit.
        termios t{};
        t.c_iflag = ICRNL | IXON;
        t.c_oflag = OPOST | ONLCR;
        t.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
        t.c_cflag = CS8 | CREAD;
        line_.iflag = t.c_iflag;
        line_.oflag = t.c_oflag;
        line_.lflag = t.c_lflag;
        line_.cflag = t.c_cflag;
        SetRate(line_, 38400);
    }
    int Read(LineRecord& r) override {
        r = line_;
        return 0;
    }
    int Write(const LineRecord& r) override {
        writes.push_back(r);
        line_ = r;
        if (r.ospeed > limit_) SetRate(line_, 9600);
        return 0;
    }
    const LineRecord& Line() const { return line_; }
    std::vector<LineRecord> writes;

private:
    uint32_t limit_;
    LineRecord line_;
};

bool Raw(const LineRecord& r) {
    return (r.lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0 && (r.iflag & (ICRNL | IXON)) == 0 &&
           (r.oflag & OPOST) == 0;
}

// Speed and frame go in one call; a rate that the driver reports back
// otherwise is put back to the line's previous one (never the driver's
// fallback), the rest of the settings applied, and the result says so.
TEST(LineSettings, RateThatTheDriverDoesNotTake) {
    const struct Case {
        const char* name;
        uint32_t before, asked;
        int result;
        uint32_t after;
        size_t writes;
    } cases[] = {
        {"taken", 57600, 115200, 0, 115200, 1},
        {"taken, a rate without a constant", 57600, 56000, 0, 56000, 1},
        {"falls back", 57600, 256000, -EINVAL, 57600, 2},
        {"falls back on a fresh line", 0, 128000, -EINVAL, 38400, 2},
    };
    for (const Case& c : cases) {
        FallbackDriver driver(115200);
        comm::LineSettings s;
        if (c.before != 0) {
            s.baud = c.before;
            ASSERT_EQ(ApplyLineSettings(driver, s), 0) << c.name;
            driver.writes.clear();
        }
        s.baud = c.asked;
        s.stopBits = comm::StopBits::One;
        EXPECT_EQ(ApplyLineSettings(driver, s), c.result) << c.name;
        ASSERT_EQ(driver.writes.size(), c.writes) << c.name;
        // The first call carries the frame and the speed together.
        EXPECT_EQ(driver.writes[0].ospeed, c.asked) << c.name;
        EXPECT_EQ(driver.writes[0].ispeed, c.asked) << c.name;
        EXPECT_EQ(driver.writes[0].cflag & CSTOPB, 0u) << c.name;
        EXPECT_EQ(driver.Line().ospeed, c.after) << c.name;
        EXPECT_EQ(driver.Line().ispeed, c.after) << c.name;
        EXPECT_TRUE(Raw(driver.Line())) << c.name;
        EXPECT_EQ(driver.Line().cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8)) << c.name;
    }
}

// What the line cannot carry keeps the line's own value and is refused; the
// raw line and everything else go on the line all the same.
TEST(LineSettings, RefusedSettingsLeaveTheRestApplied) {
    const struct Case {
        const char* name;
        int dataBits;
        comm::StopBits stop;
        tcflag_t frame;  // from a line at 7 data bits, one stop bit
    } cases[] = {
        {"4 data bits", 4, comm::StopBits::Two, CS7 | CSTOPB | PARENB},
        {"1.5 stop bits beside 8 data bits", 8, comm::StopBits::OnePointFive, CS8 | PARENB},
        {"both", 4, comm::StopBits::OnePointFive, CS7 | PARENB},
        {"1.5 stop bits beside 5 data bits", 5, comm::StopBits::OnePointFive, CS5 | CSTOPB | PARENB},
    };
    for (const Case& c : cases) {
        FallbackDriver driver(115200);
        comm::LineSettings s;
        s.dataBits = 7;
        s.stopBits = comm::StopBits::One;
        ASSERT_EQ(ApplyLineSettings(driver, s), 0) << c.name;
        s.dataBits = c.dataBits;
        s.stopBits = c.stop;
        s.parity = comm::Parity::Even;
        s.baud = 19200;
        const bool refused = c.dataBits < 5 || (c.stop == comm::StopBits::OnePointFive && c.dataBits != 5);
        EXPECT_EQ(ApplyLineSettings(driver, s), refused ? -EINVAL : 0) << c.name;
        EXPECT_TRUE(Raw(driver.Line())) << c.name;
        EXPECT_EQ(driver.Line().cflag & (CSIZE | PARENB | PARODD | CSTOPB), c.frame) << c.name;
        EXPECT_EQ(driver.Line().ospeed, 19200u) << c.name;
    }
}

TEST(ParityMarks, TakenOut) {
    const struct Case {
        const char* name;
        std::vector<uint8_t> raw;
        std::vector<uint8_t> received;
        size_t unfinishedAt;
    } cases[] = {
        {"plain bytes", {0x41, 0x00, 0x42}, {0x41, 0x00, 0x42}, 3},
        {"a doubled 0xFF", {0x41, 0xFF, 0xFF, 0x42}, {0x41, 0xFF, 0x42}, 4},
        {"an errored byte", {0xFF, 0x00, 0x41, 0x42}, {0x41, 0x42}, 4},
        {"an errored null", {0xFF, 0x00, 0x00}, {0x00}, 3},
        {"an errored 0xFF", {0xFF, 0x00, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF}, 5},
        {"cut after 0xFF", {0x41, 0xFF}, {0x41}, 1},
        {"cut after 0xFF 00", {0x41, 0xFF, 0x00}, {0x41}, 1},
        {"0xFF before anything else (queued before the marking)", {0xFF, 0x41}, {0xFF, 0x41}, 2},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> raw = c.raw;
        const int n = static_cast<int>(raw.size());
        EXPECT_EQ(UnfinishedMark(raw.data(), n), static_cast<int>(c.unfinishedAt)) << c.name;
        const int got = TakeOutMarks(raw.data(), n);
        EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.begin() + got), c.received) << c.name;
    }
}

}  // namespace
