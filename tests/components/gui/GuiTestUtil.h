#pragma once

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include "core/Orvane.h"
#include "gui/Controls.h"

// A started base unit per test. Ticks come from TimerProc() alone as long as
// a test does not let Qt process events.
class GuiTest : public ::testing::Test {
protected:
    void SetUp() override { OrvaneStartup(); }
    void TearDown() override { OrvaneShutdown(); }
    static void Ticks(int n) {
        for (int i = 0; i < n; ++i) TimerProc();
    }
};

inline TColor Px(TCustomControl& c, int x, int y) { return c.Canvas().Pixels(x, y); }
inline TColor RGB(TColor c) { return ColorToRGB(c); }

// Shows a parent window holding the control, so that size messages and real
// clicks reach it.
struct ShownParent {
    QWidget window;
    explicit ShownParent(int w = 400, int h = 300) { window.resize(w, h); }
    void Show() {
        window.show();
        (void)QTest::qWaitForWindowExposed(&window);
    }
};
