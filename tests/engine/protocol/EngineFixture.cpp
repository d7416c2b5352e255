/*
 * Runs the engine against a simulated multiplexer for the length of one test. SetUp works in a
 * fixed order: environment, simulator, library start, then the port search if the test wants one.
 * It ends by clearing the simulator's record, so a test finds only the commands it caused itself.
 * The download helpers call the exported functions and wait for the simulator to go idle before
 * they return, so that DownloadCommands reads a settled record.
 */
#include "EngineFixture.h"

#include <cstdlib>

#include "rtl/Rtl.h"

using testlib::Call;

void EngineTest::SetUp() {
    setenv("XDG_DATA_HOME", dir_.Path().c_str(), 1);
    sim = std::make_unique<muxsim::Simulator>(Configure());
    ASSERT_TRUE(sim->Start());
    // Needs the started simulator's path, and must be set before LibraryStartup and the search of
    // port 1.
    setenv("CHANLINK_COM1", sim->SlavePath().c_str(), 1);
    rtl::SetTickRateForTesting(TickRate());
    chanlink_detail::LibraryStartup();
    ASSERT_NE(KForm, nullptr);
    if (SearchAtStart()) {
        int32_t port = 1;
        const Answer a = Call(CheckMultiplexer, &port);
        ASSERT_EQ(a.code, rcMultiplexerFound) << a.text;
    }
    sim->WaitIdle(2000);
    sim->ClearRecord();
}

void EngineTest::TearDown() {
    chanlink_detail::LibraryShutdown();
    // The rate is not part of the fixture object, so it would carry over into the next test in
    // this process.
    rtl::SetTickRateForTesting(1);
    if (sim) sim->Stop();
    sim.reset();
}

muxsim::Config EngineTest::Configure() {
    muxsim::Config cfg;
    auto icp = [](char a, char b) {
        muxsim::ChannelSetup s;
        s.kind = muxsim::Kind::Icp;
        s.version = {{a, b}};
        return s;
    };
    cfg.channels[kIcp62] = icp('6', '2');
    cfg.channels[kIcp52] = icp('5', '2');
    cfg.channels[kIsp].kind = muxsim::Kind::Isp;
    cfg.channels[kIsp].version = {{'4', '0'}};
    cfg.channels[kIcpMemFail] = icp('5', '6');
    cfg.channels[kIcpMemFail].memTest = {{1, 0, 1}};
    cfg.channels[kIcp51] = icp('5', '1');
    cfg.channels[kIcp60] = icp('6', '0');
    cfg.channels[kIcp59] = icp('5', '9');
    return cfg;
}

std::string EngineTest::AddProject(const fixtures::ProjectFile& p, const std::string& file) {
    const std::string path = Path(file);
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void; the
    // path is returned even after a failure.
    EXPECT_TRUE(fixtures::WriteProject(path, p));
    const Answer a = Call(AddNewFile, path.c_str());
    EXPECT_EQ(a.code, rcOk) << a.text;
    return path;
}

Answer EngineTest::Download(const std::string& name, int32_t channel) {
    const Answer a = Call(DownloadFile, name.c_str(), channel);
    sim->WaitIdle(2000);
    return a;
}

Answer EngineTest::BlockF(const std::vector<uint8_t>& data, int32_t address, int32_t channel,
                          std::optional<int32_t> size) {
    return Block(DownLoadBlockF, data, address, channel, size);
}

Answer EngineTest::BlockE(const std::vector<uint8_t>& data, int32_t address, int32_t channel,
                          std::optional<int32_t> size) {
    return Block(DownLoadBlockE, data, address, channel, size);
}

Answer EngineTest::Block(decltype(&DownLoadBlockF) load, const std::vector<uint8_t>& data, int32_t address,
                         int32_t channel, std::optional<int32_t> size) {
    // A given size replaces the vector's length in the call only, so a test can announce 5 bytes
    // while passing 4.
    const Answer a = Call(load, data.data(), size.value_or(static_cast<int32_t>(data.size())), address, channel);
    sim->WaitIdle(2000);
    return a;
}

std::vector<muxsim::Command> EngineTest::DownloadCommands() const {
    std::vector<muxsim::Command> out;
    bool started = false;
    for (const muxsim::Command& c : sim->Record()) {
        // The flag is never reset: of "A", "ESC !", "B" the last two are kept, and without an "ESC
        // !" the result is empty.
        if (c.name == "ESC !") started = true;
        if (started) out.push_back(c);
    }
    return out;
}

std::vector<std::string> EngineTest::Names(const std::vector<muxsim::Command>& cmds) {
    std::vector<std::string> out;
    for (const muxsim::Command& c : cmds) out.push_back(c.name);
    return out;
}
