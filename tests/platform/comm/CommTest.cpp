#include "comm/Comm.h"
#include "comm/FakeDevice.h"
#include "TermiosFrame.h"
#include "WaitUntil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <functional>
#include <future>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A pseudo-terminal whose master side the test holds.
struct Pty {
    int master = -1;
    std::string slavePath;
    Pty() {
        int slave = -1;
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
        slavePath = name;
        close(slave);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() { CloseMaster(); }
    void CloseMaster() {
        if (master >= 0) close(master);
        master = -1;
    }
    void Send(uint8_t b) const { ASSERT_EQ(write(master, &b, 1), 1); }
};

std::shared_ptr<comm::Device> OpenOrFail(const std::string& path) {
    std::shared_ptr<comm::Device> device;
    EXPECT_EQ(comm::OpenPort(path, device), 0);
    return device;
}

// Opened and set to the line's defaults (raw), as every opening of the port does.
std::shared_ptr<comm::Device> OpenConfiguredOrFail(const std::string& path) {
    auto device = OpenOrFail(path);
    if (device) {
        EXPECT_EQ(device->Configure({}), 0);
    }
    return device;
}

TEST(ResolvePortName, ComNamesAndPaths) {
    setenv("CHANLINK_COM3", "/dev/ttyUSB0", 1);
    unsetenv("CHANLINK_COM1");
    unsetenv("CHANLINK_COM12");
    struct Case {
        const char* name;
        const char* path;
    } cases[] = {
        {"COM3", "/dev/ttyUSB0"}, {"com3", "/dev/ttyUSB0"}, {"Com1", "/dev/ttyS0"},
        {"COM12", "/dev/ttyS11"}, {"COM0", "COM0"},         {"COM", "COM"},
        {"COMX", "COMX"},         {"COM1x", "COM1x"},       {"/dev/pts/4", "/dev/pts/4"},
    };
    for (const Case& c : cases) EXPECT_EQ(comm::ResolvePortName(c.name), c.path) << c.name;
    unsetenv("CHANLINK_COM3");
}

TEST(OpenPort, RefusesWhatIsNoTty) {
    const auto dir = std::filesystem::temp_directory_path() / ("comm_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "plain";
    std::ofstream(file) << "x";
    std::shared_ptr<comm::Device> device;
    EXPECT_EQ(comm::OpenPort(file.string(), device), comm::kNotCharDevice);
    EXPECT_EQ(comm::OpenPort("/dev/null", device), comm::kNotCharDevice);
    EXPECT_EQ(comm::OpenPort(dir.string(), device), -EISDIR);
    EXPECT_EQ(comm::OpenPort((dir / "missing").string(), device), -ENOENT);
    EXPECT_EQ(device, nullptr);
    std::filesystem::remove_all(dir);
}

TEST(OpenPort, HeldExclusivelyUntilClosed) {
    Pty pty;
    auto first = OpenOrFail(pty.slavePath);
    std::shared_ptr<comm::Device> second;
    EXPECT_EQ(comm::OpenPort(pty.slavePath, second), -EBUSY);
    first->Close();
    second = OpenOrFail(pty.slavePath);
    ASSERT_NE(second, nullptr);
    // The exclusive flag is taken off again before closing.
    second->Close();
    const int fd = open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
}

TEST(OpenPort, HookReplacesTheDevice) {
    std::string seen;
    comm::SetOpenHookForTesting([&](const std::string& name, std::shared_ptr<comm::Device>&) {
        seen = name;
        return -ENOENT;
    });
    std::shared_ptr<comm::Device> device;
    EXPECT_EQ(comm::OpenPort("COM4", device), -ENOENT);
    EXPECT_EQ(seen, "COM4");
    comm::ClearOpenHookForTesting();
}

struct FrameCase {
    comm::Parity parity;
    int dataBits;
    comm::StopBits stop;
    tcflag_t expected;
};

TEST(Configure, FramesIntoTermios) {
    const FrameCase cases[] = {
        {comm::Parity::None, 8, comm::StopBits::Two, CS8 | CSTOPB},
        {comm::Parity::Odd, 7, comm::StopBits::One, CS7 | PARENB | PARODD},
        {comm::Parity::Even, 6, comm::StopBits::One, CS6 | PARENB},
        {comm::Parity::Mark, 8, comm::StopBits::One, CS8 | PARENB | PARODD | CMSPAR},
        {comm::Parity::Space, 8, comm::StopBits::Two, CS8 | PARENB | CMSPAR | CSTOPB},
        {comm::Parity::None, 5, comm::StopBits::OnePointFive, CS5 | CSTOPB},
    };
    const tcflag_t frame = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    for (const FrameCase& c : cases) {
        comm::LineSettings s;
        s.parity = c.parity;
        s.dataBits = c.dataBits;
        s.stopBits = c.stop;
        s.parityCheck = c.parity != comm::Parity::None;
        termios t{};
        t.c_lflag = ICANON | ECHO | ISIG;
        t.c_oflag = OPOST;
        ASSERT_EQ(comm::detail::BuildTermios(s, t), 0);
        EXPECT_EQ(t.c_cflag & frame, c.expected) << c.dataBits;
        EXPECT_EQ((t.c_iflag & INPCK) != 0, s.parityCheck);
        // An errored byte marked, neither dropped nor replaced by a null.
        EXPECT_EQ((t.c_iflag & PARMRK) != 0, s.parityCheck);
        EXPECT_EQ(t.c_iflag & IGNPAR, 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    }
}

TEST(Configure, RatesReadBackOnAPty) {
    Pty pty;
    auto device = OpenOrFail(pty.slavePath);
    comm::LineSettings s;
    s.baud = 57600;
    ASSERT_EQ(device->Configure(s), 0);
    termios t{};
    ASSERT_EQ(tcgetattr(pty.master, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B57600);
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8 | CSTOPB));
    // Rates that termios has no constant for.
    for (uint32_t rate : {14400u, 56000u, 128000u, 256000u}) {
        s.baud = rate;
        ASSERT_EQ(device->Configure(s), 0) << rate;
        uint32_t in = 0, out = 0;
        ASSERT_EQ(comm::detail::GetSpeeds(pty.master, in, out), 0);
        EXPECT_EQ(out, rate);
    }
    // A pty carries 8 data bits without parity only: the rest is refused.
    s.baud = 9600;
    s.parity = comm::Parity::Mark;
    EXPECT_EQ(device->Configure(s), -EINVAL);
}

// Both directions take the asked rate, also after a rate that termios has no
// constant for left its own input speed behind.
TEST(Configure, BothSpeedsFollowEveryRate) {
    Pty pty;
    auto device = OpenOrFail(pty.slavePath);
    const uint32_t sequence[] = {56000, 57600, 128000, 9600, 14400, 115200, 256000, 110, 57600};
    for (uint32_t rate : sequence) {
        comm::LineSettings s;
        s.baud = rate;
        ASSERT_EQ(device->Configure(s), 0) << rate;
        uint32_t in = 0, out = 0;
        ASSERT_EQ(comm::detail::GetSpeeds(pty.master, in, out), 0);
        EXPECT_EQ(in, rate);
        EXPECT_EQ(out, rate);
    }
}

// A fresh opening at a standard rate after an earlier one left the tty at a
// custom rate.
TEST(Configure, FreshOpeningAfterACustomRate) {
    Pty pty;
    {
        auto device = OpenOrFail(pty.slavePath);
        comm::LineSettings s;
        s.baud = 128000;
        ASSERT_EQ(device->Configure(s), 0);
        device->Close();
    }
    auto device = OpenOrFail(pty.slavePath);
    comm::LineSettings s;
    s.baud = 57600;
    ASSERT_EQ(device->Configure(s), 0);
    uint32_t in = 0, out = 0;
    ASSERT_EQ(comm::detail::GetSpeeds(pty.master, in, out), 0);
    EXPECT_EQ(in, 57600u);
    EXPECT_EQ(out, 57600u);
    termios t{};
    ASSERT_EQ(tcgetattr(pty.master, &t), 0);
    EXPECT_EQ(cfgetispeed(&t), B57600);
    EXPECT_EQ(cfgetospeed(&t), B57600);
}

// What a driver reports back decides: a rate it rounded within the line's
// tolerance is taken, one it did not take is refused.
TEST(Configure, SpeedReadBackTolerance) {
    struct Case {
        uint32_t asked, in, out;
        bool taken;
    } cases[] = {
        {57600, 57600, 57600, true},     {56000, 55944, 56000, true},   {57600, 56000, 57600, false},
        {57600, 57600, 38400, false},    {57600, 128000, 57600, false}, {110, 110, 110, true},
        {256000, 250000, 256000, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(comm::detail::SpeedsTaken(c.asked, c.in, c.out), c.taken) << c.asked << " " << c.in << " " << c.out;
    }
}

TEST(Configure, RefusesWhatLinuxCannotDo) {
    Pty pty;
    auto device = OpenOrFail(pty.slavePath);
    comm::LineSettings s;
    s.dataBits = 4;
    EXPECT_EQ(device->Configure(s), -EINVAL);
    s = {};
    s.stopBits = comm::StopBits::OnePointFive;  // only with 5 data bits
    EXPECT_EQ(device->Configure(s), -EINVAL);
    s = {};
    s.dsrFlow = true;
    EXPECT_EQ(device->Configure(s), -EINVAL);
    s.keepFlowControl = true;  // flow control left alone: no DSR flow asked
    EXPECT_EQ(device->Configure(s), 0);
    s = {};
    s.nullStrip = true;
    EXPECT_EQ(device->Configure(s), -EINVAL);
}

TEST(Configure, FlowControlAndCharacters) {
    Pty pty;
    auto device = OpenOrFail(pty.slavePath);
    comm::LineSettings s;
    s.xonXoff = true;
    s.xonChar = 0x11;
    s.xoffChar = 0x13;
    ASSERT_EQ(device->Configure(s), 0);
    termios t{};
    ASSERT_EQ(tcgetattr(pty.master, &t), 0);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
    EXPECT_EQ(t.c_cc[VSTART], 0x11);
    EXPECT_EQ(t.c_cc[VSTOP], 0x13);
    // Kept as they are.
    s = {};
    s.keepFlowControl = true;
    ASSERT_EQ(device->Configure(s), 0);
    ASSERT_EQ(tcgetattr(pty.master, &t), 0);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
    s.keepFlowControl = false;
    ASSERT_EQ(device->Configure(s), 0);
    ASSERT_EQ(tcgetattr(pty.master, &t), 0);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
}

TEST(Device, ModemLinesFailOnAPty) {
    Pty pty;
    auto device = OpenOrFail(pty.slavePath);
    EXPECT_EQ(device->SetModemLine(comm::ModemLine::Dtr, true), -ENOTTY);
}

// The one result rule, on both devices: every call of a closed device fails
// with -EBADF, whatever it returns on success (0 or a count).
TEST(Device, EveryCallOfAClosedDeviceFailsWithMinusEbadf) {
    Pty pty;
    auto fake = std::make_shared<comm::FakeDevice>();
    ASSERT_EQ(fake->Reopen(), 0);
    const std::pair<const char*, std::shared_ptr<comm::Device>> devices[] = {{"tty", OpenOrFail(pty.slavePath)},
                                                                             {"fake", fake}};
    struct Call {
        const char* name;
        std::function<int(comm::Device&)> call;
    };
    const Call calls[] = {
        {"Configure", [](comm::Device& d) { return d.Configure({}); }},
        {"SetTimeouts", [](comm::Device& d) { return d.SetTimeouts(0, 2, 10, 2, 10); }},
        {"SetBufferSizes", [](comm::Device& d) { return d.SetBufferSizes(4096, 2048); }},
        {"ReadByte",
         [](comm::Device& d) {
             uint8_t b = 0;
             return d.ReadByte(b);
         }},
        {"WriteByte", [](comm::Device& d) { return d.WriteByte(0x55); }},
        {"ReadAvailable",
         [](comm::Device& d) {
             uint8_t buf[4];
             return d.ReadAvailable(buf, 4);
         }},
        {"SetModemLine", [](comm::Device& d) { return d.SetModemLine(comm::ModemLine::Rts, true); }},
        {"SetBreak", [](comm::Device& d) { return d.SetBreak(false); }},
        {"SetOutputFlow", [](comm::Device& d) { return d.SetOutputFlow(true); }},
        {"ClearErrors",
         [](comm::Device& d) {
             uint32_t e = 0;
             return d.ClearErrors(e);
         }},
        {"Waiting", [](comm::Device& d) { return d.Waiting(); }},
    };
    for (const auto& [kind, device] : devices) {
        ASSERT_NE(device, nullptr) << kind;
        device->Close();
        for (const Call& c : calls) EXPECT_EQ(c.call(*device), -EBADF) << kind << " " << c.name;
    }
}

// The fake device's failures follow the rule too: an injected errno comes back
// negated, and a second opener is refused as a tty refuses it.
TEST(Device, FakeDeviceFailuresAreNegativeErrno) {
    auto fake = std::make_shared<comm::FakeDevice>();
    ASSERT_EQ(fake->Reopen(), 0);
    EXPECT_EQ(fake->Reopen(), -EBUSY);
    fake->SetConfigureError(EINVAL);
    EXPECT_EQ(fake->Configure({}), -EINVAL);
    fake->SetModemLineError(ENOTTY);
    EXPECT_EQ(fake->SetModemLine(comm::ModemLine::Dtr, true), -ENOTTY);
    fake->Vanish();
    EXPECT_EQ(fake->SetBreak(true), -EIO);
    uint8_t b = 0;
    EXPECT_EQ(fake->ReadByte(b), -EIO);
    fake->Close();
    EXPECT_EQ(fake->Reopen(), -ENODEV);
}

TEST(Device, PurgeCancelsAReadInProgress) {
    Pty pty;
    auto device = OpenConfiguredOrFail(pty.slavePath);
    ASSERT_TRUE(device);
    ASSERT_EQ(device->SetTimeouts(0, 0, 3000, 2, 10), 0);
    const auto start = Clock::now();
    auto reader = std::async(std::launch::async, [&] {
        uint8_t b = 0xAA;
        return device->ReadByte(b);
    });
    // The reader may not be inside its read yet: purge until it returns. A
    // purge that missed the read leaves it to its 3 s time-out.
    while (reader.wait_for(20ms) != std::future_status::ready) device->PurgeReceive();
    EXPECT_EQ(reader.get(), 0);
    EXPECT_LT(MsSince(start), 2000);
    // A purge with no read in progress does not cancel the next read.
    device->PurgeReceive();
    pty.Send(0x42);
    uint8_t b = 0;
    EXPECT_EQ(device->ReadByte(b), 1);
    EXPECT_EQ(b, 0x42);
}

TEST(Device, PurgeEmptiesTheReceiveQueue) {
    Pty pty;
    auto device = OpenConfiguredOrFail(pty.slavePath);
    ASSERT_TRUE(device);
    for (uint8_t b : {1, 2, 3}) pty.Send(b);
    uint32_t errors = 0;
    testsupport::WaitUntil([&] { return device->ClearErrors(errors) >= 3; }, 2000);
    EXPECT_EQ(device->ClearErrors(errors), 3);
    EXPECT_EQ(errors, 0u);
    device->PurgeReceive();
    EXPECT_EQ(device->ClearErrors(errors), 0);
}

// A waiter's device: a pty opened and set to the line's defaults.
class Waiter : public ::testing::Test {
protected:
    void SetUp() override {
        device = OpenConfiguredOrFail(pty.slavePath);
        ASSERT_TRUE(device);
    }
    Pty pty;
    std::shared_ptr<comm::Device> device;
};

TEST_F(Waiter, EdgeTriggeredAndStickyStop) {
    auto waiter = device->CreateWaiter(comm::EV_RXCHAR);
    uint32_t occurred = 0;
    EXPECT_EQ(waiter->Wait(30, occurred), comm::EventWaiter::Timeout);
    pty.Send(7);
    EXPECT_EQ(waiter->Wait(1000, occurred), comm::EventWaiter::Event);
    EXPECT_EQ(occurred, comm::EV_RXCHAR);
    // The byte still waits unread: no new event.
    EXPECT_EQ(waiter->Wait(30, occurred), comm::EventWaiter::Timeout);
    pty.Send(8);
    EXPECT_EQ(waiter->Wait(1000, occurred), comm::EventWaiter::Event);
    waiter->Wake();
    EXPECT_EQ(waiter->Wait(1000, occurred), comm::EventWaiter::Stopped);
    EXPECT_EQ(waiter->Wait(1000, occurred), comm::EventWaiter::Stopped);
}

// A reader that takes each byte at once leaves nothing waiting when the waiter
// looks: each arrival is still an event, and the waits never time out while
// the stream goes on.
TEST_F(Waiter, FastReaderStillGetsEveryArrival) {
    auto waiter = device->CreateWaiter(comm::EV_RXCHAR);
    constexpr int kBytes = 40;
    std::atomic<int> read{0};
    std::thread reader([&] {
        while (read < kBytes) {
            uint8_t b = 0;
            if (device->ReadByte(b) == 1) ++read;
        }
    });
    std::thread sender([&] {
        for (int i = 0; i < kBytes; ++i) {
            pty.Send(static_cast<uint8_t>(i));
            std::this_thread::sleep_for(20ms);
        }
    });
    int events = 0, timeouts = 0;
    while (read < kBytes) {
        uint32_t occurred = 0;
        const auto r = waiter->Wait(1000, occurred);
        if (r == comm::EventWaiter::Event && occurred == comm::EV_RXCHAR) ++events;
        // The last byte's event may come before the reader counted it: a
        // time-out after the stream ended is no gap in it.
        if (r == comm::EventWaiter::Timeout && read < kBytes) ++timeouts;
    }
    sender.join();
    reader.join();
    EXPECT_EQ(timeouts, 0);
    // Arrivals closer than the waiter's turn count once; 20 ms apart they
    // hardly ever are.
    EXPECT_GE(events, kBytes / 2);
    EXPECT_LE(events, kBytes);
}

TEST_F(Waiter, TxEmptyOnlyAfterWrites) {
    auto waiter = device->CreateWaiter(comm::EV_TXEMPTY);
    uint32_t occurred = 0;
    EXPECT_EQ(waiter->Wait(50, occurred), comm::EventWaiter::Timeout);  // nothing written yet
    constexpr int kBytes = 30;
    for (int i = 0; i < kBytes; ++i) ASSERT_EQ(device->WriteByte(static_cast<uint8_t>(i)), 1);
    int events = 0;
    while (waiter->Wait(200, occurred) == comm::EventWaiter::Event) {
        EXPECT_EQ(occurred, comm::EV_TXEMPTY);
        ++events;
    }
    EXPECT_GE(events, 1);
    EXPECT_LT(events, kBytes);  // not one per byte
}

// A pty has no modem lines and no counters: asking for their events changes
// nothing else, and the hang-up still ends the wait at once.
TEST_F(Waiter, ModemEventsOnAPty) {
    const uint32_t mask =
        comm::EV_RXCHAR | comm::EV_CTS | comm::EV_DSR | comm::EV_RING | comm::EV_RLSD | comm::EV_BREAK | comm::EV_ERR;
    auto waiter = device->CreateWaiter(mask);
    pty.Send(1);
    uint32_t occurred = 0, errors = 0;
    ASSERT_EQ(waiter->Wait(1000, occurred, errors), comm::EventWaiter::Event);
    EXPECT_EQ(occurred, comm::EV_RXCHAR);
    EXPECT_EQ(errors, 0u);
    pty.CloseMaster();
    const auto start = Clock::now();
    EXPECT_EQ(waiter->Wait(5000, occurred), comm::EventWaiter::Gone);
    EXPECT_LT(MsSince(start), 2000);
    const auto stop = Clock::now();
    waiter.reset();  // no watcher thread to wait for
    EXPECT_LT(MsSince(stop), 1000);
}

TEST(Device, VanishedPeerFailsAtOnce) {
    Pty pty;
    auto device = OpenConfiguredOrFail(pty.slavePath);
    ASSERT_TRUE(device);
    ASSERT_EQ(device->SetTimeouts(0, 0, 1000, 0, 1000), 0);
    auto waiter = device->CreateWaiter(comm::EV_RXCHAR);
    pty.CloseMaster();
    const auto start = Clock::now();
    uint8_t b = 0;
    EXPECT_LT(device->ReadByte(b), 0);
    EXPECT_LT(device->WriteByte(1), 0);
    uint32_t occurred = 0;
    EXPECT_EQ(waiter->Wait(1000, occurred), comm::EventWaiter::Gone);
    EXPECT_LT(MsSince(start), 500);
    device->Close();
}

}  // namespace
