// A port's own handlers calling into it: while the host closes and opens the
// port, and when a handler closes, opens or frees the port itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "ComPorts.h"
#include "EventHelpers.h"
#include "PortOnPty.h"
#include "PtyHelpers.h"
#include "comm/FakeDevice.h"

namespace {

using namespace std::chrono_literals;
using Kind = comm::FakeRecord::Kind;

// Writes a byte to the pty every 100 us and throws away what comes back.
class Peer {
public:
    explicit Peer(const Pty& pty)
        : thread_([this, &pty] {
              uint8_t sink[256];
              while (run_) {
                  const uint8_t b = 0x5A;
                  [[maybe_unused]] const ssize_t sent = write(pty.master, &b, 1);
                  while (read(pty.master, sink, sizeof sink) > 0) {}
                  std::this_thread::sleep_for(100us);
              }
          }) {}
    ~Peer() {
        run_ = false;
        thread_.join();
    }

private:
    std::atomic<bool> run_{true};
    std::thread thread_;
};

class HandlerOnPty : public PortOnPty {};

// Every call that a handler may make, while the host opens the port and
// closes it as soon as a handler runs; the sanitizer builds see any use of a
// device that Close has taken away.
TEST_F(HandlerOnPty, HandlerCallsWhileTheHostOpensAndCloses) {
    std::atomic<long> started{0};
    std::atomic<long> handled{0};
    port.OnRxChar = [&](TObject*, int32_t count) {
        ++started;
        uint8_t b = 0;
        for (int i = 0; i < count && port.ReadByte(b); ++i) {}
        uint8_t buf[8];
        port.ReadPending(buf, sizeof buf);
        port.InQueCount();
        port.WriteByte(0x21);
        port.SetRTS(true);  // a pty has no modem lines: kept without effect
        if (port.Connected()) port.PollHandle();
        port.HungUp();
        port.ProviderSubtype();
        ++handled;
    };
    ASSERT_EQ(port.Open(), 0);  // the line raw, so that the pty echoes nothing
    port.Close();
    {
        Peer peer(pty);
        for (int round = 0; round < 2000; ++round) {
            const long before = started;
            EXPECT_EQ(port.Open(), 0) << round;  // no ASSERT while the peer runs
            EXPECT_TRUE(WaitFor([&] { return started.load() > before; })) << round;
            port.Close();
        }
    }
    EXPECT_GE(handled.load(), 2000) << "a handler in every round";
    EXPECT_FALSE(port.Connected());
}

class HandlerOnFake : public ::testing::Test {
protected:
    void SetUp() override { comm::UseFakeDeviceForTesting(fake); }
    void TearDown() override { comm::ClearOpenHookForTesting(); }
    std::vector<Kind> Openings() const {
        std::vector<Kind> order;
        for (const auto& r : fake->Log()) {
            if (r.kind == Kind::Open || r.kind == Kind::Close || r.kind == Kind::Purge) order.push_back(r.kind);
        }
        return order;
    }
    std::shared_ptr<comm::FakeDevice> fake = std::make_shared<comm::FakeDevice>();
};

// Once the host's Close has begun, a handler still running finds the port
// closed: each call answers as on a closed port and touches no device.
TEST_F(HandlerOnFake, HandlerFindsThePortClosedOnceCloseBegins) {
    TComPortT port;
    std::atomic<bool> entered{false};
    std::atomic<bool> closing{false};
    struct Answers {
        bool waited = false, connected = true, read = true, written = true;
        uint8_t byte = 0;
        int inQue = 0, pending = -1, poll = 0;
    } answers;
    port.OnRxChar = [&](TObject*, int32_t) {
        if (entered.exchange(true)) return;
        answers.waited = WaitFor([&] { return closing.load(); }, 5000);
        answers.connected = port.Connected();
        answers.byte = 0x77;
        answers.read = port.ReadByte(answers.byte);
        answers.written = port.WriteByte(0x42);
        answers.inQue = port.InQueCount();
        uint8_t buf[4];
        answers.pending = port.ReadPending(buf, sizeof buf);
        answers.poll = port.PollHandle();
        port.SetRTS(false);  // ShowErrors off: nothing
    };
    ASSERT_EQ(port.Open(), 0);
    fake->Feed({1, 2, 3});
    ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
    fake->ClearLog();
    std::function<void()> begun = [&] { closing = true; };
    RunInNextDispatch(begun);
    port.Close();
    EXPECT_TRUE(answers.waited);
    EXPECT_FALSE(answers.connected);
    EXPECT_FALSE(answers.read);
    EXPECT_EQ(answers.byte, 0x77) << "a closed port leaves the byte untouched";
    EXPECT_FALSE(answers.written);
    EXPECT_EQ(answers.inQue, -1);
    EXPECT_EQ(answers.pending, 0);
    EXPECT_EQ(answers.poll, -1);
    EXPECT_TRUE(fake->Written().empty());
    for (const auto& r : fake->Log()) EXPECT_NE(r.kind, Kind::Rts);
}

// Close, Open and the closing without dispatching, called by the port's own
// handler, would wait on the thread that calls them: refused with an
// ECommError whatever ShowErrors holds; the port stays open and works on.
TEST_F(HandlerOnFake, CloseOrOpenFromItsOwnHandlerIsRefused) {
    const struct Case {
        const char* name;
        std::function<void(TComPortC&)> call;
    } cases[] = {
        {"Close", [](TComPortC& p) { p.Close(); }},
        {"Open", [](TComPortC& p) { p.Open(); }},
        {"CloseWithoutDispatching", [](TComPortC& p) { p.CloseWithoutDispatching(); }},
    };
    for (const Case& c : cases) {
        auto port = std::make_unique<TComPortT>();
        std::atomic<int> state{0};  // 1: in the handler, 2: the call returned
        std::string what;
        int32_t code = 0;
        TComPortT* p = port.get();
        port->OnRxChar = [&, p](TObject*, int32_t) {
            int idle = 0;
            if (!state.compare_exchange_strong(idle, 1)) return;
            try {
                c.call(*p);
            } catch (const ECommError& e) {
                what = e.what();
                code = e.ErrorCode;
            }
            state = 2;
        };
        ASSERT_EQ(port->Open(), 0) << c.name;
        fake->Feed(1);
        if (!WaitFor([&] { return state.load() == 2; }, 5000)) {
            // The call hangs on its own thread: leave that port behind, so
            // that the test ends and reports it.
            [[maybe_unused]] TComPortT* stuck = port.release();
            FAIL() << c.name << " from the port's own handler does not return";
        }
        EXPECT_EQ(what, "Port cannot be closed or opened from its own event handler (Error: -1) ") << c.name;
        EXPECT_EQ(code, -1) << c.name;
        EXPECT_TRUE(port->Connected()) << c.name;
        EXPECT_TRUE(port->WriteByte(0x42)) << c.name;
        port->Close();
        EXPECT_FALSE(fake->IsOpen()) << c.name;
    }
}

// A handler that frees its own port: the destructor cannot wait on the thread
// that runs it. The opening finishes once the handler has returned: nothing
// more is dispatched, not even the other events of the same wait; the queue is
// emptied, then the device is closed.
TEST_F(HandlerOnFake, FreedByItsOwnHandler) {
    KeepAlive alive(*fake);
    const size_t threads = ThreadCount();
    std::atomic<bool> freed{false};
    std::atomic<int> later{0};
    auto* port = new TComPortT;
    port->SetEvents({evRxChar, evCTS, evRlsd});
    port->OnCTS = [port, &freed](TObject*) {
        // The closure goes with the port: what it needs afterwards is copied first.
        std::atomic<bool>* done = &freed;
        delete port;
        done->store(true);
    };
    port->OnRLSD = [&later](TObject*) { ++later; };  // after OnCTS in the same wait
    ASSERT_EQ(port->Open(), 0);
    fake->ClearLog();
    fake->InjectModemChange(comm::EV_CTS | comm::EV_RLSD);
    if (!WaitFor([&] { return freed.load(); }, 5000)) {
        FAIL() << "delete from the port's own handler does not return";
    }
    ASSERT_TRUE(WaitFor([&] { return !fake->IsOpen(); }));
    EXPECT_EQ(Openings(), (std::vector<Kind>{Kind::Purge, Kind::Close}));
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= threads; })) << "the event thread has ended";
    EXPECT_EQ(later.load(), 0) << "nothing dispatched into the freed port";
    // The device is free for the next opening.
    TComPortT next;
    EXPECT_EQ(next.Open(), 0);
    next.Close();
}

// The same on a real tty: the tty is let go once the handler has returned.
TEST_F(HandlerOnPty, FreedByItsOwnHandlerLetsTheTtyGo) {
    ASSERT_EQ(port.Open(), 0);  // the line raw, so that the pty echoes nothing
    port.Close();
    const size_t threads = ThreadCount();
    std::atomic<bool> freed{false};
    auto* doomed = new TComPortT;
    doomed->SetComName(pty.slavePath);
    doomed->OnRxChar = [doomed, &freed](TObject*, int32_t) {
        std::atomic<bool>* done = &freed;
        delete doomed;
        done->store(true);
    };
    ASSERT_EQ(doomed->Open(), 0);
    pty.Send({1});
    if (!WaitFor([&] { return freed.load(); }, 5000)) {
        FAIL() << "delete from the port's own handler does not return";
    }
    EXPECT_TRUE(WaitFor([&] { return port.Open() == 0; })) << "the tty stays held";
    port.Close();
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= threads; })) << "the event thread has ended";
}

}  // namespace
