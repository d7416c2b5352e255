// A port component on a fresh pseudo-terminal at the engine's line rate.
#pragma once

#include <gtest/gtest.h>

#include "ComPorts.h"
#include "PtyHelpers.h"

class PortOnPty : public ::testing::Test {
protected:
    void SetUp() override {
        port.SetComName(pty.slavePath);
        port.SetBaudRate(bd57600);
    }
    Pty pty;
    TComPortT port;
};
