// The component on real pseudo-terminals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ComPorts.h"
#include "PtyHelpers.h"
#include "comm/TermiosFrame.h"

namespace {

using namespace std::chrono_literals;

// The engine's settings: 57600 8N2, Events [evRxChar], ShowErrors off.
void EngineSettings(TComPortC& port, const std::string& name) {
    // With ShowErrors off a failing call answers through its return value; tests that want the
    // ECommError switch it on afterwards.
    port.SetShowErrors(false);
    port.SetComDialog(false);
    // The name and the events have to be set before Open: an open port refuses both with an
    // exception.
    port.SetComName(name);
    port.SetEvents({evRxChar});
    port.SetBaudRate(bd57600);
    port.SetErrorChar(0);
}

// SetUp configures the port but leaves it closed, so a test can still change what an open port
// refuses and then choose between a plain Open and OpenQuiet.
class PortOnPty : public ::testing::Test {
protected:
    void SetUp() override { EngineSettings(port, pty.slavePath); }
    // Opens and waits until the opening's event thread has ended on the silent
    // line, so that bytes sent afterwards stay.
    void OpenQuiet() {
        // The count is taken before Open, so falling back to it means that the event thread is
        // gone. That thread empties the input queue as it ends, and bytes sent sooner could be
        // lost with it.
        const size_t threads = ThreadCount();
        ASSERT_EQ(port.Open(), 0);
        ASSERT_TRUE(WaitFor([&] { return ThreadCount() <= threads; }));
    }
    // The pty is declared before the port, so the port is destroyed first, while its line still
    // exists.
    Pty pty;
    TComPortT port;
};

TEST(ComPort, NewComponentIsClosedWithDefaults) {
    TComPortT port;
    EXPECT_FALSE(port.Connected());
    // A closed port leaves the caller's byte alone, so 0x5A survives. On an open port a read that
    // gives up stores 0 instead.
    uint8_t b = 0x5A;
    EXPECT_FALSE(port.ReadByte(b));
    EXPECT_EQ(b, 0x5A);
    EXPECT_FALSE(port.WriteByte(1));
    // -1 stands for "not open"; an open port with nothing waiting answers 0.
    EXPECT_EQ(port.InQueCount(), -1);
    port.Close();
    port.SetDTR(true);  // ShowErrors off: nothing
    EXPECT_EQ(port.ComName(), "Com1");
    EXPECT_EQ(port.Events(), TCommEventType({evRxChar}));
    EXPECT_EQ(port.BaudRate(), bd9600);
    EXPECT_EQ(port.Parity(), parNone);
    EXPECT_EQ(port.Stopbits(), stp2);
    EXPECT_EQ(port.DataSize(), ds8);
    EXPECT_EQ(port.RxBufSize(), 4096);
    EXPECT_EQ(port.TxBufSize(), 2048);
    EXPECT_EQ(port.RxTimeOut(), 250);
    EXPECT_EQ(port.Options(), TCommOptions({oIgnoreXOff}));
    EXPECT_EQ(port.FlowControl(), fcNone);
    EXPECT_EQ(port.EventChars().XonChar(), 17);
    EXPECT_EQ(port.EventChars().XoffChar(), 19);
    EXPECT_EQ(port.ErrorChar(), 0);
    EXPECT_FALSE(port.ShowErrors());
    EXPECT_FALSE(port.ComDialog());
    // The subtype is 0 before the first opening, 1 while a pty is open and -1 after a Close.
    EXPECT_EQ(port.ProviderSubtype(), 0);
    EXPECT_EQ(port.ProviderData(), "");

    // The same kind of call that was silent above now raises. The -1 is the component's own code,
    // not an errno, and the blank at the end belongs to the message.
    port.SetShowErrors(true);
    try {
        port.SetRTS(false);
        FAIL() << "no exception";
    } catch (const ECommError& e) {
        EXPECT_STREQ(e.what(), "Port not open, unable to complete operation (Error: -1) ");
        EXPECT_EQ(e.ErrorCode, -1);
    }
}

// The last argument decides whether anything is raised: with false the text and the code 5 are
// dropped, with true they become "text (Error: 22) " and ErrorCode 22.
TEST(ComPort, RaiseCommErrorFormat) {
    EXPECT_NO_THROW(RaiseCommError("x", 5, false));
    try {
        RaiseCommError("Error updating CommTimeouts", 22, true);
        FAIL() << "no exception";
    } catch (const ECommError& e) {
        EXPECT_STREQ(e.what(), "Error updating CommTimeouts (Error: 22) ");
        EXPECT_EQ(e.ErrorCode, 22);
    }
}

TEST_F(PortOnPty, OpensWithTheEngineSettings) {
    ASSERT_EQ(port.Open(), 0);
    EXPECT_TRUE(port.Connected());
    EXPECT_EQ(port.LastError(), 0);
    EXPECT_EQ(port.ProviderSubtype(), 1);
    termios t{};
    // On Linux, tcgetattr on the master reports the settings of the slave side, so the test sees
    // what the port programmed without opening the tty a second time.
    ASSERT_EQ(tcgetattr(pty.master, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B57600);
    EXPECT_EQ(cfgetispeed(&t), B57600);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & PARENB, 0u);
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    port.Close();
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(port.ProviderSubtype(), -1);
}

// The setters reprogram an open line before they return, which is why tcgetattr follows them
// without a wait.
TEST_F(PortOnPty, BaudRateChangeReprogramsAtOnce) {
    ASSERT_EQ(port.Open(), 0);
    port.SetBaudRate(bd115200);
    termios t{};
    ASSERT_EQ(tcgetattr(pty.master, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B115200);
    port.SetStopbits(stp1);
    ASSERT_EQ(tcgetattr(pty.master, &t), 0);
    EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
}

// The input direction follows every rate: after a custom rate, and in an
// opening after one that left the tty at a custom rate.
TEST_F(PortOnPty, BothSpeedsAfterACustomRate) {
    // 56000 and 128000 have no B constant in termios, so the speeds are compared as plain numbers,
    // input and output separately.
    const auto speeds = [&] {
        uint32_t in = 0, out = 0;
        EXPECT_EQ(comm::detail::GetSpeeds(pty.master, in, out), 0);
        return std::pair{in, out};
    };
    port.SetBaudRate(bd56000);
    ASSERT_EQ(port.Open(), 0);
    EXPECT_EQ(speeds(), std::pair(56000u, 56000u));
    port.SetBaudRate(bd57600);
    EXPECT_EQ(speeds(), std::pair(57600u, 57600u));
    port.SetBaudRate(bd128000);
    EXPECT_EQ(speeds(), std::pair(128000u, 128000u));
    // The master stays open across this Close, so the tty keeps 128000 and the next opening has to
    // replace it in both directions.
    port.Close();
    port.SetBaudRate(bd57600);
    ASSERT_EQ(port.Open(), 0);
    EXPECT_EQ(speeds(), std::pair(57600u, 57600u));
}

TEST_F(PortOnPty, UnsupportedSettingFailsLikeTheStateUpdate) {
    ASSERT_EQ(port.Open(), 0);
    port.SetDataSize(ds4);  // ShowErrors off: no trace
    // The size is stored although the line refused it: Linux character sizes run from 5 to 8 bits.
    EXPECT_EQ(port.DataSize(), ds4);
    EXPECT_TRUE(port.Connected());
    port.SetShowErrors(true);
    try {
        port.SetParity(parMark);  // a pty carries no parity
        FAIL() << "no exception";
    } catch (const ECommError& e) {
        EXPECT_EQ(std::string(e.what()), "Error updating DataControlBlock (Error: " + std::to_string(EINVAL) + ") ");
        EXPECT_EQ(e.ErrorCode, EINVAL);
    }
    // The parity too is stored before the line is updated, so the new value remains after the
    // exception.
    EXPECT_EQ(port.Parity(), parMark);
}

// A frame that the line cannot carry is refused alone: a fresh tty still gets
// the raw line (no echo, no translation, no canonical mode) and every setting
// that it can carry, and Open answers 0.
TEST(ComPortFrames, RefusedFrameStillGetsTheRawLine) {
    // What the line can carry is kept beside what it refuses: stp2 next to ds4 still sets CSTOPB,
    // while 1.5 stop bits come out as one and leave it clear.
    const struct Case {
        const char* name;
        TDataSize size;
        TStopbits stop;
        bool twoStopBits;  // as the line has them afterwards
    } cases[] = {
        {"1.5 stop bits beside 8 data bits", ds8, stp1p5, false},
        {"4 data bits", ds4, stp2, true},
        {"4 data bits and 1.5 stop bits", ds4, stp1p5, false},
    };
    for (const Case& c : cases) {
        // A pair reused from the case before would already be raw, and the flag checks below would
        // pass even if Open had changed nothing.
        Pty pty;  // fresh: the kernel's cooked defaults
        TComPortT port;
        EngineSettings(port, pty.slavePath);
        // This replaces the 57600 from EngineSettings and has to follow that call.
        port.SetBaudRate(bd115200);
        port.SetDataSize(c.size);
        port.SetStopbits(c.stop);
        const size_t threads = ThreadCount();
        ASSERT_EQ(port.Open(), 0) << c.name;
        // Bytes sent once the event thread has ended stay for ReadByte.
        ASSERT_TRUE(WaitFor([&] { return ThreadCount() <= threads; })) << c.name;
        termios t{};
        ASSERT_EQ(tcgetattr(pty.master, &t), 0);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u) << c.name;
        EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | IXON | ISTRIP), 0u) << c.name;
        EXPECT_EQ(t.c_oflag & OPOST, 0u) << c.name;
        EXPECT_EQ(cfgetispeed(&t), B115200) << c.name;
        EXPECT_EQ(cfgetospeed(&t), B115200) << c.name;
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStopBits) << c.name;
        // Bytes go both ways untranslated, and nothing comes back to the peer
        // before the port's own reply.
        pty.Send({'a', '\r', '\n'});
        std::vector<uint8_t> got;
        for (int i = 0; i < 3; ++i) {
            uint8_t b = 0;
            // One ReadByte gives up after about 12 ms, so it is retried until the byte arrives. If
            // it never does, the loop ends with too few bytes and the comparison below fails.
            if (!WaitFor([&] { return port.ReadByte(b); })) break;
            got.push_back(b);
        }
        EXPECT_EQ(got, (std::vector<uint8_t>{'a', '\r', '\n'})) << c.name;
        // With output translation left on, 0x0A would reach the peer as 0x0D 0x0A, and an echo of
        // the bytes sent above would arrive ahead of it. Either one breaks the comparison with
        // {0x0A, 'Z'}.
        ASSERT_TRUE(port.WriteByte(0x0A));
        ASSERT_TRUE(port.WriteByte('Z'));
        EXPECT_EQ(pty.Receive(2), (std::vector<uint8_t>{0x0A, 'Z'})) << c.name;
        // With ShowErrors the refusal is raised, and the line stays raw.
        port.SetShowErrors(true);
        try {
            // UpdateDCB applies the stored settings again, the refused frame among them, so the
            // refusal that Open passed over in silence is now raised.
            port.UpdateDCB();
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const ECommError& e) {
            EXPECT_EQ(std::string(e.what()), "Error updating DataControlBlock (Error: " + std::to_string(EINVAL) + ") ")
                << c.name;
        }
        ASSERT_EQ(tcgetattr(pty.master, &t), 0);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u) << c.name;
    }
}

TEST_F(PortOnPty, AllByteValuesBothWays) {
    OpenQuiet();
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    // Nobody reads the master until the loop is done; the pty's buffer holds the 256 bytes
    // meanwhile.
    for (uint8_t b : all) ASSERT_TRUE(port.WriteByte(b));
    EXPECT_EQ(pty.Receive(256), all);

    pty.Send(all);
    ASSERT_TRUE(WaitFor([&] { return port.InQueCount() == 256; }));
    for (int i = 0; i < 256; ++i) {
        uint8_t b = 0;
        ASSERT_TRUE(port.ReadByte(b)) << i;
        EXPECT_EQ(b, i);
    }
    EXPECT_EQ(port.InQueCount(), 0);
}

// With the parity check the line discipline marks errored bytes and so
// doubles every 0xFF it receives: each comes to the caller once, also when a
// read ends inside a doubled one.
TEST_F(PortOnPty, ParityCheckKeepsEveryByteValue) {
    port.SetOptions({oIgnoreXOff, oParityCheck});
    OpenQuiet();
    // The parity marking writes an errored byte as FF 00 byte, so the real data FF 00 41 looks
    // like a marked 'A' unless its FF is doubled to FF FF 00 41. The list holds 264 bytes, five of
    // them 0xFF.
    std::vector<uint8_t> sent = {0xFF, 0x00, 0x41, 0xFF, 0xFF, 0x00, 0x00, 0xFF};
    for (int i = 0; i < 256; ++i) sent.push_back(static_cast<uint8_t>(i));
    for (bool byReadPending : {false, true}) {
        pty.Send(sent);
        std::vector<uint8_t> got;
        const auto start = TestClock::now();
        while (got.size() < sent.size() && MsSince(start) < 5000) {
            // The small buffer takes the stream in many pieces, so that a read can end between the
            // two halves of a doubled 0xFF.
            uint8_t buf[3] = {};
            // ReadByte's answer becomes a count of 1 or 0, so both ways of reading share the
            // insert below. A 0 just means that nothing has come yet.
            const int n = byReadPending ? port.ReadPending(buf, sizeof buf) : port.ReadByte(buf[0]) ? 1 : 0;
            got.insert(got.end(), buf, buf + n);
        }
        EXPECT_EQ(got, sent) << (byReadPending ? "ReadPending" : "ReadByte");
        // An empty queue shows that no second half of a doubled 0xFF was left behind for the next
        // pass.
        EXPECT_EQ(port.InQueCount(), 0);
    }
}

TEST_F(PortOnPty, ReadGivesUpAfterTwelveMilliseconds) {
    OpenQuiet();
    for (int32_t interval : {250, 0}) {
        port.SetRxTimeOut(interval);  // the interval never acts on one byte
        uint8_t b = 0x77;
        const auto start = TestClock::now();
        EXPECT_FALSE(port.ReadByte(b));
        const long ms = MsSince(start);
        // Giving up stores 0 over the 0x77.
        EXPECT_EQ(b, 0);
        // The lower bound leaves some room below the 12 ms. The upper one lies under the 250 of
        // the first pass, so a read that waited for that interval would fail here.
        EXPECT_GE(ms, 10);
        EXPECT_LT(ms, 200);
    }
}

TEST_F(PortOnPty, ReadReturnsAtOnceWhenAByteWaits) {
    OpenQuiet();
    pty.Send({0x42});
    // The byte has to be in the queue before the clock starts, or its way through the pty would
    // count as reading time.
    ASSERT_TRUE(WaitFor([&] { return port.InQueCount() == 1; }));
    uint8_t b = 0;
    const auto start = TestClock::now();
    EXPECT_TRUE(port.ReadByte(b));
    // This is less than a read that gives up takes, so the byte was taken without sitting out the
    // wait.
    EXPECT_LT(MsSince(start), 10);
    EXPECT_EQ(b, 0x42);
}

TEST_F(PortOnPty, WriteGivesUpWhenTheLineIsFull) {
    OpenQuiet();
    // Nobody reads the master: the pty's buffer fills, then a write gives up.
    long failedAfter = -1;
    // Each write is timed on its own, because those that find room return quickly and the one that
    // fails does the waiting. The loop's limit keeps a line that never fills from hanging the
    // test; failedAfter then stays -1.
    for (int i = 0; i < 1'000'000; ++i) {
        const auto start = TestClock::now();
        if (!port.WriteByte(0x55)) {
            failedAfter = MsSince(start);
            break;
        }
    }
    ASSERT_GE(failedAfter, 0) << "the line never filled";
    EXPECT_GE(failedAfter, 10);
    EXPECT_LT(failedAfter, 200);
}

TEST_F(PortOnPty, InQueCountCountsWaitingBytes) {
    OpenQuiet();
    EXPECT_EQ(port.InQueCount(), 0);
    pty.Send({1, 2, 3, 4, 5});
    EXPECT_TRUE(WaitFor([&] { return port.InQueCount() == 5; }));
    uint8_t b = 0;
    ASSERT_TRUE(port.ReadByte(b));
    EXPECT_EQ(port.InQueCount(), 4);
    port.Close();
    EXPECT_EQ(port.InQueCount(), -1);
}

TEST_F(PortOnPty, SecondOpenerIsRefused) {
    ASSERT_EQ(port.Open(), 0);
    TComPortT other;
    // The second port gets the same slave path, so the two compete for one tty.
    EngineSettings(other, pty.slavePath);
    // With ShowErrors off the answer is a plain -1; the reason, EBUSY, shows in the exception
    // raised further down.
    EXPECT_EQ(other.Open(), -1);
    EXPECT_FALSE(other.Connected());
    other.SetShowErrors(true);
    try {
        other.Open();
        FAIL() << "no exception";
    } catch (const ECommError& e) {
        EXPECT_EQ(e.ErrorCode, EBUSY);
        EXPECT_EQ(std::string(e.what()), "Error accessing specified device (Error: " + std::to_string(EBUSY) + ") ");
    }
    EXPECT_EQ(other.LastError(), EBUSY);
    port.Close();
    // The refusal leaves nothing behind: once the first port closes, the same object opens the
    // tty.
    EXPECT_EQ(other.Open(), 0);
}

TEST_F(PortOnPty, TwoOpensInARow) {
    ASSERT_EQ(port.Open(), 0);
    // A tty that is open refuses a second opener with EBUSY, so this Open succeeds only because it
    // first closes its own earlier opening.
    ASSERT_EQ(port.Open(), 0);  // closes, reopens, new event thread
    EXPECT_TRUE(port.Connected());
    EXPECT_TRUE(port.WriteByte(9));
    EXPECT_EQ(pty.Receive(1), std::vector<uint8_t>{9});
}

TEST_F(PortOnPty, ComNameResolvesThroughTheEnvironment) {
    // The name is looked up in upper case: "com7" finds CHANLINK_COM7, whose value is the path to
    // open.
    setenv("CHANLINK_COM7", pty.slavePath.c_str(), 1);
    port.SetComName("com7");
    EXPECT_EQ(port.Open(), 0);
    port.Close();
    // The environment belongs to the whole process, so the variable is removed before other tests
    // run.
    unsetenv("CHANLINK_COM7");
}

TEST_F(PortOnPty, SettersRefusedOnAnOpenPort) {
    ASSERT_EQ(port.Open(), 0);
    const std::string name = port.ComName();
    // Even setting the name that the port already has is refused while it is open.
    const std::function<void()> setters[] = {
        [&] { port.SetComName(name); },
        [&] {
            port.SetEvents({evRxChar, evTxEmpty});
        },
        [&] { port.SetRxBufSize(8192); },
        [&] { port.SetTxBufSize(8192); },
    };
    for (const auto& set : setters) {
        // ShowErrors is off here and the setters raise all the same: this refusal does not depend
        // on it.
        try {
            set();
            ADD_FAILURE() << "no exception";
        } catch (const ECommError& e) {
            EXPECT_STREQ(e.what(), "Device already assigned (open) (Error: -1) ");
            EXPECT_EQ(e.ErrorCode, -1);
        }
    }
    EXPECT_TRUE(port.Connected());
    EXPECT_EQ(port.ComName(), name);
    EXPECT_EQ(port.Events(), TCommEventType({evRxChar}));
    EXPECT_EQ(port.RxBufSize(), 4096);
    EXPECT_EQ(port.TxBufSize(), 2048);
}

// A pty has no modem lines: switching them is kept without effect, as the
// line settings' own switching is, also with ShowErrors on; the line works on.
TEST_F(PortOnPty, ModemLinesOfAPtyFailSilently) {
    ASSERT_EQ(port.Open(), 0);
    port.SetDTR(false);
    port.SetRTS(true);
    // On a closed port SetRTS raises with ShowErrors on; on an open pty the missing modem lines
    // raise nothing.
    port.SetShowErrors(true);
    EXPECT_NO_THROW(port.SetDTR(true));
    EXPECT_NO_THROW(port.SetRTS(false));
    for (int func : {SETDTR, CLRDTR, SETRTS, CLRRTS}) EXPECT_NO_THROW(port.EscapeFunction(func)) << func;
    EXPECT_NO_THROW(port.SetBaudRate(bd115200));  // turns both on again: likewise
    EXPECT_TRUE(port.Connected());
    EXPECT_TRUE(port.WriteByte(0x42));
    EXPECT_EQ(pty.Receive(1), std::vector<uint8_t>{0x42});
}

TEST_F(PortOnPty, ComDialogActsAsCancelled) {
    port.SetComDialog(true);
    // The property falls back to false by itself and the line settings stay as they were, whether
    // the port is closed or open.
    EXPECT_FALSE(port.ComDialog());
    EXPECT_EQ(port.BaudRate(), bd57600);
    EXPECT_EQ(port.Stopbits(), stp2);
    ASSERT_EQ(port.Open(), 0);
    port.SetComDialog(true);
    EXPECT_FALSE(port.ComDialog());
}

TEST_F(PortOnPty, VanishedDeviceFailsAtOnce) {
    ASSERT_EQ(port.Open(), 0);
    pty.CloseMaster();
    const auto start = TestClock::now();
    // A read and a write are both tried in each round, since neither may wait on a line whose
    // other end is gone.
    for (int i = 0; i < 20; ++i) {
        uint8_t b = 1;
        EXPECT_FALSE(port.ReadByte(b));
        EXPECT_FALSE(port.WriteByte(2));
    }
    // Twenty reads that each waited the 12 ms would take 240 ms.
    EXPECT_LT(MsSince(start), 120);
    port.Close();
    EXPECT_FALSE(port.Connected());
}

TEST_F(PortOnPty, HangUpIsReportedUntilTheNextOpening) {
    ASSERT_EQ(port.Open(), 0);
    EXPECT_FALSE(port.HungUp());
    const int fd = port.PollHandle();
    ASSERT_GE(fd, 0) << "a tty has a descriptor to wait on";
    pty.Send({7, 8});
    // Both bytes have to be waiting first, because ReadPending takes what is there and does not
    // wait for more.
    ASSERT_TRUE(WaitFor([&] { return port.InQueCount() == 2; }));
    uint8_t buf[16] = {};
    EXPECT_EQ(port.ReadPending(buf, sizeof buf), 2) << "what waits, in one read";
    EXPECT_EQ(buf[0], 7);
    EXPECT_EQ(buf[1], 8);
    // An empty queue also answers 0, so HungUp is what tells a quiet line from a lost device.
    EXPECT_EQ(port.ReadPending(buf, sizeof buf), 0);
    EXPECT_FALSE(port.HungUp());

    pty.CloseMaster();
    uint8_t b = 1;
    EXPECT_FALSE(port.ReadByte(b));
    EXPECT_TRUE(port.HungUp());
    EXPECT_TRUE(port.Connected()) << "the port stays open until closed";
    const auto start = TestClock::now();
    for (int i = 0; i < 10; ++i) {
        EXPECT_FALSE(port.WriteByte(2));
        EXPECT_FALSE(port.ReadByte(b));
        EXPECT_EQ(port.ReadPending(buf, sizeof buf), 0);
    }
    // Attempts that each waited their 12 ms would take 240 ms.
    EXPECT_LT(MsSince(start), 120) << "no attempt waits once the device is gone";
    port.Close();
    // Close clears the hang-up and gives up the descriptor, so a caller must fetch PollHandle
    // again after the next opening.
    EXPECT_FALSE(port.HungUp());
    EXPECT_EQ(port.PollHandle(), -1);
}

// The fixture makes a directory holding one ordinary file, which gives the tests paths that exist
// but are no serial device.
class OpenFailures : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test programs that run at the same time out of each
        // other's directory.
        dir = std::filesystem::temp_directory_path() / ("serial_test_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "plain") << "not a device";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // The message of the exception that Open raises with ShowErrors on.
    std::string RaisedMessage(const std::string& name, int32_t& code) {
        // Each call uses a new port, so no state carries over from one name to the next. The code
        // is written only when Open raises.
        TComPortT port;
        port.SetComName(name);
        port.SetShowErrors(true);
        try {
            port.Open();
        } catch (const ECommError& e) {
            code = e.ErrorCode;
            EXPECT_FALSE(port.Connected());
            return e.what();
        }
        // This text matches none of the expected messages, so an Open that does not raise fails
        // the caller's comparison.
        return "no exception";
    }
    std::filesystem::path dir;
};

TEST_F(OpenFailures, QuietFailuresGiveMinusOne) {
    for (const std::string& name : {(dir / "missing").string(), (dir / "plain").string(), dir.string(),
                                    std::string("/dev/null"), std::string("")}) {
        TComPortT port;
        port.SetComName(name);
        EXPECT_EQ(port.Open(), -1) << name;
        EXPECT_FALSE(port.Connected());
        // With ShowErrors off LastError is -1 whatever the cause, even for the missing path that
        // raises ENOENT when errors are shown.
        EXPECT_EQ(port.LastError(), -1);
    }
}

TEST_F(OpenFailures, ShownFailures) {
    int32_t code = 0;
    EXPECT_EQ(RaisedMessage((dir / "missing").string(), code),
              "Error accessing specified device (Error: " + std::to_string(ENOENT) + ") ");
    EXPECT_EQ(code, ENOENT);
    // An ordinary file can be opened but is not a tty, so there is no errno to report and the code
    // is the component's own -1.
    EXPECT_EQ(RaisedMessage((dir / "plain").string(), code), "Invalid device handle, access denied (Error: -1) ");
    EXPECT_EQ(code, -1);
    // A directory fails in the opening itself: Linux refuses to open one for writing with EISDIR.
    EXPECT_EQ(RaisedMessage(dir.string(), code),
              "Error accessing specified device (Error: " + std::to_string(EISDIR) + ") ");
}

}  // namespace
