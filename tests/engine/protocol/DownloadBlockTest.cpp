// Single Flash and EEPROM blocks: the wire form, the commit and the refusals.
#include "EngineFixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

class BlockDownload : public EngineTest {};

const muxsim::Command* Find(const std::vector<muxsim::Command>& cmds, const std::string& name) {
    for (const muxsim::Command& c : cmds)
        if (c.name == name) return &c;
    return nullptr;
}

TEST_F(BlockDownload, FlashBlockExampleByteForByte) {
    const Answer a = BlockF({0x10, 0x20, 0x30}, 0x20300, kIcp52);
    EXPECT_EQ(a.code, rcOk);
    EXPECT_EQ(a.text, "");
    const auto cmds = DownloadCommands();
    EXPECT_EQ(Names(cmds), (std::vector<std::string>{"ESC !", "uf", "wf"}));
    ASSERT_EQ(cmds.size(), 3u);
    EXPECT_EQ(cmds[0].args, Bytes{'1'});
    EXPECT_EQ(cmds[1].args, (Bytes{0x00, 0x03, 0x02, 0x00, 0x03, 0x00, 0x10, 0x20, 0x30, 0x60, 0x00}));
    const muxsim::HeldProject held = sim->Project(kIcp52);
    ASSERT_GE(held.flash.size(), 0x20303u);
    EXPECT_EQ(Bytes(held.flash.begin() + 0x20300, held.flash.begin() + 0x20303), (Bytes{0x10, 0x20, 0x30}));
    // Download mode is left again, so status polling works.
    EXPECT_FALSE(State::Downloading(*KForm));
}

TEST_F(BlockDownload, EepromBlockWithoutAProbe) {
    // No probe of this channel ever ran; the firmware version plays no part.
    State::ProgVersion(*KForm) = 0;
    const Answer a = BlockE({1, 2, 0xFF}, 16, kIcp51);
    EXPECT_EQ(a.code, rcOk);
    EXPECT_EQ(a.text, "");
    const auto cmds = DownloadCommands();
    EXPECT_EQ(Names(cmds), (std::vector<std::string>{"ESC !", "ue", "we"}));
    ASSERT_EQ(cmds.size(), 3u);
    EXPECT_EQ(cmds[1].args, (Bytes{16, 0, 0, 0, 3, 0, 1, 2, 0xFF, 0x02, 0x01}));
    const muxsim::HeldProject held = sim->Project(kIcp51);
    ASSERT_GE(held.eeprom.size(), 19u);
    EXPECT_EQ(Bytes(held.eeprom.begin() + 16, held.eeprom.begin() + 19), (Bytes{1, 2, 0xFF}));
}

TEST_F(BlockDownload, BlockLengthsAndSums) {
    struct Case {
        size_t size;
        uint8_t lengthLo, lengthHi, sumLo, sumHi;
    };
    const Case cases[] = {
        {3, 0x03, 0x00, 0xFD, 0x02},
        {300, 0x2C, 0x01, 0xD4, 0x2A},
        {65535, 0xFF, 0xFF, static_cast<uint8_t>(65535u * 255u), static_cast<uint8_t>((65535u * 255u) >> 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        sim->ClearRecord();
        const Bytes data(c.size, 0xFF);  // an erased block is sent like any other
        EXPECT_EQ(BlockF(data, 0, kIcp62).code, rcOk);
        const auto cmds = DownloadCommands();
        const muxsim::Command* uf = Find(cmds, "uf");
        ASSERT_NE(uf, nullptr);
        ASSERT_EQ(uf->args.size(), 6 + c.size + 2);
        EXPECT_EQ(uf->args[4], c.lengthLo);
        EXPECT_EQ(uf->args[5], c.lengthHi);
        EXPECT_EQ(uf->args[6 + c.size], c.sumLo);
        EXPECT_EQ(uf->args[7 + c.size], c.sumHi);
    }
}

TEST_F(BlockDownload, RefusedBlockOrCommit) {
    using T = muxsim::Fault::Type;
    struct Case {
        bool flash;
        const char* command;
        T type;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {true, "uf", T::WrongReply, {"ESC !", "uf"}},    {true, "wf", T::WrongReply, {"ESC !", "uf", "wf"}},
        {false, "ue", T::WrongReply, {"ESC !", "ue"}},   {false, "we", T::WrongReply, {"ESC !", "ue", "we"}},
        {true, "wf", T::NoReply, {"ESC !", "uf", "wf"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        muxsim::Fault f;
        f.type = c.type;
        f.command = c.command;
        f.bytes = {'?'};
        sim->ClearFaults();
        sim->InjectFault(f);
        sim->ClearRecord();
        const Answer a = c.flash ? BlockF({1, 2, 3}, 0, kIcp52) : BlockE({1, 2, 3}, 0, kIcp52);
        EXPECT_EQ(a.code, c.flash ? rcFlashError : rcEepromError);
        EXPECT_EQ(a.text, c.flash ? "Flash download error" : "EEprom download error");
        EXPECT_EQ(Names(DownloadCommands()), c.sent);
        EXPECT_FALSE(State::Downloading(*KForm));
    }
}

TEST_F(BlockDownload, SizeOutsideTheLengthFieldSendsNothing) {
    const Bytes data(16, 0x42);
    for (int32_t size : {0, -1, -65536, 65536, 1 << 30}) {
        SCOPED_TRACE(size);
        sim->ClearRecord();
        Answer a = BlockF(data, 0, kIcp52, size);
        EXPECT_EQ(a.code, rcFlashError);
        EXPECT_EQ(a.text, "Flash download error");
        a = BlockE(data, 0, kIcp52, size);
        EXPECT_EQ(a.code, rcEepromError);
        EXPECT_EQ(a.text, "EEprom download error");
        EXPECT_TRUE(sim->Record().empty());
    }
    const Answer a = testlib::Call(DownLoadBlockF, nullptr, 3, 0, kIcp52);
    EXPECT_EQ(a.code, rcFlashError);
    EXPECT_TRUE(sim->Record().empty());
}

TEST_F(BlockDownload, IllegalChannelForBlocks) {
    for (int32_t ch : {-1, CHANLINK_CHANNELS}) {
        const Answer a = BlockF({1}, 0, ch);
        EXPECT_EQ(a.code, rcNotFound);
        EXPECT_EQ(a.text, "illegal port number");
    }
    EXPECT_TRUE(sim->Record().empty());
}

class BlockDownloadNoPort : public EngineTest {
protected:
    bool SearchAtStart() override { return false; }
};

TEST_F(BlockDownloadNoPort, NoMultiplexerWithoutSending) {
    Answer a = BlockF({1, 2, 3}, 0, kIcp52);
    EXPECT_EQ(a.code, rcNoMultiplexer);
    EXPECT_EQ(a.text, "No multiplexer");
    a = BlockE({1, 2, 3}, 0, kIcp52);
    EXPECT_EQ(a.code, rcNoMultiplexer);
    EXPECT_TRUE(sim->Record().empty());
}

}  // namespace
