// The protocol's line sequences and status poll against the comm layer's fake
// device (a pty has no modem lines): the search's modem-line sequence and
// probes, the probe's channel pulse, and a poll while a download runs.
#include <cstdint>
#include <string>
#include <vector>

#include "FormOnFakeDevice.h"

namespace {

using comm::FakeRecord;
using fake_device::Clock;
using fake_device::Ms;

class ProtocolOnFakeDevice : public fake_device::FormOnFakeDevice {
protected:
    // Keeps line changes and written bytes in one list in log order, so that a test can measure
    // from a line change to the byte after it. Other records, such as Open and Close, must be
    // looked up in the full log.
    std::vector<FakeRecord> Lines(const std::vector<FakeRecord>& log) {
        std::vector<FakeRecord> out;
        for (const auto& r : log) {
            if (r.kind == FakeRecord::Dtr || r.kind == FakeRecord::Rts || r.kind == FakeRecord::Write) out.push_back(r);
        }
        return out;
    }
};

TEST_F(ProtocolOnFakeDevice, SearchPulsesTheModemLinesThenProbesFiveTimes) {
    form->ProbeComPort("COM1");
    EXPECT_FALSE(State::MuxPresent(*form));
    EXPECT_FALSE(fake->IsOpen()) << "no answer: the port is closed again";

    const auto log = fake->Log();
    ASSERT_FALSE(log.empty());
    ASSERT_EQ(log.front().kind, FakeRecord::Open);
    auto lines = Lines(log);
    size_t firstWrite = 0;
    while (firstWrite < lines.size() && lines[firstWrite].kind != FakeRecord::Write) ++firstWrite;
    // Guards the subtraction of 7 below, which would wrap around in an unsigned size_t. With no
    // byte written, firstWrite equals the list's size and the next check fails before anything is
    // indexed.
    ASSERT_GE(firstWrite, 7u);
    ASSERT_EQ(lines.size() - firstWrite, 10u) << "five ESC 'p'";
    // The last seven line changes before the first byte are the search's sequence.
    struct Step {
        FakeRecord::Kind kind;
        bool on;
    };
    const Step want[7] = {{FakeRecord::Dtr, true},  {FakeRecord::Rts, true},  {FakeRecord::Rts, true},
                          {FakeRecord::Dtr, false}, {FakeRecord::Rts, false}, {FakeRecord::Dtr, true},
                          {FakeRecord::Rts, true}};
    const size_t s = firstWrite - 7;
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(lines[s + i].kind, want[i].kind) << i;
        EXPECT_EQ(lines[s + i].on, want[i].on) << i;
    }
    // Steps 0 to 2 raise the lines, 3 and 4 drop them, 5 and 6 raise them again. The high and the
    // low phase last at least 50 ms each, and 500 ms follow before the first byte, which makes the
    // 600 ms since opening checked below.
    EXPECT_GE(Ms(lines[s + 3].time - lines[s + 2].time), 50);
    EXPECT_GE(Ms(lines[s + 5].time - lines[s + 4].time), 50);
    EXPECT_GE(Ms(lines[firstWrite].time - lines[s + 6].time), 500);
    EXPECT_GT(Ms(lines[firstWrite].time - log.front().time), 600);
    for (size_t i = firstWrite; i < lines.size(); i += 2) {
        EXPECT_EQ(lines[i].byte, 27);
        EXPECT_EQ(lines[i + 1].byte, 'p');
    }
    ASSERT_EQ(log.back().kind, FakeRecord::Close);
    EXPECT_GE(Ms(log.back().time - lines.back().time), 200) << "the reply is judged after the wait";
}

TEST_F(ProtocolOnFakeDevice, ProbePulsesTheChannelThenAsksForTheProgrammer) {
    ASSERT_TRUE(form->OpenPort("COM1"));
    // Set by hand, since no search has run on this port; the log is then cleared so that it starts
    // with the probe.
    State::MuxPresent(*form) = true;
    fake->ClearLog();
    TResultCode code = -1;
    std::string msg;
    form->ProbeProgrammer(2, code, msg);
    const auto end = Clock::now();
    EXPECT_EQ(code, rcNotFound);
    EXPECT_EQ(msg, "programmer not found! at Multiport 2");
    EXPECT_EQ(State::ProgVersion(*form), 0);
    EXPECT_EQ(form->Protocol().ChannelState(2).Text, "?");

    std::vector<FakeRecord> w;
    for (const auto& r : fake->Log()) {
        if (r.kind == FakeRecord::Write) w.push_back(r);
    }
    // Three commands of three bytes start at 0, 3 and 6, ESC '2' follows at 9 and 10, and the four
    // 'p' fill 11 to 14. The time checks below measure the gaps between these groups.
    const std::vector<uint8_t> want = {27, 'R', '2', 27, 'r', '2', 27, 'R', '2', 27, '2', 'p', 'p', 'p', 'p'};
    ASSERT_EQ(w.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(w[i].byte, want[i]) << i;
    EXPECT_GE(Ms(w[3].time - w[2].time), 50);
    EXPECT_GE(Ms(w[6].time - w[5].time), 50);
    EXPECT_GE(Ms(w[9].time - w[8].time), 500);
    EXPECT_LT(Ms(w[9].time - w[8].time), 1500);
    EXPECT_LT(Ms(w[14].time - w[11].time), 200) << "the four 'p' go out together";
    EXPECT_GE(Ms(end - w[14].time), 500) << "the replies are judged after the wait";
}

TEST_F(ProtocolOnFakeDevice, AnsweringPortStaysOpen) {
    // The handler captures the fixture, which is why TearDown takes it off the device.
    fake->SetOnWrite([this](uint8_t b) {
        if (b == 'p') fake->Feed('M');
    });
    form->ProbeComPort("COM1");
    EXPECT_TRUE(State::MuxPresent(*form));
    EXPECT_TRUE(fake->IsOpen());
    EXPECT_EQ(fake->Pending(), 0u) << "the rest of the reply was read and dropped";
}

TEST_F(ProtocolOnFakeDevice, APollDuringADownloadLeavesTheBytesAtThePort) {
    ASSERT_TRUE(form->OpenPort("COM1"));
    // ESC '1' directs the byte behind it to channel 1, where 0 is reported as rcProgVerifyOk once
    // a poll reads it.
    fake->Feed({27, '1', 0x00});
    // Only the flag is set and no download runs, so the poll's own check of it is what keeps the
    // three bytes waiting.
    State::Downloading(*form) = true;
    form->PollStatus();
    EXPECT_EQ(fake->Pending(), 3u);
    EXPECT_EQ(form->Protocol().ChannelState(1).Code, 0);
    State::Downloading(*form) = false;
    form->PollStatus();
    EXPECT_EQ(fake->Pending(), 0u);
    EXPECT_EQ(form->Protocol().ChannelState(1).Code, rcProgVerifyOk);
}

}  // namespace
