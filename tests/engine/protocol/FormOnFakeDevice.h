// The engine's form over the comm layer's fake device, for the line
// sequences that a pty cannot show (it has no modem lines): the store in a
// folder of the test's own, every port opened on the fake device.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "EngineAccess.h"
#include "TempDir.h"
#include "comm/FakeDevice.h"
#include "mainformdll.h"

namespace fake_device {

using Clock = std::chrono::steady_clock;

inline long long Ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

class FormOnFakeDevice : public ::testing::Test {
protected:
    using State = TKFormTestAccess;

    void SetUp() override {
        setenv("XDG_DATA_HOME", data_.Path().c_str(), 1);
        fake->SetModemLineError(0);
        comm::UseFakeDeviceForTesting(fake);
        form = std::make_unique<TKForm>();
    }
    void TearDown() override {
        form.reset();
        fake->SetOnWrite(nullptr);
        comm::ClearOpenHookForTesting();
    }

    testsupport::TempDir data_;
    std::shared_ptr<comm::FakeDevice> fake = std::make_shared<comm::FakeDevice>();
    std::unique_ptr<TKForm> form;
};

}  // namespace fake_device
