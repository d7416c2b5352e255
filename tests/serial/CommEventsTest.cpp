// Every event of the event thread, a handler that throws, closing and opening
// from inside a Close, destruction, and the settings Linux cannot carry.
#include <glib.h>
#include <gtest/gtest.h>
#include <termios.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "ComPorts.h"
#include "EventHelpers.h"
#include "PortOnPty.h"
#include "PtyHelpers.h"
#include "comm/FakeDevice.h"

namespace {

using namespace std::chrono_literals;
using Kind = comm::FakeRecord::Kind;

// The calls of the handlers, in order.
class Calls {
public:
    void Attach(TComPortC& port) {
        port.OnBreak = [this](TObject*) { Add("break"); };
        port.OnCTS = [this](TObject*) { Add("cts"); };
        port.OnDSR = [this](TObject*) { Add("dsr"); };
        port.OnError = [this](TObject*, int32_t errors) { Add("error " + std::to_string(errors)); };
        port.OnRing = [this](TObject*) { Add("ring"); };
        port.OnRLSD = [this](TObject*) { Add("rlsd"); };
        port.OnTxEmpty = [this](TObject*) { Add("txempty"); };
    }
    void Add(const std::string& call) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
    }
    std::vector<std::string> Get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    size_t Count(const std::string& call) const {
        const auto calls = Get();
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

const TCommEventType kAllButRxFlag{evBreak, evCTS, evDSR, evError, evRing, evRlsd, evRxChar, evTxEmpty};

class EventsOnFake : public ::testing::Test {
protected:
    void SetUp() override { comm::UseFakeDeviceForTesting(fake); }
    void TearDown() override {
        port.Close();
        comm::ClearOpenHookForTesting();
    }
    bool Purged() const {
        for (const auto& r : fake->Log()) {
            if (r.kind == Kind::Purge) return true;
        }
        return false;
    }
    std::shared_ptr<comm::FakeDevice> fake = std::make_shared<comm::FakeDevice>();
    TComPortT port;
    Calls calls;
};

TEST_F(EventsOnFake, LineEventsReachTheirHandlers) {
    struct Case {
        const char* name;
        std::function<void(comm::FakeDevice&)> inject;
        std::vector<std::string> expected;
    } cases[] = {
        {"CTS", [](auto& f) { f.InjectModemChange(comm::EV_CTS); }, {"cts"}},
        {"DSR", [](auto& f) { f.InjectModemChange(comm::EV_DSR); }, {"dsr"}},
        {"RING", [](auto& f) { f.InjectModemChange(comm::EV_RING); }, {"ring"}},
        {"RLSD", [](auto& f) { f.InjectModemChange(comm::EV_RLSD); }, {"rlsd"}},
        {"two lines, in table order",
         [](auto& f) { f.InjectModemChange(comm::EV_RLSD | comm::EV_CTS); },
         {"cts", "rlsd"}},
        {"break", [](auto& f) { f.InjectBreak(); }, {"break"}},
        // The driver's buffer overrun is the receive queue's (1), not the UART's (2).
        {"frame and buffer overrun",
         [](auto& f) { f.InjectLineErrors(comm::CE_FRAME | comm::CE_RXOVER); },
         {"error 9"}},
        {"parity and overrun", [](auto& f) { f.InjectLineErrors(comm::CE_RXPARITY | comm::CE_OVERRUN); }, {"error 6"}},
    };
    port.SetEvents(kAllButRxFlag);
    calls.Attach(port);
    KeepAlive alive(*fake);
    ASSERT_EQ(port.Open(), 0);
    for (const Case& c : cases) {
        const size_t before = calls.Get().size();
        c.inject(*fake);
        ASSERT_TRUE(WaitFor([&] { return calls.Get().size() >= before + c.expected.size(); })) << c.name;
        const auto all = calls.Get();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()), c.expected) << c.name;
    }
}

TEST_F(EventsOnFake, OnlyTheEventsAskedFor) {
    port.SetEvents({evRxChar, evDSR});
    calls.Attach(port);
    KeepAlive alive(*fake);
    ASSERT_EQ(port.Open(), 0);
    fake->InjectBreak();
    fake->InjectModemChange(comm::EV_CTS);
    fake->InjectLineErrors(comm::CE_FRAME);
    fake->InjectModemChange(comm::EV_DSR);
    ASSERT_TRUE(WaitFor([&] { return !calls.Get().empty(); }));
    EXPECT_EQ(calls.Get(), std::vector<std::string>{"dsr"});
}

TEST_F(EventsOnFake, NoTxEmptyAfterOpenWithNothingWritten) {
    port.SetEvents({evTxEmpty, evRxChar});
    calls.Attach(port);
    ASSERT_EQ(port.Open(), 0);
    ASSERT_TRUE(WaitFor([&] { return Purged(); }));  // the thread has ended
    EXPECT_EQ(calls.Count("txempty"), 0u);
}

TEST_F(EventsOnFake, TxEmptyOnceTheOutputHasDrained) {
    port.SetEvents({evTxEmpty, evRxChar});
    calls.Attach(port);
    KeepAlive alive(*fake);
    fake->HoldOutput(true);
    ASSERT_EQ(port.Open(), 0);
    for (uint8_t b : {1, 2, 3}) ASSERT_TRUE(port.WriteByte(b));
    EXPECT_EQ(calls.Count("txempty"), 0u);  // still in the output queue
    fake->DrainOutput();
    ASSERT_TRUE(WaitFor([&] { return calls.Count("txempty") == 1; }));
    ASSERT_TRUE(port.WriteByte(4));
    fake->DrainOutput();
    ASSERT_TRUE(WaitFor([&] { return calls.Count("txempty") == 2; }));
}

// Without the thread catching it, the exception would end the test program.
TEST_F(EventsOnFake, HandlerThatThrowsEndsOnlyTheEventThread) {
    std::atomic<int> raised{0};
    port.OnRxChar = [&](TObject*, int32_t) {
        ++raised;
        throw std::runtime_error("handler failed");
    };
    ASSERT_EQ(port.Open(), 0);
    fake->Feed({1, 2});
    ASSERT_TRUE(WaitFor([&] { return Purged(); }));
    EXPECT_EQ(raised.load(), 1);  // the thread ended with it
    EXPECT_EQ(fake->Pending(), 0u);
    EXPECT_TRUE(port.WriteByte(7));
    port.Close();
    EXPECT_FALSE(fake->IsOpen());
}

TEST_F(EventsOnFake, ThreadKeepsTheExceptionAsItsFatalOne) {
    ASSERT_EQ(fake->Reopen(), 0);
    TCommEventThread thread(fake, {evRxChar});
    thread.SetOnEvent([](TCommEventThread*, uint32_t) { throw std::runtime_error("handler failed"); });
    EXPECT_EQ(thread.FatalException(), nullptr);
    fake->Feed(1);
    ASSERT_TRUE(WaitFor([&] { return thread.Stopped(); }));
    ASSERT_NE(thread.FatalException(), nullptr);
    try {
        std::rethrow_exception(thread.FatalException());
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "handler failed");
    }
    EXPECT_TRUE(Purged());
    thread.Stop();
    fake->Close();
}

// A subclass that overrides DoEvent closes in its own destructor, before its
// members go; the sanitizer build sees any dispatch into a destroyed one.
class SubclassPort : public TComPortC {
public:
    explicit SubclassPort(std::atomic<int>& seen) : seen_(seen) {}
    ~SubclassPort() override { Close(); }

protected:
    void DoEvent(uint32_t Bit) override {
        bits_.push_back(Bit);
        ++seen_;
        TComPortC::DoEvent(Bit);
    }

private:
    std::atomic<int>& seen_;
    std::vector<uint32_t> bits_;
};

TEST_F(EventsOnFake, DestroyedWhileEventsArrive) {
    KeepAlive alive(*fake);
    for (int i = 0; i < 10; ++i) {
        std::atomic<int> seen{0};
        auto sub = std::make_unique<SubclassPort>(seen);
        ASSERT_EQ(sub->Open(), 0);
        ASSERT_TRUE(WaitFor([&] { return seen.load() > 0; }));
        sub.reset();
        EXPECT_FALSE(fake->IsOpen());
        // Handlers only: the base class's own Close is in time for them.
        std::atomic<int> count{0};
        auto plain = std::make_unique<TComPortT>();
        plain->OnRxChar = [&](TObject*, int32_t) { ++count; };
        ASSERT_EQ(plain->Open(), 0);
        ASSERT_TRUE(WaitFor([&] { return count.load() > 0; }));
        plain.reset();
        EXPECT_FALSE(fake->IsOpen());
    }
}

// A handler run by Close's dispatching opens the port again: the fake is held
// exclusively, so that Open must first finish the outer Close's opening.
TEST_F(EventsOnFake, NestedOpenFinishesTheOuterOpeningFirst) {
    ASSERT_EQ(port.Open(), 0);
    int result = -2;
    std::function<void()> reopen = [&] { result = port.Open(); };
    RunInNextDispatch(reopen);
    port.Close();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(port.Connected());
    EXPECT_TRUE(fake->IsOpen());
    std::vector<Kind> order;
    for (const auto& r : fake->Log()) {
        if (r.kind == Kind::Open || r.kind == Kind::Close || r.kind == Kind::Purge) order.push_back(r.kind);
    }
    EXPECT_EQ(order, (std::vector<Kind>{Kind::Open, Kind::Purge, Kind::Close, Kind::Open}));
}

// On real pseudo-terminals.
class EventsOnPty : public PortOnPty {
protected:
    Calls calls;
};

// The engine's way of reading: each byte taken as soon as it is there. The
// thread stays alive through the stream and sees its bytes.
TEST_F(EventsOnPty, FastReaderStillGetsReceiveEvents) {
    std::atomic<int> events{0};
    port.OnRxChar = [&](TObject*, int32_t) { ++events; };
    ASSERT_EQ(port.Open(), 0);
    constexpr int kBytes = 40;
    std::thread sender([&] {
        for (int i = 0; i < kBytes; ++i) {
            pty.Send({static_cast<uint8_t>(i + 1)});
            std::this_thread::sleep_for(20ms);
        }
    });
    std::vector<uint8_t> got;
    const auto start = TestClock::now();
    while (got.size() < kBytes && MsSince(start) < 10000) {
        uint8_t b = 0;
        if (port.ReadByte(b)) got.push_back(b);
    }
    sender.join();
    ASSERT_EQ(got.size(), static_cast<size_t>(kBytes));  // nothing emptied mid-stream
    for (int i = 0; i < kBytes; ++i) EXPECT_EQ(got[i], i + 1);
    EXPECT_GE(events.load(), kBytes / 2);
    port.Close();
}

TEST_F(EventsOnPty, TxEmptyOnlyAfterWrites) {
    port.SetEvents({evTxEmpty, evRxChar});
    calls.Attach(port);
    // Received bytes keep the event thread alive however late the writes come
    // on a loaded machine; the pair is raw first, so that none is echoed.
    termios raw{};
    ASSERT_EQ(tcgetattr(pty.master, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(pty.master, TCSANOW, &raw), 0);
    std::atomic<bool> stream{true};
    std::thread sender([&] {
        while (stream) {
            pty.Send({0x33});
            std::this_thread::sleep_for(5ms);
        }
    });
    EXPECT_EQ(port.Open(), 0);  // no ASSERT while the sender runs
    constexpr int kBytes = 30;
    for (int i = 0; i < kBytes; ++i) EXPECT_TRUE(port.WriteByte(static_cast<uint8_t>(i)));
    const bool seen = WaitFor([&] { return calls.Count("txempty") >= 1; });
    stream = false;
    sender.join();
    ASSERT_TRUE(seen);
    EXPECT_EQ(pty.Receive(kBytes).size(), static_cast<size_t>(kBytes));
    EXPECT_LT(calls.Count("txempty"), static_cast<size_t>(kBytes));  // not one per byte
    port.Close();
}

// A pty refuses every modem ioctl (ENOTTY): asking for those events opens
// the port as usual, received bytes still raise their events, and no modem
// handler is called.
TEST_F(EventsOnPty, ModemEventsAskedForOnAPty) {
    port.SetEvents(kAllButRxFlag);
    calls.Attach(port);
    std::atomic<int> received{0};
    port.OnRxChar = [&](TObject*, int32_t) { ++received; };
    ASSERT_EQ(port.Open(), 0);
    pty.Send({1});
    ASSERT_TRUE(WaitFor([&] { return received.load() > 0; }));
    pty.CloseMaster();  // the hang-up ends the thread; Close does not wait on it
    const auto start = TestClock::now();
    port.Close();
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_TRUE(calls.Get().empty());
}

// A handler run by Close's dispatching closes or opens the port again; each
// call works on its own opening (run this under the sanitizer build).
TEST_F(EventsOnPty, NestedCloseAndOpenInsideClose) {
    struct Case {
        const char* name;
        std::vector<bool> nested;  // true: Open, false: Close
        bool openAfter;
    } cases[] = {
        {"close", {false}, false},
        {"open", {true}, true},
        {"close, open", {false, true}, true},
        {"open, close", {true, false}, false},
        {"open, open", {true, true}, true},
    };
    for (const Case& c : cases) {
        port.OnRxChar = [](TObject*, int32_t) {};
        ASSERT_EQ(port.Open(), 0) << c.name;
        // A stream keeps the outer opening's thread busy while it is stopped.
        // It starts once the line is raw: a fresh pty echoes what arrives.
        std::atomic<bool> stream{true};
        std::thread sender([&] {
            while (stream) {
                pty.Send({0x33});
                std::this_thread::sleep_for(5ms);
            }
        });
        std::vector<int> results;
        std::function<void()> nested = [&] {
            for (bool open : c.nested) {
                if (open) {
                    results.push_back(port.Open());
                } else {
                    port.Close();
                }
            }
        };
        RunInNextDispatch(nested);
        port.Close();
        stream = false;
        sender.join();
        for (int r : results) EXPECT_EQ(r, 0) << c.name;
        EXPECT_EQ(port.Connected(), c.openAfter) << c.name;
        if (c.openAfter) {
            // The nested opening is whole: it writes, and closes once.
            EXPECT_TRUE(port.WriteByte(0x44)) << c.name;
            const auto got = pty.Receive(1);
            EXPECT_EQ(got, std::vector<uint8_t>{0x44}) << c.name;
            port.Close();
        }
        EXPECT_FALSE(port.Connected());
        // The tty is free again.
        ASSERT_EQ(port.Open(), 0) << c.name;
        port.Close();
    }
}

// The host frees the port from a message that its own Close or Open
// dispatches while it stops the event thread: nothing of the freed port is
// touched afterwards (run this under the sanitizer build), the tty is free
// and no thread of it is left.
TEST_F(EventsOnPty, DestroyedInsideItsOwnCloseOrOpen) {
    struct Case {
        const char* name;
        bool nestedClose;  // the message first closes the port itself, then frees it
        bool opens;
        std::function<int(TComPortC&)> call;
    } cases[] = {
        {"Close", false, false, [](TComPortC& p) { return p.Close(), 0; }},
        {"Open", false, true, [](TComPortC& p) { return p.Open(); }},
        {"Close, nested Close", true, false, [](TComPortC& p) { return p.Close(), 0; }},
        {"Open, nested Close", true, true, [](TComPortC& p) { return p.Open(); }},
    };
    for (const Case& c : cases) {
        const size_t threads = ThreadCount();
        auto* doomed = new TComPortT;
        doomed->SetComName(pty.slavePath);
        doomed->SetBaudRate(bd57600);
        std::atomic<int> events{0};
        doomed->OnRxChar = [&](TObject*, int32_t) { ++events; };
        ASSERT_EQ(doomed->Open(), 0) << c.name;
        std::atomic<bool> stream{true};
        std::thread sender([&] {
            while (stream) {
                pty.Send({0x33});
                std::this_thread::sleep_for(5ms);
            }
        });
        EXPECT_TRUE(WaitFor([&] { return events.load() > 0; })) << c.name;  // no ASSERT while the sender runs
        bool freed = false;
        std::function<void()> free = [&] {
            if (c.nestedClose) doomed->Close();
            delete doomed;
            freed = true;
        };
        RunInNextDispatch(free);
        const int answer = c.call(*doomed);
        stream = false;
        sender.join();
        EXPECT_TRUE(freed) << c.name;
        EXPECT_EQ(answer, c.opens ? -1 : 0) << c.name << ": an Open whose port was freed fails";
        // The tty was let go: another port opens it.
        TComPortT next;
        next.SetComName(pty.slavePath);
        EXPECT_EQ(next.Open(), 0) << c.name;
        next.Close();
        EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= threads; })) << c.name;
    }
}

// The published class ends its own events before it goes: nothing dispatches
// into a port whose destruction has begun, on a line that keeps sending.
TEST_F(EventsOnPty, PublishedPortDestroyedWhileEventsArrive) {
    // Nothing can derive from it and be torn down under its running thread.
    static_assert(std::is_final_v<TComPortT>);
    ASSERT_EQ(port.Open(), 0);  // the line raw, so that the pty echoes nothing
    port.Close();
    std::atomic<bool> stream{true};
    std::thread sender([&] {
        while (stream) {
            pty.Send({0x5A});
            std::this_thread::sleep_for(1ms);
        }
    });
    for (int i = 0; i < 20; ++i) {
        std::atomic<int> count{0};
        auto p = std::make_unique<TComPortT>();
        p->SetComName(pty.slavePath);
        p->OnRxChar = [&](TObject*, int32_t) { ++count; };
        EXPECT_EQ(p->Open(), 0);  // no ASSERT while the sender runs
        EXPECT_TRUE(WaitFor([&] { return count.load() > 0; }));
        p.reset();
    }
    stream = false;
    sender.join();
}

// Settings that Linux cannot carry are refused at their own setter and not
// stored; every later setting still reaches the line.
TEST_F(EventsOnPty, RefusedSettingsLeaveTheLineWorking) {
    struct Case {
        const char* name;
        std::function<void(TComPortC&)> set;
        std::function<bool(const TComPortC&)> unchanged;
    } cases[] = {
        {"oDsrSensitivity",
         [](TComPortC& p) {
             p.SetOptions({oIgnoreXOff, oDsrSensitivity});
         },
         [](const TComPortC& p) { return p.Options() == TCommOptions{oIgnoreXOff}; }},
        {"oErrorChar",
         [](TComPortC& p) {
             p.SetOptions({oIgnoreXOff, oErrorChar});
         },
         [](const TComPortC& p) { return p.Options() == TCommOptions{oIgnoreXOff}; }},
        {"fcDTR", [](TComPortC& p) { p.SetFlowControl(fcDTR); },
         [](const TComPortC& p) { return p.FlowControl() == fcNone; }},
    };
    ASSERT_EQ(port.Open(), 0);
    const TBaudRate rates[] = {bd115200, bd19200};
    const speed_t speeds[] = {B115200, B19200};
    int step = 0;
    for (const Case& c : cases) {
        for (bool show : {false, true}) {
            port.SetShowErrors(show);
            if (show) {
                try {
                    c.set(port);
                    ADD_FAILURE() << c.name << ": no exception";
                } catch (const ECommError& e) {
                    EXPECT_EQ(e.ErrorCode, EINVAL) << c.name;
                    EXPECT_EQ(std::string(e.what()),
                              "Error updating DataControlBlock (Error: " + std::to_string(EINVAL) + ") ");
                }
            } else {
                c.set(port);
            }
            EXPECT_TRUE(c.unchanged(port)) << c.name;
            // The next setting is applied.
            const int i = step++ % 2;
            port.SetBaudRate(rates[i]);
            termios t{};
            ASSERT_EQ(tcgetattr(pty.master, &t), 0);
            EXPECT_EQ(cfgetospeed(&t), speeds[i]) << c.name << " show " << show;
        }
    }
    // A refused option leaves the others of the same set applied.
    port.SetShowErrors(false);
    port.SetOptions({oIgnoreXOff, oParityCheck, oErrorChar});
    EXPECT_EQ(port.Options(), TCommOptions({oIgnoreXOff, oParityCheck}));
}

TEST_F(EventsOnPty, NullStripLeavesTheLineWorking) {
    port.SetOptions({oIgnoreXOff, oNullStrip});
    EXPECT_EQ(port.Options(), TCommOptions({oIgnoreXOff, oNullStrip}));
    const size_t threads = ThreadCount();
    ASSERT_EQ(port.Open(), 0);
    port.SetBaudRate(bd115200);
    termios t{};
    ASSERT_EQ(tcgetattr(pty.master, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B115200);
    pty.Send({0, 'A', 0});
    ASSERT_TRUE(WaitFor([&] { return port.InQueCount() == 3; }));
    uint8_t b = 0;
    EXPECT_TRUE(port.ReadByte(b));
    EXPECT_EQ(b, 'A');
    // What waits, taken at once, is stripped alike.
    pty.Send({0, 'B', 0, 0, 'C', 0});
    ASSERT_TRUE(WaitFor([&] { return port.InQueCount() >= 6; }));
    uint8_t buf[16] = {};
    ASSERT_EQ(port.ReadPending(buf, sizeof buf), 2);
    EXPECT_EQ(buf[0], 'B');
    EXPECT_EQ(buf[1], 'C');
    // A long run of nulls before a byte, once the event thread has ended (it
    // would empty the queue): 0 means that nothing but nulls waits.
    ASSERT_TRUE(WaitFor([&] { return ThreadCount() <= threads; }));
    std::vector<uint8_t> run(1000, 0);
    run.push_back('D');
    pty.Send(run);
    ASSERT_TRUE(WaitFor([&] { return port.InQueCount() == 1001; }));
    ASSERT_EQ(port.ReadPending(buf, 10), 1);
    EXPECT_EQ(buf[0], 'D');
}

// Null stripping is the component's: the device is never asked for it.
TEST_F(EventsOnFake, NullStripIsDoneByTheComponent) {
    port.SetOptions({oIgnoreXOff, oNullStrip});
    ASSERT_EQ(port.Open(), 0);
    EXPECT_FALSE(fake->Settings().nullStrip);
    ASSERT_TRUE(WaitFor([&] { return Purged(); }));  // later bytes stay
    fake->Feed({0, 0, 'A', 0, 'B', 0});
    std::vector<uint8_t> got;
    uint8_t b = 0x77;
    while (port.ReadByte(b)) got.push_back(b);
    EXPECT_EQ(got, (std::vector<uint8_t>{'A', 'B'}));
    EXPECT_EQ(b, 0);
    EXPECT_EQ(fake->Pending(), 0u);
    // ReadPending takes what waits the same way: nulls dropped, up to Max
    // bytes kept, the rest left waiting.
    const auto nullsThen = [](size_t nulls, uint8_t b) {
        std::vector<uint8_t> fed(nulls, 0);
        fed.push_back(b);
        return fed;
    };
    struct Case {
        std::vector<uint8_t> fed;
        int max;
        std::vector<uint8_t> got;
        size_t left;
    } cases[] = {
        {{0, 'D', 0, 0, 'E', 0}, 16, {'D', 'E'}, 0},
        {{0, 0, 0}, 16, {}, 0},
        {{0, 'F', 'G', 0, 'H'}, 2, {'F', 'G'}, 2},
        {{'I', 0, 0, 0, 0, 'J', 'K'}, 2, {'I', 'J'}, 1},
        // Far more nulls than the room asked for: read on while they come.
        {nullsThen(1000, 'M'), 10, {'M'}, 0},
    };
    for (const Case& c : cases) {
        fake->Feed(c.fed);
        uint8_t buf[16] = {};
        const int n = port.ReadPending(buf, c.max);
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + std::max(n, 0)), c.got);
        EXPECT_EQ(fake->Pending(), c.left);
        while (port.ReadByte(b)) {}
    }
    // Without the option a null is a byte like any other.
    port.SetOptions({oIgnoreXOff});
    fake->Feed({0, 'C'});
    ASSERT_TRUE(port.ReadByte(b));
    EXPECT_EQ(b, 0);
    fake->Feed({0, 'L'});  // behind the 'C' still waiting
    uint8_t buf[4] = {0x77, 0x77, 0x77};
    ASSERT_EQ(port.ReadPending(buf, sizeof buf), 3);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 3), (std::vector<uint8_t>{'C', 0, 'L'}));
}

// With the parity check, a byte received with a parity or framing error
// reaches the caller as it was received, never as a null that the device did
// not send, and its error goes to OnError; a received 0xFF comes once.
TEST_F(EventsOnFake, ErroredBytesComeAsReceived) {
    const struct Case {
        const char* name;
        TCommOptions options;
        bool byReadPending;
        std::vector<uint8_t> got;
    } cases[] = {
        {"ReadByte", {oIgnoreXOff, oParityCheck}, false, {'A', 0xFF, 0xFF, 0x00, 'B'}},
        {"ReadPending", {oIgnoreXOff, oParityCheck}, true, {'A', 0xFF, 0xFF, 0x00, 'B'}},
        {"ReadByte, nulls stripped", {oIgnoreXOff, oParityCheck, oNullStrip}, false, {'A', 0xFF, 0xFF, 'B'}},
        {"ReadPending, nulls stripped", {oIgnoreXOff, oParityCheck, oNullStrip}, true, {'A', 0xFF, 0xFF, 'B'}},
    };
    for (const Case& c : cases) {
        TComPortT p;
        std::mutex mutex;
        uint32_t errors = 0;
        p.SetEvents({evRxChar, evError});
        p.OnError = [&](TObject*, int32_t bits) {
            std::lock_guard<std::mutex> lock(mutex);
            errors |= static_cast<uint32_t>(bits);
        };
        p.SetOptions(c.options);
        KeepAlive alive(*fake);  // with 0x55 bytes between
        ASSERT_EQ(p.Open(), 0) << c.name;
        fake->FeedWithError('A', comm::CE_RXPARITY);
        fake->FeedWithError(0xFF, comm::CE_FRAME);
        fake->Feed(0xFF);
        fake->FeedWithError(0x00, comm::CE_RXPARITY);
        fake->Feed('B');
        std::vector<uint8_t> got;
        const auto start = TestClock::now();
        while ((got.empty() || got.back() != 'B') && MsSince(start) < 5000) {
            uint8_t buf[2] = {};
            int n = 0;
            if (c.byReadPending) {
                n = p.ReadPending(buf, sizeof buf);
            } else {
                n = p.ReadByte(buf[0]) ? 1 : 0;
            }
            for (int i = 0; i < n; ++i) {
                if (buf[i] != 0x55) got.push_back(buf[i]);
            }
        }
        EXPECT_EQ(got, c.got) << c.name;
        EXPECT_TRUE(WaitFor([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return errors == (comm::CE_RXPARITY | comm::CE_FRAME);
        })) << c.name;
        p.Close();
    }
}

TEST(ComPortEvents, RxFlagRefused) {
    TComPortT port;
    port.SetEvents({evRxChar, evRxFlag, evCTS});
    EXPECT_EQ(port.Events(), TCommEventType({evRxChar, evCTS}));
    port.SetShowErrors(true);
    EXPECT_THROW(port.SetEvents({evRxFlag}), ECommError);
    EXPECT_EQ(port.Events(), TCommEventType());
}

}  // namespace
