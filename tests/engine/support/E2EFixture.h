// A freshly loaded library per test, with its store in a temporary folder and
// COM1..COM9 pointing at nothing until a test maps a simulator onto a port.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ChanlinkLib.h"
#include "ExportCall.h"
#include "ParamNames.h"
#include "Simulator.h"
#include "TempDir.h"
#include "WaitUntil.h"

namespace testlib {

using testsupport::TempDir;
using testsupport::WaitUntil;

class E2E : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_DATA_HOME", data_.Path().c_str(), 1);
        MapPorts({});
    }
    void TearDown() override {
        EXPECT_TRUE(lib.Unload()) << "the library stayed loaded";
        sims_.clear();
    }

    // Starts a simulator and maps it onto COM<port>.
    muxsim::Simulator& StartSim(int port, muxsim::Config cfg = muxsim::Config{}) {
        auto sim = std::make_unique<muxsim::Simulator>(std::move(cfg));
        EXPECT_TRUE(sim->Start());
        ports_[port] = sim->SlavePath();
        MapPorts(ports_);
        sims_.push_back(std::move(sim));
        return *sims_.back();
    }

    void Load() {
        std::string error;
        ASSERT_TRUE(lib.Load(&error)) << error;
    }

    Answer Search(int32_t& port) { return Call(lib.CheckMultiplexer, &port); }
    Answer Search() {
        int32_t port = 0;
        return Search(port);
    }
    Answer Probe(int32_t channel) { return Call(lib.CheckProgrammer, channel); }

    std::string DataDir() const { return data_.Path(); }
    std::string StoreFile() const { return data_.Path() + "/chanlink/projects.store"; }

    Chanlink lib;

private:
    TempDir data_;
    std::map<int, std::string> ports_;
    std::vector<std::unique_ptr<muxsim::Simulator>> sims_;
};

// A simulator configuration with the given positions, the rest empty.
inline muxsim::Config WithChannels(const std::map<int, std::string>& setups) {
    muxsim::Config cfg;
    for (const auto& [n, setup] : setups) {
        std::string error;
        auto parsed = muxsim::ParseSetup(setup, &error);
        EXPECT_TRUE(parsed.has_value()) << setup << ": " << error;
        if (parsed) cfg.channels[n] = *parsed;
    }
    return cfg;
}

// Commands of the record with the given name (and channel, -2 for any).
inline std::vector<muxsim::Command> Named(const std::vector<muxsim::Command>& rec, const std::string& name,
                                          int channel = -2) {
    std::vector<muxsim::Command> out;
    for (const auto& c : rec) {
        if (c.name == name && (channel == -2 || c.channel == channel)) out.push_back(c);
    }
    return out;
}

}  // namespace testlib
