// The engine started as loading the library starts it, with its project store
// in a temporary folder, and muxsim on a pseudo-terminal as COM1.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EngineAccess.h"
#include "ExportCall.h"
#include "ProjectFileBuilder.h"
#include "Simulator.h"
#include "TempDir.h"
#include "chanlink.h"
#include "mainformdll.h"

using testlib::Answer;

// Positions of the default test device.
enum : int32_t {
    kIcp62 = 0,  // firmware 6.2: raw parameter block
    kIcp52 = 1,
    kIsp = 2,
    kEmpty = 3,
    kIcpMemFail = 4,
    kIcp51 = 5,
    kIcp60 = 6,
    kIcp59 = 7,
};

class EngineTest : public ::testing::Test {
protected:
    using State = TKFormTestAccess;

    void SetUp() override;
    void TearDown() override;

    // The device; tests may change it before SetUp runs through Configure().
    virtual muxsim::Config Configure();
    // Searches COM1; most tests want the port open.
    virtual bool SearchAtStart() { return true; }
    // How fast the engine's tick runs (rtl::SetTickRateForTesting). The
    // search's and the probe's waits are not what these tests look at, so
    // they run at kFastTick; a test that measures the engine's own times
    // in real time runs at 1.
    virtual uint32_t TickRate() { return kFastTick; }
    // 3000 ms of reply bound still take 750 ms real, longer than the
    // simulator's 500 ms block time-out, so the device has given up a cut
    // block before the engine goes on, as a real one would; and the search's
    // 200 ms look for the multiplexer's answer still leaves the simulator's
    // thread 50 ms on a loaded machine.
    static constexpr uint32_t kFastTick = 4;

    std::string Path(const std::string& file) const { return dir_ / file; }
    // Writes a project file and registers it; gives its path.
    std::string AddProject(const fixtures::ProjectFile& p, const std::string& file);

    Answer Download(const std::string& name, int32_t channel);
    Answer BlockF(const std::vector<uint8_t>& data, int32_t address, int32_t channel,
                  std::optional<int32_t> size = std::nullopt);
    Answer BlockE(const std::vector<uint8_t>& data, int32_t address, int32_t channel,
                  std::optional<int32_t> size = std::nullopt);

    // One block through DownLoadBlockF or DownLoadBlockE, as both take their arguments.
    Answer Block(decltype(&DownLoadBlockF) load, const std::vector<uint8_t>& data, int32_t address, int32_t channel,
                 std::optional<int32_t> size);

    // Commands the device received since the last ClearRecord, without the probe.
    std::vector<muxsim::Command> DownloadCommands() const;
    static std::vector<std::string> Names(const std::vector<muxsim::Command>& cmds);

    std::unique_ptr<muxsim::Simulator> sim;
    testsupport::TempDir dir_{"chanlink-dl"};
};
