// Single-block and project downloads as a programmer checks them.
#include <gtest/gtest.h>

#include <memory>

#include "ParamLayout.h"
#include "Port.h"
#include "Simulator.h"

using namespace simtest;
using muxsim::detail::LayoutFor;

namespace {

constexpr std::uint8_t CR = 13, ACK = 6;

class DownloadTest : public SimFixture {
protected:
    void Begin(muxsim::Config cfg) {
        cfg.blockTimeoutMs = 150;
        SimFixture::Begin(std::move(cfg));
    }
    // 'u' kind, address, length; the byte before the data; data and sum.
    // Returns the byte that judges the block.
    std::uint8_t Block(char kind, std::uint32_t addr, const Bytes& data, int sumDelta = 0) {
        const Bytes mid = Ask(Cat({Str(std::string("u") + kind), Le32(addr), Le16(data.size())}), 1);
        EXPECT_EQ(mid.size(), 1u);
        const Bytes r = Ask(Cat({data, Le16(Sum(data) + sumDelta)}), 1);
        return r.empty() ? 0 : r[0];
    }
};

TEST(ParamLayout, BlockLengthPerFirmwareVersion) {
    const std::pair<int, std::size_t> table[] = {{500, 18}, {510, 18}, {520, 46},  {530, 46}, {540, 46},
                                                 {550, 47}, {560, 80}, {570, 80},  {580, 81}, {590, 87},
                                                 {600, 96}, {610, 96}, {620, 195}, {990, 195}};
    for (auto [v, len] : table) EXPECT_EQ(LayoutFor(v).length, len) << v;
    // 5.2: name item, value, items 3, 4, 8 to 14, then the flags and lengths.
    const auto l = LayoutFor(520);
    EXPECT_EQ(l.nameOff, 0);
    EXPECT_EQ(l.valueOff, 16);
    EXPECT_EQ(l.flashPresentOff, 31);
    EXPECT_EQ(l.eepromPresentOff, 32);
    EXPECT_EQ(l.eepromLengthOff, 36);
    EXPECT_EQ(l.flashLengthOff, 38);
    EXPECT_EQ(LayoutFor(510).nameOff, -1);
    EXPECT_EQ(LayoutFor(510).flashLengthOff, 14);
    EXPECT_EQ(LayoutFor(620).flashLengthOff, 70);
}

// The single-block example: three bytes for Flash address 0x20300.
TEST_F(DownloadTest, SingleFlashBlockAndCommit) {
    muxsim::Config cfg;
    cfg.channels[3] = Icp('6', '2');
    Begin(cfg);
    port_->Send(Cat({Esc('!'), Str("3")}));
    const Bytes mid = Ask({'u', 'f', 0x00, 0x03, 0x02, 0x00, 0x03, 0x00}, 1);
    ASSERT_EQ(mid.size(), 1u);
    EXPECT_NE(mid[0], CR);  // the dropped byte is no reply the host could mistake
    EXPECT_EQ(Ask({0x10, 0x20, 0x30, 0x60, 0x00}, 1), Bytes{CR});
    EXPECT_EQ(Ask(Str("wf"), 1), Bytes{ACK});
    ASSERT_TRUE(sim_->WaitIdle(1000));
    EXPECT_FALSE(sim_->InDownloadMode());

    const auto p = sim_->Project(3);
    ASSERT_EQ(p.flash.size(), 0x20303u);
    EXPECT_EQ(p.flash[0x202FF], 0xFF);
    EXPECT_EQ(Bytes(p.flash.begin() + 0x20300, p.flash.end()), (Bytes{0x10, 0x20, 0x30}));
    const auto rec = sim_->Record();
    ASSERT_EQ(rec.size(), 3u);
    EXPECT_EQ(rec[0].name, "ESC !");
    EXPECT_EQ(rec[1].name, "uf");
    EXPECT_TRUE(rec[1].downloadMode);
    EXPECT_EQ(rec[1].address, 0x20300u);
    EXPECT_EQ(rec[1].length, 3u);
    EXPECT_EQ(rec[1].reply, (Bytes{mid[0], CR}));
    EXPECT_EQ(rec[2].name, "wf");
    // Download mode is over: ESC is the multiplexer's again.
    EXPECT_EQ(Ask(Esc('p'), 1), Str("M"));
}

TEST_F(DownloadTest, SingleBlocksRawBytesSumsAndRefusals) {
    muxsim::Config cfg;
    cfg.channels[0] = Icp('5', '2');
    Begin(cfg);
    const Bytes enter = Cat({Esc('!'), Str("0")});
    // ESC inside the data travels raw; 300 bytes 0xFF sum to 0x2AD4.
    port_->Send(enter);
    EXPECT_EQ(Block('e', 16, {27, 27, 'p', 27}), CR);
    EXPECT_EQ(Ask(Str("we"), 1), Bytes{ACK});
    port_->Send(enter);
    EXPECT_EQ(Block('f', 0, Bytes(300, 0xFF)), CR);
    EXPECT_EQ(Ask(Str("wf"), 1), Bytes{ACK});
    auto p = sim_->Project(0);
    EXPECT_EQ(Bytes(p.eeprom.begin() + 16, p.eeprom.end()), (Bytes{27, 27, 'p', 27}));
    EXPECT_EQ(p.flash, Bytes(300, 0xFF));

    // A refused sum ends download mode; nothing is committed.
    port_->Send(enter);
    EXPECT_EQ(Block('f', 0, {1, 2, 3}, 1), muxsim::kRefuse);
    EXPECT_FALSE(sim_->InDownloadMode());
    port_->Send(enter);
    EXPECT_EQ(Ask(Str("wf"), 1), Bytes{muxsim::kRefuse});
    // A commit of the other kind, a block beyond the memory, an empty block.
    port_->Send(enter);
    EXPECT_EQ(Block('f', 0, {1}), CR);
    EXPECT_EQ(Ask(Str("we"), 1), Bytes{muxsim::kRefuse});
    port_->Send(enter);
    EXPECT_EQ(Block('e', 0xFFFF, {1, 2}), muxsim::kRefuse);
    port_->Send(enter);
    EXPECT_EQ(Block('f', 0, {}), muxsim::kRefuse);
    ASSERT_TRUE(sim_->WaitIdle(1000));
    p = sim_->Project(0);
    EXPECT_EQ(p.flash, Bytes(300, 0xFF));
    std::vector<std::string> notes;
    for (const auto& c : sim_->Record())
        if (!c.note.empty()) notes.push_back(c.name + ":" + c.note);
    EXPECT_EQ(notes, (std::vector<std::string>{"uf:bad sum", "wf:no block", "we:no block", "ue:bad address",
                                               "uf:bad length"}));
}

// A parameter block for firmware `v` with the fields the programmer reads.
Bytes Params(int v, const std::string& name, std::uint32_t value, std::uint32_t flashLen, std::uint16_t eepromLen) {
    const auto l = LayoutFor(v);
    Bytes b(l.length, 0x5A);
    if (l.nameOff >= 0) {
        b[l.nameOff] = static_cast<std::uint8_t>(name.size());
        for (int i = 0; i < l.nameBytes; ++i)
            b[l.nameOff + 1 + i] = static_cast<std::size_t>(i) < name.size() ? name[i] : 0;
    }
    auto put = [&](int off, const Bytes& x) { std::copy(x.begin(), x.end(), b.begin() + off); };
    if (l.valueOff >= 0) put(l.valueOff, Le32(value));
    b[l.flashPresentOff] = 0xFF;
    b[l.eepromPresentOff] = 0xFF;
    put(l.eepromLengthOff, Le16(eepromLen));
    put(l.flashLengthOff, Le32(flashLen));
    return b;
}

// A 2500-byte Flash image whose middle section is erased.
Bytes Image() {
    Bytes f(2500);
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(i * 7 + 1);
    std::fill(f.begin() + 1024, f.begin() + 2048, 0xFF);
    return f;
}

TEST_F(DownloadTest, ProjectDownloadForEveryLayout) {
    const std::pair<char, char> versions[] = {{'5', '1'}, {'5', '2'}, {'5', '6'}, {'5', '9'}, {'6', '0'}, {'6', '2'}};
    muxsim::Config cfg;
    for (int n = 0; n < 6; ++n) cfg.channels[n] = Icp(versions[n].first, versions[n].second);
    Begin(cfg);
    const Bytes flash = Image();
    const Bytes eeprom = {1, 2, 3, 27, 5, 6, 7, 8, 9, 10};
    for (int n = 0; n < 6; ++n) {
        SCOPED_TRACE(n);
        const int v = cfg.channels[n].VersionValue();
        port_->Send(Cat({Esc('!'), Str(std::string(1, '0' + n))}));
        const Bytes params = Params(v, "PUMP1", 0xCAFE, 2500, 10);
        EXPECT_EQ(Ask(Cat({Str("U"), params, Le16(Sum(params))}), 1), Bytes{CR});
        EXPECT_EQ(Ask({'t', 0xFF}, 2).size(), 2u);
        EXPECT_EQ(Ask(Str("uc"), 1), Bytes{CR});
        EXPECT_EQ(Block('f', 0, Bytes(flash.begin(), flash.begin() + 1024)), CR);
        EXPECT_EQ(Block('f', 2048, Bytes(flash.begin() + 2048, flash.end())), CR);
        EXPECT_EQ(Block('e', 0, eeprom), CR);
        const Bytes total = v > 510 ? Le16(Sum(flash)) : Bytes{};
        EXPECT_EQ(Ask(Cat({Str("ux"), total}), 1), Bytes{CR});
        ASSERT_TRUE(sim_->WaitIdle(1000));
        EXPECT_FALSE(sim_->InDownloadMode());

        const auto p = sim_->Project(n);
        EXPECT_TRUE(p.present);
        EXPECT_EQ(p.parameters, params);
        EXPECT_EQ(p.Name(), v > 510 ? "PUMP1" : "");
        EXPECT_EQ(p.value, v > 510 ? 0xCAFEu : 0u);
        EXPECT_EQ(p.flash, flash);
        EXPECT_EQ(p.eeprom, eeprom);
        // The programmer now answers the name it holds.
        if (v > 510) {
            EXPECT_EQ(Ask(Cat({Esc(static_cast<char>('0' + n)), Str("uN")}), 20),
                      Cat({Bytes{5}, Str("PUMP1"), Bytes(10, 0), Le32(0xCAFE)}));
        }
    }
}

TEST_F(DownloadTest, ProjectDownloadRefusals) {
    muxsim::Config cfg;
    cfg.channels[1] = Icp('6', '0');
    cfg.channels[1].projectName = "OLD";
    Begin(cfg);
    const Bytes enter = Cat({Esc('!'), Str("1")});
    const Bytes good = Params(600, "NEW", 1, 2500, 10);
    auto start = [&] {
        port_->Send(enter);
        EXPECT_EQ(Ask(Cat({Str("U"), good, Le16(Sum(good))}), 1), Bytes{CR});
        EXPECT_EQ(Ask(Str("uc"), 1), Bytes{CR});
    };

    // The block of a 5.2 layout is too short for 6.0: the programmer waits for
    // the rest, then refuses.
    const Bytes short46 = Params(520, "NEW", 1, 2500, 10);
    port_->Send(enter);
    EXPECT_EQ(Ask(Cat({Str("U"), short46, Le16(Sum(short46))}), 1, 2000), Bytes{muxsim::kRefuse});
    // A wrong sum.
    port_->Send(enter);
    EXPECT_EQ(Ask(Cat({Str("U"), good, Le16(Sum(good) + 1)}), 1), Bytes{muxsim::kRefuse});
    EXPECT_TRUE(sim_->Project(1).present);  // the old project is still held

    start();
    EXPECT_FALSE(sim_->Project(1).present);  // erased
    EXPECT_EQ(Block('f', 512, Bytes(1024, 1)), muxsim::kRefuse);
    start();
    EXPECT_EQ(Block('f', 2048, Bytes(400, 1)), muxsim::kRefuse);  // 452 left
    start();
    EXPECT_EQ(Block('e', 0, Bytes(9, 1)), muxsim::kRefuse);
    start();
    EXPECT_EQ(Ask(Cat({Str("ux"), Le16(2500 * 255 + 1)}), 1), Bytes{muxsim::kRefuse});
    // The right total of an image of which no block came: all 0xFF.
    start();
    EXPECT_EQ(Ask(Cat({Str("ux"), Le16(2500 * 255)}), 1), Bytes{CR});
    ASSERT_TRUE(sim_->WaitIdle(1000));
    EXPECT_EQ(sim_->Project(1).flash, Bytes(2500, 0xFF));

    std::vector<std::string> notes;
    for (const auto& c : sim_->Record())
        if (!c.note.empty()) notes.push_back(c.name + ":" + c.note);
    EXPECT_EQ(notes, (std::vector<std::string>{"U:incomplete", "U:bad sum", "uf:bad address", "uf:bad length",
                                               "ue:bad length", "ux:bad total"}));
}

// A download that stops before its first command (a project that cannot be
// loaded): the next multiplexer sequence ends download mode.
TEST_F(DownloadTest, EscapeBetweenDownloadCommandsLeavesDownloadMode) {
    muxsim::Config cfg;
    cfg.channels[2] = Icp('6', '2');
    Begin(cfg);
    port_->Send(Cat({Esc('!'), Str("2")}));
    ASSERT_TRUE(sim_->WaitIdle(1000));
    EXPECT_TRUE(sim_->InDownloadMode());
    EXPECT_EQ(Ask(Esc('p'), 1), Str("M"));
    EXPECT_FALSE(sim_->InDownloadMode());
    EXPECT_EQ(Ask(Cat({Esc('2'), Str("V")}), 2), Str("62"));
}

// Without any further byte, download mode ends after a quiet spell, and the
// status bytes it held go out.
TEST_F(DownloadTest, QuietLineEndsDownloadModeAndReleasesStatusBytes) {
    muxsim::Config cfg;
    cfg.channels[0] = Icp('6', '2');
    cfg.channels[0].projectName = "P";
    cfg.channels[0].cycleMs = 50;
    cfg.downloadIdleMs = 300;
    Begin(cfg);
    const auto t0 = std::chrono::steady_clock::now();
    port_->Send(Cat({Esc('0'), Str("A"), Esc('!'), Str("1")}));
    const Bytes held = port_->Read(12, 3000);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
    EXPECT_EQ(held, Cat({Esc('0'), Bytes{'c'}, Esc('0'), Bytes{'F'}, Esc('0'), Bytes{'E'}, Esc('0'), Bytes{0}}));
    EXPECT_FALSE(sim_->InDownloadMode());
}

}  // namespace
