// The host's end of the simulator's pty for the tests: raw bytes with
// bounded waits.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <memory>

#include "Simulator.h"

namespace simtest {

using Bytes = std::vector<std::uint8_t>;

// Owns the descriptor of the line for its lifetime, hence no copying. A failed open leaves fd_ at
// -1, which the caller learns from ok().
class Port {
public:
    explicit Port(const std::string& path) {
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0) {
            termios t{};
            tcgetattr(fd_, &t);
            // Without raw mode the terminal layer could echo input, turn a received 13 into 10 and
            // hold bytes until a line end, so binary replies would arrive changed or late.
            cfmakeraw(&t);
            tcsetattr(fd_, TCSANOW, &t);
            // Drops bytes queued before this opening, so a test that reopens the line does not
            // read leftovers.
            tcflush(fd_, TCIOFLUSH);
        }
    }
    ~Port() {
        if (fd_ >= 0) close(fd_);
    }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;
    bool ok() const { return fd_ >= 0; }

    void Send(const Bytes& b) {
        std::size_t done = 0;
        while (done < b.size()) {
            const ssize_t w = write(fd_, b.data() + done, b.size() - done);
            if (w > 0) {
                done += static_cast<std::size_t>(w);
            } else {
                pollfd p{fd_, POLLOUT, 0};
                poll(&p, 1, 100);
            }
        }
    }
    void Send(const std::string& s) { Send(Bytes(s.begin(), s.end())); }

    // Up to n bytes, waiting at most ms in all.
    Bytes Read(std::size_t n, int ms = 1000) {
        Bytes out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (out.size() < n) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            // A timeout or an interrupted wait goes back to the top, where the clock decides
            // whether to stop.
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            std::uint8_t buf[512];
            // Never asks for more than is still missing, so surplus bytes stay queued for the next
            // Read. With n = 4 and 2 bytes in hand it asks for 2.
            const std::size_t want = n - out.size() < sizeof buf ? n - out.size() : sizeof buf;
            const ssize_t r = read(fd_, buf, want);
            if (r > 0) out.insert(out.end(), buf, buf + r);
        }
        return out;
    }
    // Everything that arrives within ms.
    Bytes ReadFor(int ms) { return Read(1 << 20, ms); }

private:
    int fd_ = -1;
};

// A simulator on its pty with the test holding the other end.
class SimFixture : public ::testing::Test {
protected:
    void Begin(muxsim::Config cfg) {
        sim_ = std::make_unique<muxsim::Simulator>(std::move(cfg));
        ASSERT_TRUE(sim_->Start());
        port_ = std::make_unique<Port>(sim_->SlavePath());
        ASSERT_TRUE(port_->ok());
    }
    void TearDown() override {
        // The port closes before the simulator stops. sim_ is null if a test never called Begin.
        port_.reset();
        if (sim_) sim_->Stop();
    }
    // A result shorter than n means that ms ran out. A reply longer than n is not noticed here:
    // its rest turns up at the start of the next Ask.
    Bytes Ask(const Bytes& b, std::size_t n, int ms = 1000) {
        port_->Send(b);
        return port_->Read(n, ms);
    }
    std::unique_ptr<muxsim::Simulator> sim_;
    std::unique_ptr<Port> port_;
};

inline Bytes Esc(char c) { return {27, static_cast<std::uint8_t>(c)}; }
inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}
inline Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Low byte first, and bits above 16 fall away: 503 (0x01F7) gives F7 01, and 637500 (0x9BA3C)
// gives 3C BA.
inline Bytes Le16(unsigned v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }
inline Bytes Le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}
// The sum wraps at 65536, as a two-byte field needs: 1024 bytes of 0xFF add up to 0x3FC00 and give
// 0xFC00.
inline unsigned Sum(const Bytes& b) {
    unsigned s = 0;
    for (auto x : b) s += x;
    return s & 0xFFFF;
}

// The version is two characters, the same ones the tests get back from "V": Icp('5', '2') answers
// "52".
inline muxsim::ChannelSetup Icp(char a, char b) {
    muxsim::ChannelSetup s;
    s.kind = muxsim::Kind::Icp;
    s.version = {a, b};
    return s;
}

// Commands of the record with the given name, in order.
inline std::vector<muxsim::Command> Named(const std::vector<muxsim::Command>& rec, const std::string& name) {
    std::vector<muxsim::Command> v;
    for (const auto& c : rec)
        if (c.name == name) v.push_back(c);
    return v;
}

}  // namespace simtest
