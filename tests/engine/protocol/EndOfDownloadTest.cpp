// How a project download leaves download mode: the RTS pulse and its waits,
// seen on the comm layer's fake device (a pty has no modem lines), with a
// scripted ICP behind it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FormOnFakeDevice.h"

namespace {

using comm::FakeRecord;
using fake_device::Clock;
using fake_device::Ms;

// Answers the probe as an ICP of firmware 5.2 with good memory; nothing else.
class ScriptedIcp {
public:
    explicit ScriptedIcp(comm::FakeDevice& dev) : dev_(dev) {}
    void OnWrite(uint8_t b) {
        if (muxBytes_ > 0) {  // the rest of an ESC sequence
            --muxBytes_;
            if (muxBytes_ == 1 && b != 'R' && b != 'r' && b != '!') muxBytes_ = 0;
            return;
        }
        if (b == 27) {
            muxBytes_ = 2;
            return;
        }
        if (afterU_) {
            afterU_ = false;
            if (b == 'F' || b == 'E' || b == 'P') dev_.Feed(1);
            return;
        }
        switch (b) {
            case 'p': dev_.Feed('?'); break;
            case 'V': dev_.Feed({'5', '2'}); break;
            case 'a': dev_.Feed(0); break;
            case 'u': afterU_ = true; break;
            default: break;
        }
    }

private:
    comm::FakeDevice& dev_;
    int muxBytes_ = 0;
    bool afterU_ = false;
};

class EndOfDownload : public fake_device::FormOnFakeDevice {
protected:
    void SetUp() override {
        FormOnFakeDevice::SetUp();
        script = std::make_unique<ScriptedIcp>(*fake);
        fake->SetOnWrite([this](uint8_t b) { script->OnWrite(b); });
        ASSERT_TRUE(form->OpenPort("COM1"));
        State::MuxPresent(*form) = true;  // as a search that found it on COM1 leaves it
        fake->ClearLog();
    }

    std::vector<FakeRecord> LinesAfterLastWrite() const {
        const auto log = fake->Log();
        size_t last = 0;
        for (size_t i = 0; i < log.size(); ++i)
            if (log[i].kind == FakeRecord::Write) last = i;
        std::vector<FakeRecord> out;
        for (size_t i = last + 1; i < log.size(); ++i)
            if (log[i].kind == FakeRecord::Rts || log[i].kind == FakeRecord::Dtr) out.push_back(log[i]);
        return out;
    }
    bool AnyRts() const {
        for (const FakeRecord& r : fake->Log())
            if (r.kind == FakeRecord::Rts) return true;
        return false;
    }

    std::unique_ptr<ScriptedIcp> script;
};

TEST_F(EndOfDownload, FailedLoadStillEndsWithTheRtsPulse) {
    TResultCode code = -1;
    std::string msg;
    form->DownloadProject("Nothing", 1, code, msg);
    const auto done = Clock::now();
    EXPECT_EQ(code, rcFileNotFound);
    EXPECT_EQ(msg, "File not found (Add File to Project?)");
    EXPECT_FALSE(State::Downloading(*form));

    const std::vector<uint8_t> written = fake->Written();
    ASSERT_GE(written.size(), 3u);
    EXPECT_EQ(std::vector<uint8_t>(written.end() - 3, written.end()), (std::vector<uint8_t>{27, '!', '1'}));

    // RTS on, 50 ms, off, 50 ms, on, 200 ms; DTR untouched.
    const auto lines = LinesAfterLastWrite();
    ASSERT_EQ(lines.size(), 3u);
    const bool levels[3] = {true, false, true};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i].kind, FakeRecord::Rts) << i;
        EXPECT_EQ(lines[i].on, levels[i]) << i;
    }
    EXPECT_GE(Ms(lines[1].time - lines[0].time), 50);
    EXPECT_GE(Ms(lines[2].time - lines[1].time), 50);
    EXPECT_GE(Ms(done - lines[2].time), 200);
    EXPECT_LT(Ms(done - lines[0].time), 2000);
}

TEST_F(EndOfDownload, NoProgrammerSendsNeitherDownloadModeNorThePulse) {
    fake->SetOnWrite(nullptr);  // nobody answers the probe
    TResultCode code = -1;
    std::string msg;
    form->DownloadProject("Nothing", 2, code, msg);
    EXPECT_EQ(code, rcWrongType);
    EXPECT_EQ(msg, "wrong Programmer type");
    const std::vector<uint8_t> written = fake->Written();
    for (size_t i = 0; i + 1 < written.size(); ++i)
        EXPECT_FALSE(written[i] == 27 && written[i + 1] == '!') << "download mode at " << i;
    EXPECT_FALSE(AnyRts());
    EXPECT_FALSE(State::Downloading(*form));
}

}  // namespace
