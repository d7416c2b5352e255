// The component against the comm layer's fake device: modem lines, line
// settings handed down, event handlers.
#include <gtest/gtest.h>

#include <thread>

#include "ComPorts.h"
#include "PtyHelpers.h"
#include "comm/FakeDevice.h"

namespace {

using namespace std::chrono_literals;
using Kind = comm::FakeRecord::Kind;

// A log record cut down to kind and state, so that whole sequences compare with ==. Times and
// bytes are left out.
struct Line {
    Kind kind;
    bool on;
    bool operator==(const Line&) const = default;
};

class PortOnFake : public ::testing::Test {
protected:
    // The fake must be in place before the first Open. 57600 is the rate that later tests count as
    // unchanged.
    void SetUp() override {
        comm::UseFakeDeviceForTesting(fake);
        port.SetBaudRate(bd57600);
    }
    // The hook belongs to comm and not to the fixture, so it would otherwise carry over into the
    // next test.
    void TearDown() override { comm::ClearOpenHookForTesting(); }

    // The DTR and RTS changes and configurations of the log, in order.
    std::vector<Line> Lines() const {
        std::vector<Line> out;
        for (const auto& r : fake->Log()) {
            if (r.kind == Kind::Dtr || r.kind == Kind::Rts || r.kind == Kind::Configure) {
                out.push_back({r.kind, r.on});
            }
        }
        return out;
    }
    // Declared before port, so that port is destroyed first and its device is still there while it
    // closes.
    std::shared_ptr<comm::FakeDevice> fake = std::make_shared<comm::FakeDevice>();
    TComPortT port;
};

TEST_F(PortOnFake, EveryOpeningTurnsDtrAndRtsOn) {
    ASSERT_EQ(port.Open(), 0);
    EXPECT_TRUE(fake->Dtr());
    EXPECT_TRUE(fake->Rts());
    // The settings go down before the lines are raised. A Configure record has on == false, hence
    // the false here.
    const std::vector<Line> opened = {{Kind::Configure, false}, {Kind::Dtr, true}, {Kind::Rts, true}};
    EXPECT_EQ(Lines(), opened);
    EXPECT_EQ(fake->ReadTimeoutMs(), 12);

    // Both lines are lowered before closing, so that the second opening has to raise them itself
    // to give the same log.
    port.SetDTR(false);
    port.SetRTS(false);
    EXPECT_FALSE(fake->Dtr());
    EXPECT_FALSE(fake->Rts());
    port.Close();
    fake->ClearLog();
    ASSERT_EQ(port.Open(), 0);
    EXPECT_EQ(Lines(), opened);
}

TEST_F(PortOnFake, LineSettingChangeTurnsThemOnAgain) {
    ASSERT_EQ(port.Open(), 0);
    port.SetDTR(false);
    port.SetRTS(false);
    fake->ClearLog();
    port.SetBaudRate(bd57600);  // unchanged: nothing
    EXPECT_TRUE(Lines().empty());
    port.SetBaudRate(bd115200);
    const std::vector<Line> reprogrammed = {{Kind::Configure, false}, {Kind::Dtr, true}, {Kind::Rts, true}};
    EXPECT_EQ(Lines(), reprogrammed);
    EXPECT_EQ(fake->Settings().baud, 115200u);
    fake->ClearLog();
    // Changing one character programs the whole line again, which raises DTR and RTS just as a new
    // baud rate does.
    port.EventChars().SetXonChar(0x21);
    EXPECT_EQ(Lines(), reprogrammed);
    EXPECT_EQ(fake->Settings().xonChar, 0x21);
    // Default flow control leaves the lines alone.
    port.SetDTR(false);
    // DTR is low from here on, so a configuration that touched the lines would show both in the
    // log and in Dtr().
    fake->ClearLog();
    port.SetFlowControl(fcDefault);
    EXPECT_EQ(Lines(), (std::vector<Line>{{Kind::Configure, false}}));
    EXPECT_FALSE(fake->Dtr());
    EXPECT_TRUE(fake->Settings().keepFlowControl);
}

TEST_F(PortOnFake, SettingsHandedDown) {
    // All of this is set while the port is closed, so the values checked below can only have
    // reached the device through Open.
    port.SetParity(parSpace);
    port.SetDataSize(ds7);
    port.SetStopbits(stp1);
    port.SetFlowControl(fcSoftware);
    port.SetOptions({oParityCheck, oIgnoreXOff});
    port.SetRxBufSize(1000);
    ASSERT_EQ(port.Open(), 0);
    const comm::LineSettings s = fake->Settings();
    EXPECT_EQ(s.baud, 57600u);
    EXPECT_EQ(s.parity, comm::Parity::Space);
    EXPECT_EQ(s.dataBits, 7);
    EXPECT_EQ(s.stopBits, comm::StopBits::One);
    EXPECT_TRUE(s.xonXoff);
    EXPECT_FALSE(s.ctsFlow);
    EXPECT_TRUE(s.parityCheck);
    EXPECT_TRUE(s.txContinueOnXoff);
    EXPECT_FALSE(s.nullStrip);
    // Both limits come out as a quarter of the receive buffer: 1000 / 4 = 250.
    EXPECT_EQ(s.xonLim, 250);
    EXPECT_EQ(s.xoffLim, 250);
    EXPECT_EQ(s.xonChar, 17);
    EXPECT_EQ(s.xoffChar, 19);
}

TEST_F(PortOnFake, ModemLineTimesAreRecorded) {
    ASSERT_EQ(port.Open(), 0);
    fake->ClearLog();
    port.SetRTS(false);
    std::this_thread::sleep_for(30ms);
    port.SetRTS(true);
    ASSERT_TRUE(port.WriteByte(0x1B));
    const auto log = fake->Log();
    // Stops the test here if a record is missing, since the lines below index the log.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].kind, Kind::Rts);
    EXPECT_FALSE(log[0].on);
    EXPECT_EQ(log[1].kind, Kind::Rts);
    EXPECT_TRUE(log[1].on);
    EXPECT_EQ(log[2].kind, Kind::Write);
    EXPECT_EQ(log[2].byte, 0x1B);
    // The sleep lasts at least 30 ms. The bound of 25 leaves some slack, yet still fails if the
    // two changes are recorded together.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(log[1].time - log[0].time).count(), 25);
    EXPECT_EQ(fake->Written(), std::vector<uint8_t>{0x1B});
}

TEST_F(PortOnFake, EscapeFailuresShownOnlyWithShowErrors) {
    ASSERT_EQ(port.Open(), 0);
    // From here on the fake fails modem line changes with EIO. SetDTR must swallow that, as
    // ShowErrors is still off.
    fake->SetModemLineError(EIO);
    port.SetDTR(false);
    port.EscapeFunction(77);  // no such function: quiet too
    port.SetShowErrors(true);
    try {
        port.SetRTS(false);
        FAIL() << "no exception";
    } catch (const ECommError& e) {
        EXPECT_EQ(e.ErrorCode, EIO);
    }
    fake->SetModemLineError(0);
    // The device works again, so this exception can only come from the unknown function number.
    EXPECT_THROW(port.EscapeFunction(77), ECommError);
    port.EscapeFunction(SETBREAK);
    port.EscapeFunction(CLRBREAK);
    EXPECT_TRUE(port.Connected());
}

// One rule for the modem lines, wherever they are switched: a device without
// them (ENOTTY, as a pty) keeps the request without effect; any other failure
// is reported when ShowErrors, by the call that switched them.
TEST_F(PortOnFake, ModemLineFailuresOneRule) {
    // One way of switching the lines, with the text its exception must start with. The SetBaudRate
    // case picks whichever of two rates is not current, because an unchanged rate would not reach
    // the device and nothing could fail.
    struct Case {
        const char* name;
        std::function<void(TComPortC&)> call;
        const char* message;
    } calls[] = {
        {"SetDTR", [](TComPortC& p) { p.SetDTR(true); }, "EscapeCommFunction failure"},
        {"SetRTS", [](TComPortC& p) { p.SetRTS(false); }, "EscapeCommFunction failure"},
        {"EscapeFunction CLRDTR", [](TComPortC& p) { p.EscapeFunction(CLRDTR); }, "EscapeCommFunction failure"},
        {"UpdateDCB", [](TComPortC& p) { p.UpdateDCB(); }, "Error updating DataControlBlock"},
        {"SetBaudRate", [](TComPortC& p) { p.SetBaudRate(p.BaudRate() == bd57600 ? bd115200 : bd57600); },
         "Error updating DataControlBlock"},
    };
    ASSERT_EQ(port.Open(), 0);
    port.SetShowErrors(true);
    for (const Case& c : calls) {
        for (int err : {ENOTTY, EIO, EPERM}) {
            fake->SetModemLineError(err);
            if (err == ENOTTY) {
                EXPECT_NO_THROW(c.call(port)) << c.name;
            } else {
                try {
                    c.call(port);
                    ADD_FAILURE() << c.name << " " << err << ": no exception";
                } catch (const ECommError& e) {
                    EXPECT_EQ(e.ErrorCode, err) << c.name;
                    // With EIO, which is 5 on Linux, SetDTR must give "EscapeCommFunction failure
                    // (Error: 5) ", trailing space included.
                    EXPECT_EQ(std::string(e.what()), std::string(c.message) + " (Error: " + std::to_string(err) + ") ")
                        << c.name;
                }
            }
            EXPECT_TRUE(port.Connected()) << c.name;
        }
    }
    // Quiet with ShowErrors off, whatever the failure.
    port.SetShowErrors(false);
    // The fake still holds EPERM from the last round above, so every call here does meet a
    // failure.
    for (const Case& c : calls) EXPECT_NO_THROW(c.call(port)) << c.name;
    fake->SetModemLineError(0);
}

TEST_F(PortOnFake, FailedConfigurationAtOpen) {
    fake->SetConfigureError(EINVAL);
    EXPECT_EQ(port.Open(), 0);  // quiet: no trace
    EXPECT_TRUE(port.Connected());
    port.SetShowErrors(true);
    try {
        // The port is still open from the quiet attempt. This second Open must configure again to
        // raise the error, and must then close what was open.
        port.Open();
        FAIL() << "no exception";
    } catch (const ECommError& e) {
        EXPECT_STREQ(e.what(), ("Error updating DataControlBlock (Error: " + std::to_string(EINVAL) + ") ").c_str());
    }
    // No half-configured port stays behind the exception.
    EXPECT_FALSE(port.Connected());
    EXPECT_FALSE(fake->IsOpen());
}

TEST_F(PortOnFake, EngineReplyThroughOnWrite) {
    // The fake answers from within the write, so the reply is already queued when ReadByte asks
    // for it and no second thread is needed.
    fake->SetOnWrite([this](uint8_t b) {
        if (b == 0x1B) fake->Feed(uint8_t{0x0D});
    });
    ASSERT_EQ(port.Open(), 0);
    ASSERT_TRUE(port.WriteByte(0x1B));
    uint8_t b = 0;
    EXPECT_TRUE(port.ReadByte(b));
    EXPECT_EQ(b, 0x0D);
}

// Records the dispatch order of the events.
class RecordingPort : public TComPortC {
public:
    // Closes while order and the DoEvent override still exist. In the base destructor both would
    // be gone, and the event thread could still be dispatching.
    ~RecordingPort() override { Close(); }
    std::vector<uint32_t> order;
    void Dispatch(uint32_t mask) { HandleEvents(nullptr, mask); }

protected:
    // Records the bit first, then lets the base call the handler, so order also holds events that
    // have no handler.
    void DoEvent(uint32_t Bit) override {
        order.push_back(Bit);
        TComPortC::DoEvent(Bit);
    }
};

TEST_F(PortOnFake, HandlersInTableOrder) {
    RecordingPort rp;
    rp.SetComName("COM2");
    std::vector<std::string> calls;
    rp.OnBreak = [&](TObject* s) { calls.push_back(s == &rp ? "break" : "?"); };
    rp.OnError = [&](TObject*, int32_t errors) { calls.push_back("error " + std::to_string(errors)); };
    rp.OnRxChar = [&](TObject*, int32_t count) { calls.push_back("rx " + std::to_string(count)); };
    rp.OnTxEmpty = [&](TObject*) { calls.push_back("txempty"); };
    ASSERT_EQ(rp.Open(), 0);
    ASSERT_TRUE(WaitFor([&] { return !fake->Log().empty() && fake->Pending() == 0; }));
    // The thread ends with its purge; then dispatch by hand.
    ASSERT_TRUE(WaitFor([&] {
        // The purge record marks the end of the thread's work. Before it, the thread could write
        // to order and calls, which have no lock, while the test clears them.
        for (const auto& r : fake->Log())
            if (r.kind == Kind::Purge) return true;
        return false;
    }));
    // Fed after the purge, which would have thrown the bytes away. They give the "rx 3" below.
    fake->Feed({1, 2, 3});
    rp.order.clear();
    calls.clear();
    // The bits are named out of order on purpose: a mask has no order, so the sequence must come
    // from the dispatch. All nine reach DoEvent, but only four have a handler, hence four entries
    // in calls.
    rp.Dispatch(EV_TXEMPTY | EV_RXCHAR | EV_RING | EV_ERR | EV_DSR | EV_CTS | EV_BREAK | EV_RLSD | EV_RXFLAG);
    const std::vector<uint32_t> order = {EV_BREAK, EV_CTS,    EV_DSR,    EV_ERR,    EV_RING,
                                         EV_RLSD,  EV_RXCHAR, EV_RXFLAG, EV_TXEMPTY};
    EXPECT_EQ(rp.order, order);
    EXPECT_EQ(calls, (std::vector<std::string>{"break", "error 0", "rx 3", "txempty"}));
    // calls is declared after rp and so destroyed before it. Closing here makes sure that no
    // handler runs on the dead vector.
    rp.Close();
}

TEST_F(PortOnFake, RxCharHandlerRunsInTheEventThread) {
    // -1 means not called yet, which a count of 0 could not tell apart.
    std::atomic<int> count{-1};
    std::atomic<bool> otherThread{false};
    const auto self = std::this_thread::get_id();
    port.OnRxChar = [&](TObject* sender, int32_t n) {
        if (sender == static_cast<TObject*>(&port)) count = n;
        otherThread = std::this_thread::get_id() != self;
    };
    ASSERT_EQ(port.Open(), 0);
    fake->Feed({5, 6});
    ASSERT_TRUE(WaitFor([&] { return count.load() >= 0; }));
    EXPECT_EQ(count.load(), 2);
    EXPECT_TRUE(otherThread.load());
    // The handler refers to locals of this test, while port lives on in the fixture, so it is
    // closed before they go.
    port.Close();
}

TEST_F(PortOnFake, HookSeesTheComName) {
    std::vector<std::string> names;
    // Replaces the hook from SetUp. It returns 0 with the device in out, or a negative errno,
    // which Open turns into -1.
    comm::SetOpenHookForTesting([&](const std::string& name, std::shared_ptr<comm::Device>& out) {
        names.push_back(name);
        if (name != "COM3") return -ENOENT;
        const int err = fake->Reopen();
        if (err == 0) out = fake;
        return err;
    });
    for (const char* name : {"COM1", "COM2", "COM3"}) {
        // Does nothing in the first two rounds' wake, as no port is open until COM3 succeeds.
        port.Close();
        port.SetComName(name);
        EXPECT_EQ(port.Open(), std::string(name) == "COM3" ? 0 : -1);
    }
    // One entry per name also shows that a failed Open asks the hook once and does not retry.
    EXPECT_EQ(names, (std::vector<std::string>{"COM1", "COM2", "COM3"}));
    EXPECT_TRUE(port.Connected());
}

}  // namespace
