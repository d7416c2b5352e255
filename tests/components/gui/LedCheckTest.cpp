#include "GuiTestUtil.h"
#include "gui/LedCheck.h"

namespace {

class LedCheck : public GuiTest {
protected:
    // The indicator of the LED example: 14 x 14, LedSize 6, no ring.
    static void Example(TLedCheck& led) {
        led.SetLedSize(6);
        led.SetLedBevel(bvNone);
        led.SetBounds(0, 0, 14, 14);
    }
    // Whether some pixel of the box is tinted towards the colour: text is
    // drawn smoothed, so its pixels are blends of the colour and the background.
    static bool Tinted(TLedCheck& led, const TRect& box, TColor color) {
        const int cr = color & 0xFF, cg = (color >> 8) & 0xFF, cb = (color >> 16) & 0xFF;
        for (int y = box.Top; y < box.Bottom; ++y)
            for (int x = box.Left; x < box.Right; ++x) {
                TColor p = Px(led, x, y);
                int r = p & 0xFF, g = (p >> 8) & 0xFF, b = (p >> 16) & 0xFF;
                // Strongly off the grey axis in the direction of the colour.
                int dr = r - (g + b) / 2, dg = g - (r + b) / 2, db = b - (r + g) / 2;
                int er = cr - (cg + cb) / 2, eg = cg - (cr + cb) / 2, eb = cb - (cr + cg) / 2;
                if (dr * er + dg * eg + db * eb > 2000) return true;
            }
        return false;
    }
    // Whether any pixel of the box has exactly the colour.
    static bool Shows(TLedCheck& led, const TRect& box, TColor color) {
        for (int y = box.Top; y < box.Bottom; ++y)
            for (int x = box.Left; x < box.Right; ++x)
                if (Px(led, x, y) == color) return true;
        return false;
    }
};

TEST_F(LedCheck, ExampleLayout) {
    TLedCheck led(nullptr);
    Example(led);
    led.SetChecked(true);
    led.Repaint();
    EXPECT_EQ(led.LedX(), 8);
    EXPECT_EQ(led.LedY(), 7);
    EXPECT_EQ(led.LedRect(), Rect(2, 1, 14, 13));
    EXPECT_EQ(led.LedRadius(), 4);
    EXPECT_EQ(Px(led, 8, 7), RGB(clRed));
    EXPECT_EQ(Px(led, 8, 4), RGB(clRed));
    EXPECT_EQ(Px(led, 8, 3), clBlack);  // the face's outline, radius 4
    EXPECT_EQ(Px(led, 4, 7), clBlack);
    EXPECT_EQ(Px(led, 8, 2), RGB(clBtnFace));
    EXPECT_EQ(Px(led, 12, 7), RGB(clBtnFace));
}

// The program's indicator (14 x 14, LedSize 6, raised ring): the face's black
// outline and the ring stand on both sides of the LED whatever side the
// caption box takes, although that box comes out empty at this size.
TEST_F(LedCheck, IndicatorKeepsOutlineAndRingOnEverySide) {
    struct Case {
        TOrientType pos;
        int x, y;  // the LED's centre
    };
    const Case cases[] = {{orRight, 8, 7}, {orLeft, 6, 7}, {orTop, 7, 6}, {orBottom, 7, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pos);
        TLedCheck led(nullptr);
        led.SetLedSize(6);
        led.SetCaptPos(c.pos);
        led.SetBounds(0, 0, 14, 14);
        led.SetChecked(true);
        led.Repaint();
        ASSERT_EQ(led.LedX(), c.x);
        ASSERT_EQ(led.LedY(), c.y);
        EXPECT_EQ(Px(led, c.x, c.y), RGB(clRed));
        // Face of radius 4: its box covers x - 4 .. x + 3.
        EXPECT_EQ(Px(led, c.x - 4, c.y), clBlack);
        EXPECT_EQ(Px(led, c.x + 3, c.y), clBlack);
        EXPECT_EQ(Px(led, c.x, c.y - 4), clBlack);
        EXPECT_EQ(Px(led, c.x, c.y + 3), clBlack);
        // Ring of radius 5 just outside: highlight upper left, shadow lower right.
        EXPECT_EQ(Px(led, c.x - 5, c.y), RGB(clBtnHighlight));
        EXPECT_EQ(Px(led, c.x, c.y - 5), RGB(clBtnHighlight));
        EXPECT_EQ(Px(led, c.x + 4, c.y), RGB(clBtnShadow));
        EXPECT_EQ(Px(led, c.x, c.y + 4), RGB(clBtnShadow));
    }
    // The program's own pixels: the outline at both ends of the middle row.
    TLedCheck led(nullptr);
    led.SetLedSize(6);
    led.SetBounds(0, 0, 14, 14);
    led.Repaint();
    EXPECT_EQ(Px(led, 4, 7), clBlack);
    EXPECT_EQ(Px(led, 11, 7), clBlack);
}

// A raised ring is one even ring: its pixels lie point-symmetric about the
// LED's centre, and across the middle row and column each highlight pixel
// faces a shadow pixel at the same distance. Ring widths 1, 2 and 3.
TEST_F(LedCheck, RingIsEvenAroundTheFace) {
    for (int size : {6, 9, 15}) {
        SCOPED_TRACE(size);
        TLedCheck led(nullptr);
        led.SetLedSize(size);
        led.SetCaptPos(orTop);
        const int s = 2 * size + 2;
        led.SetBounds(0, 0, s, s);
        led.Repaint();
        const int cx = led.LedX(), cy = led.LedY();
        auto ring = [&](int x, int y) {
            const TColor p = Px(led, x, y);
            return p == RGB(clBtnHighlight) || p == RGB(clBtnShadow);
        };
        int pixels = 0, unmatched = 0;
        for (int y = 0; y < s; ++y)
            for (int x = 0; x < s; ++x) {
                if (ring(x, y)) ++pixels;
                if (ring(x, y) != ring(2 * cx - 1 - x, 2 * cy - 1 - y)) ++unmatched;
            }
        EXPECT_GT(pixels, 0);
        EXPECT_EQ(unmatched, 0);
        for (int d = 0; d < size + 1; ++d) {
            SCOPED_TRACE(d);
            EXPECT_EQ(Px(led, cx - 1 - d, cy) == RGB(clBtnHighlight), Px(led, cx + d, cy) == RGB(clBtnShadow));
            EXPECT_EQ(Px(led, cx, cy - 1 - d) == RGB(clBtnHighlight), Px(led, cx, cy + d) == RGB(clBtnShadow));
        }
    }
}

TEST_F(LedCheck, OffColourKeepsBitsSixtyOfEachByte) {
    const std::pair<TColor, TColor> cases[] = {{clRed, 0x000060}, {clLime, 0x006000}, {clWhite, 0x606060}};
    for (auto [on, off] : cases) {
        TLedCheck led(nullptr);
        Example(led);
        led.SetLedCol(on);
        led.Repaint();
        EXPECT_EQ(Px(led, 8, 7), off) << on;
        led.SetChecked(true);
        EXPECT_EQ(Px(led, 8, 7), on) << on;
    }
}

TEST_F(LedCheck, DisabledShowsGreyFaceAndCaptionWhateverTheState) {
    TLedCheck led(nullptr);
    led.SetCaption("HHHH");
    led.SetCaptionCol(clBlue);
    led.SetLedBlink(true);
    led.Repaint();
    led.SetEnabled(false);
    EXPECT_EQ(Px(led, led.LedX(), led.LedY()), 0x969696);
    led.SetChecked(true);
    EXPECT_EQ(Px(led, led.LedX(), led.LedY()), 0x969696);
    Ticks(14);  // blink ticks too
    EXPECT_EQ(Px(led, led.LedX(), led.LedY()), 0x969696);
    EXPECT_TRUE(Shows(led, led.CaptRect(), clGray));
    EXPECT_FALSE(Tinted(led, led.CaptRect(), RGB(clBlue)));
}

// Enabled is the control's own flag: a parent's disabling neither changes it
// nor greys the LED; the control's own disabling does, also under a disabled
// parent, and outlives the parent's enabling.
TEST_F(LedCheck, EnabledIsTheControlsOwnFlag) {
    ShownParent parent;
    auto* led = new TLedCheck(nullptr);
    led->SetParent(&parent.window);
    led->SetBounds(0, 0, 40, 20);
    led->SetChecked(true);
    parent.Show();
    led->Repaint();
    const int x = led->LedX(), y = led->LedY();
    ASSERT_EQ(Px(*led, x, y), RGB(clRed));

    parent.window.setEnabled(false);
    EXPECT_FALSE(led->isEnabled());  // Qt's effective state
    EXPECT_TRUE(led->Enabled());
    led->Repaint();
    EXPECT_EQ(Px(*led, x, y), RGB(clRed));

    led->SetEnabled(false);
    EXPECT_FALSE(led->Enabled());
    EXPECT_EQ(Px(*led, x, y), 0x969696);  // drawn at once by the enabled-change handler

    parent.window.setEnabled(true);
    EXPECT_FALSE(led->Enabled());
    EXPECT_FALSE(led->isEnabled());
    led->SetEnabled(true);
    EXPECT_TRUE(led->Enabled());
    EXPECT_TRUE(led->isEnabled());
    EXPECT_EQ(Px(*led, x, y), RGB(clRed));
}

TEST_F(LedCheck, NothingIsDrawnBeforeTheFirstPaint) {
    TLedCheck led(nullptr);
    Example(led);
    const QImage before = led.Canvas().Image().copy();
    led.SetChecked(true);
    led.SetLedCol(clLime);
    led.SetCaptionCol(clBlue);
    led.SetLedFlash(true);
    Ticks(14);
    EXPECT_EQ(led.Canvas().Image(), before);
    led.Repaint();
    EXPECT_EQ(Px(led, 8, 7), RGB(clLime));
}

TEST_F(LedCheck, SettersLimitTheirValues) {
    TLedCheck led(nullptr);
    led.SetLedSize(5);
    EXPECT_EQ(led.LedSize(), 6);
    led.SetLedSize(31);
    EXPECT_EQ(led.LedSize(), 30);
    led.SetLedFlashTime(50);
    EXPECT_EQ(led.LedFlashTime(), 100);
    led.SetGroupIndex(-3);
    EXPECT_EQ(led.GroupIndex(), 0);
    led.SetCaptFrame(true);
    led.SetCaptAutoFrm(true);
    EXPECT_FALSE(led.CaptFrame());
    EXPECT_TRUE(led.CaptAutoFrm());
}

TEST_F(LedCheck, MinimumSize) {
    TLedCheck small(nullptr);
    small.SetLedSize(6);
    small.SetBounds(0, 0, 5, 5);
    small.Perform(WM_SIZE);
    EXPECT_EQ(small.Width(), 14);
    EXPECT_EQ(small.Height(), 14);

    TLedCheck beveled(nullptr);
    beveled.SetBevelOut(bvRaised);
    beveled.SetBevWidth(2);
    beveled.SetBounds(0, 0, 5, 5);
    beveled.Perform(WM_SIZE);
    EXPECT_EQ(beveled.Width(), 22);
    EXPECT_EQ(beveled.Height(), 22);

    // A default control gets its first size message when its window appears.
    ShownParent parent;
    auto* led = new TLedCheck(nullptr);
    led->SetParent(&parent.window);
    EXPECT_EQ(led->Height(), 17);
    parent.Show();
    EXPECT_EQ(led->Height(), 18);
    EXPECT_EQ(led->Width(), 113);
}

TEST_F(LedCheck, PushButtonLightsWhileHeld) {
    ShownParent parent;
    auto* led = new TLedCheck(nullptr);
    led->SetParent(&parent.window);
    led->SetCheckMode(lcButton);
    parent.Show();
    led->Update();
    std::vector<std::string> log;
    led->OnDown = [&](TObject*) { log.push_back("down"); };
    led->OnUp = [&](TObject*) { log.push_back("up"); };
    led->onClick = [&](TObject*) { log.push_back("click"); };
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
        log.clear();
        QTest::mousePress(led, button, {}, QPoint(50, 8));
        EXPECT_TRUE(led->Checked());
        EXPECT_EQ(Px(*led, led->LedX(), led->LedY()), RGB(clRed));
        QTest::mouseRelease(led, button, {}, QPoint(50, 8));
        EXPECT_FALSE(led->Checked());
        EXPECT_EQ(Px(*led, led->LedX(), led->LedY()), 0x000060);
        EXPECT_EQ(log, (std::vector<std::string>{"down", "up", "click"}));
    }
}

TEST_F(LedCheck, CheckBoxTogglesAndIndicatorOnlyClicks) {
    TLedCheck box(nullptr);
    box.SetCheckMode(lcCheckBox);
    box.Repaint();
    std::vector<std::string> log;
    box.OnDown = [&](TObject*) { log.push_back("down"); };
    box.OnUp = [&](TObject*) { log.push_back("up"); };
    box.onClick = [&](TObject*) { log.push_back("click"); };
    box.MouseDown(mbLeft, 0, 0, 0);
    box.MouseUp(mbLeft, 0, 0, 0);
    EXPECT_TRUE(box.Checked());
    box.MouseDown(mbLeft, 0, 0, 0);
    box.MouseUp(mbLeft, 0, 0, 0);
    EXPECT_FALSE(box.Checked());
    EXPECT_EQ(log, (std::vector<std::string>{"down", "click", "up", "click"}));

    TLedCheck indicator(nullptr);
    indicator.Repaint();
    int clicks = 0;
    indicator.onClick = [&](TObject*) { ++clicks; };
    indicator.MouseDown(mbLeft, 0, 0, 0);
    EXPECT_FALSE(indicator.Checked());
    EXPECT_EQ(Px(indicator, indicator.LedX(), indicator.LedY()), 0x000060);
    indicator.MouseUp(mbLeft, 0, 0, 0);
    EXPECT_EQ(clicks, 1);
}

TEST_F(LedCheck, RadioButtons) {
    QWidget parent;
    auto* alone = new TLedCheck(nullptr);
    alone->SetParent(&parent);
    alone->SetCheckMode(lcRadioBtn);
    alone->SetChecked(true);
    alone->Repaint();
    alone->MouseDown(mbLeft, 0, 0, 0);  // group 0: toggles like a check box
    alone->MouseUp(mbLeft, 0, 0, 0);
    EXPECT_FALSE(alone->Checked());

    auto* grouped = new TLedCheck(nullptr);
    grouped->SetParent(&parent);
    grouped->SetCheckMode(lcRadioBtn);
    grouped->SetChecked(true);
    grouped->SetGroupIndex(2);
    grouped->Repaint();
    int clicks = 0;
    grouped->onClick = [&](TObject*) { ++clicks; };
    grouped->MouseDown(mbLeft, 0, 0, 0);
    grouped->MouseUp(mbLeft, 0, 0, 0);
    EXPECT_TRUE(grouped->Checked());
    EXPECT_EQ(clicks, 1);
}

TEST_F(LedCheck, APaintedGroupKeepsOneCheckedButton) {
    QWidget parent;
    TLedCheck* leds[3];
    for (auto*& led : leds) {
        led = new TLedCheck(nullptr);
        led->SetParent(&parent);
        led->SetCheckMode(lcRadioBtn);
        led->SetChecked(true);  // in the published order: before the group
        led->SetGroupIndex(1);
    }
    leds[2]->SetGroupIndex(3);  // another group
    EXPECT_TRUE(leds[0]->Checked() && leds[1]->Checked());
    leds[0]->Repaint();
    leds[1]->Repaint();
    EXPECT_NE(leds[0]->Checked(), leds[1]->Checked());
    EXPECT_TRUE(leds[2]->Checked());
    // Checking the other one of the group unchecks the first.
    TLedCheck* off = leds[0]->Checked() ? leds[1] : leds[0];
    TLedCheck* on = leds[0]->Checked() ? leds[0] : leds[1];
    off->MouseDown(mbLeft, 0, 0, 0);
    EXPECT_TRUE(off->Checked());
    EXPECT_FALSE(on->Checked());
}

TEST_F(LedCheck, AutoFrameShowsOnlyWhileChecked) {
    TLedCheck led(nullptr);
    led.SetCaption("x");
    led.SetCaptFrmCol(clRed);
    led.SetCaptFrame(true);
    led.SetCaptAutoFrm(true);
    led.Repaint();
    const TRect r = led.CaptRect();
    EXPECT_EQ(Px(led, r.Left, r.Top), RGB(led.ColBgnd()));
    led.SetChecked(true);
    EXPECT_EQ(Px(led, r.Left, r.Top), RGB(clRed));
    EXPECT_EQ(Px(led, r.Right - 1, r.Bottom - 1), RGB(clRed));
}

TEST_F(LedCheck, LitCaptionFallsBackToCaptionWhenCaption1IsEmpty) {
    TLedCheck led(nullptr);
    led.SetCaption("HHHH");
    led.SetCaptionCol(clBlue);
    led.SetCaptionCol1(clRed);
    led.Repaint();
    led.SetChecked(true);
    EXPECT_TRUE(Tinted(led, led.CaptRect(), RGB(clBlue)));
    EXPECT_FALSE(Tinted(led, led.CaptRect(), RGB(clRed)));
    led.SetCaption1("IIII");
    led.Update();
    EXPECT_TRUE(Tinted(led, led.CaptRect(), RGB(clRed)));
    EXPECT_FALSE(Tinted(led, led.CaptRect(), RGB(clBlue)));
}

TEST_F(LedCheck, BlinkFollowsTheCommonPhaseInItsSlot) {
    TLedCheck led(nullptr);
    led.Repaint();
    led.SetChecked(true);
    led.SetLedBlink(true);
    const int slot = TimerClientAt(FindTimerClient(led.BlinkTimerId()))->Reload;
    int fired = 0;
    for (int i = 0; i < 21; ++i) {
        TimerProc();
        if (TickCount() == slot) {
            ++fired;
            EXPECT_EQ(Px(led, led.LedX(), led.LedY()), BlinkPhase() ? RGB(clRed) : 0x000060) << i;
        }
    }
    EXPECT_EQ(fired, 3);
    // An unchecked LED is left alone.
    led.SetChecked(false);
    led.SetLedCol(clLime);
    led.DrawLed(true);
    Ticks(14);
    EXPECT_EQ(Px(led, led.LedX(), led.LedY()), RGB(clLime));
}

TEST_F(LedCheck, FlashGoesDarkOneIntervalAfterTheLastStart) {
    TLedCheck led(nullptr);
    led.Repaint();
    led.SetLedFlashTime(300);  // 5 ticks
    led.SetLedFlash(true);
    EXPECT_EQ(Px(led, led.LedX(), led.LedY()), RGB(clRed));
    Ticks(3);
    led.SetLedFlash(true);  // restarts the interval
    Ticks(4);
    EXPECT_EQ(Px(led, led.LedX(), led.LedY()), RGB(clRed));
    Ticks(1);
    EXPECT_EQ(Px(led, led.LedX(), led.LedY()), 0x000060);
    led.DrawLed(true);
    led.SetLedFlash(false);  // dark at once, and stays so
    EXPECT_EQ(Px(led, led.LedX(), led.LedY()), 0x000060);
}

TEST_F(LedCheck, RectangularLedFaceInsideItsFrames) {
    TLedCheck led(nullptr);
    led.SetLedShape(ledRectangle);
    led.SetLedSize(15);  // ring width 3: frames 1, 2 and 1
    led.SetBounds(0, 0, 40, 40);
    led.SetChecked(true);
    led.Repaint();
    const TRect face = led.LedRect();
    EXPECT_EQ(face, Rect(led.LedX() - 11, led.LedY() - 11, led.LedX() + 11, led.LedY() + 11));
    EXPECT_EQ(Px(led, face.Left, face.Top), clBlack);
    EXPECT_EQ(Px(led, face.Left + 1, face.Top + 1), RGB(clRed));
    EXPECT_EQ(Px(led, face.Left - 2, face.Top + 5), 0xFFFFFF);  // raised ring, upper left
    EXPECT_EQ(Px(led, face.Right + 1, face.Top + 5), 0x808080);
}

TEST_F(LedCheck, FreedLedsLeaveNoTimerClients) {
    {
        TLedCheck led(nullptr);
        EXPECT_EQ(TimerClientCount(), 2);
    }
    EXPECT_EQ(TimerClientCount(), 0);
    auto* late = new TLedCheck(nullptr);
    OrvaneShutdown();
    delete late;  // after the service's shut-down
    OrvaneStartup();
}

}  // namespace
