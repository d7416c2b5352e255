/*
 * Drives a spinner over a list of texts and checks where its position lands, what it paints and
 * how its arrows repeat while held. Most tests call the control's own mouse methods without a
 * window and read single pixels back, so they depend on exact coordinates of the default 100 by 30
 * layout. Time moves through direct TimerProc calls, one per tick, instead of a clock. Positions
 * set by code and steps made by an arrow both wrap and obey the limits, but in these tests the
 * events come from arrow steps alone.
 */
#include <cstdlib>

#include "GuiTestUtil.h"
#include "gui/TextSpin.h"

namespace {

class TextSpin : public GuiTest {
protected:
    // Replaces the six sample items of a fresh control with nine plain names, so valid positions
    // run from 0 to 8. The names have no number or colour fields, which the port list test relies
    // on.
    static void Nine(TTextSpin& s) {
        TStringList list({"auto", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"});
        s.SetPosText(list);
    }
};

TEST_F(TextSpin, ConstructorDefaults) {
    TTextSpin s(nullptr);
    EXPECT_EQ(s.Width(), 100);
    EXPECT_EQ(s.Height(), 30);
    EXPECT_EQ(s.BevWidth(), 1);
    EXPECT_EQ(s.BordWidth(), 1);
    EXPECT_EQ(s.PosText().Count(), 6);
    EXPECT_EQ(s.Position(), 0);
    EXPECT_EQ(s.LimitUp(), 1000);
    EXPECT_EQ(s.LimitDown(), -1);
    EXPECT_EQ(s.Font().Name(), "Arial");
    EXPECT_EQ(s.Font().Color(), clYellow);
    EXPECT_FALSE(s.ParentFont());
    const TTimerClient* client = TimerClientAt(FindTimerClient(s.TimerId()));
    ASSERT_NE(client, nullptr);
    EXPECT_FALSE(client->Active);
}

TEST_F(TextSpin, PositionRule) {
    // The list is applied first, then the limits. Without the limiter a value off the list wraps
    // to the other end: 12 gives 0 and -3 gives 8; with it the value stops at the near end, 8 or
    // 0. Limits come second: with 2..5, 7 is on the list and is cut to 5, while 12 wraps to 0 and
    // is then raised to 2.
    struct Case {
        bool limiter;
        int down, up, value, expected;
    } cases[] = {
        {false, -1, 1000, 12, 0}, {false, -1, 1000, -3, 8}, {false, -1, 1000, 9, 0}, {true, -1, 1000, 12, 8},
        {true, -1, 1000, -3, 0},  {false, 2, 5, 7, 5},      {false, 2, 5, 12, 2},    {false, 2, 5, 4, 4},
    };
    for (const Case& c : cases) {
        TTextSpin s(nullptr);
        Nine(s);
        s.SetLimiter(c.limiter);
        s.SetLimitDown(c.down);
        s.SetLimitUp(c.up);
        // Starting from 3, which no row expects, shows that the second call really moved the
        // position.
        s.SetPosition(3);
        s.SetPosition(c.value);
        EXPECT_EQ(s.Position(), c.expected) << c.limiter << " " << c.down << ".." << c.up << " " << c.value;
    }
}

TEST_F(TextSpin, LimitsKeepTheirOrderAndPullThePositionIn) {
    TTextSpin s(nullptr);
    Nine(s);
    s.SetLimitDown(4);
    EXPECT_EQ(s.Position(), 4);
    // A limit can't cross the other one: it stops at it. With the lower limit at 4, asking for an
    // upper limit of 3 gives 4; later, asking for a lower limit of 9 under an upper limit of 5
    // gives 5.
    s.SetLimitUp(3);
    EXPECT_EQ(s.LimitUp(), 4);
    s.SetLimitUp(5);
    s.SetLimitDown(9);
    EXPECT_EQ(s.LimitDown(), 5);
    EXPECT_EQ(s.Position(), 5);
    s.SetLimitDown(0);
    s.SetPosition(5);
    int events = 0;
    s.onChanging = s.onChanged = [&](TObject*) { ++events; };
    // The position is pulled from 5 to 2 here, and the counter shows that a move caused by a limit
    // raises neither event.
    s.SetLimitUp(2);
    EXPECT_EQ(s.Position(), 2);
    EXPECT_EQ(events, 0);
}

TEST_F(TextSpin, PosSearchesAndReadsOfTheSampleItems) {
    TTextSpin s(nullptr);
    EXPECT_EQ(s.PosInteger(), 23);
    EXPECT_DOUBLE_EQ(s.PosFloat(), 0.000001);
    s.SetPosInteger(0);
    EXPECT_EQ(s.Position(), 4);
    s.SetPosColor(clRed);
    EXPECT_EQ(s.Position(), 5);
    s.SetPosFloat(0.001);
    EXPECT_EQ(s.Position(), 3);
    s.SetPosition(0);
    s.SetPosString("1 msec");
    EXPECT_EQ(s.Position(), 3);
    // The search ignores case, and the position then reads back the item's own spelling, not the
    // text searched for.
    s.SetPosString("1 MSEC");
    EXPECT_EQ(s.Position(), 3);
    EXPECT_EQ(s.PosString(), "1 msec");
    // Set directly: no limits apply.
    s.SetLimitUp(1);
    // The new upper limit has pulled the position down to 1, yet the colour search still lands on
    // item 5.
    s.SetPosColor(clRed);
    EXPECT_EQ(s.Position(), 5);
}

TEST_F(TextSpin, PortListReadsZeroFieldsAndFindsByText) {
    TTextSpin s(nullptr);
    Nine(s);
    for (int i = 0; i < 9; ++i) {
        s.SetPosition(i);
        EXPECT_EQ(s.PosInteger(), 0);
        EXPECT_EQ(s.PosColor(), clBlack);
        EXPECT_EQ(s.PosFloat(), 0.0);
    }
    s.SetPosString("COM3");
    EXPECT_EQ(s.Position(), 3);
    // A position off the list reads empty.
    s.SetPosText(TStringList({"a"}));
    EXPECT_EQ(s.PosString(), "");
}

TEST_F(TextSpin, PosWritesAreIgnoredWhileLoadedFromAForm) {
    TTextSpin s(nullptr);
    // While this scope lives the control counts as being loaded. A plain position is still taken,
    // but the search by text is dropped; otherwise it would move the position to item 3.
    TLoadingScope scope(&s);
    s.SetPosition(2);
    s.SetPosString("1 msec");
    EXPECT_EQ(s.Position(), 2);
}

TEST_F(TextSpin, LayoutOfADefaultSpinner) {
    TTextSpin s(nullptr);
    s.Repaint();
    // Bevel and border take 1 pixel each, so the work area starts at 2 and ends 2 short of the 100
    // by 30 control. The right and bottom values are exclusive in the sizes used here: the text
    // box runs from 4 to 26 and is 22 high.
    EXPECT_EQ(s.WorkRect(), Rect(2, 2, 98, 28));
    EXPECT_EQ(s.UpRect(), Rect(80, 4, 96, 14));
    EXPECT_EQ(s.DownRect(), Rect(80, 16, 96, 26));
    EXPECT_EQ(s.TextRect(), Rect(4, 4, 75, 26));
    EXPECT_EQ(Px(s, 79, 3), clBlack);  // the arrow frame through both corners
    EXPECT_EQ(Px(s, 97, 15), clBlack);
    EXPECT_EQ(Px(s, 80, 5), 0xFFFFFF);  // raised look: highlight left
    EXPECT_EQ(Px(s, 96, 10), 0x808080);  // shadow right
    EXPECT_EQ(Px(s, 3, 10), 0x808080);  // sunken text box
    EXPECT_EQ(Px(s, 75, 10), 0xFFFFFF);
    EXPECT_EQ(Px(s, 5, 5), clBlack);  // ColTxtBack
}

TEST_F(TextSpin, NothingIsDrawnBeforeTheFirstPaint) {
    TTextSpin s(nullptr);
    // A deep copy, so the comparison below holds the pixels from before the setters ran.
    const QImage before = s.Canvas().Image().copy();
    s.SetColTxtBack(clRed);
    s.SetPosition(3);
    s.SetColDisabled(clBlue);
    EXPECT_EQ(s.Canvas().Image(), before);
    EXPECT_FALSE(s.Painted());
    s.Repaint();
    EXPECT_EQ(Px(s, 5, 5), RGB(clRed));
}

TEST_F(TextSpin, FontFittingFollowsTheTextBox) {
    TTextSpin s(nullptr);
    s.SetHeight(25);  // text box 17 high
    s.Font().SetSize(11);  // 15 pixels
    s.Repaint();
    EXPECT_EQ(s.TextRect().Height(), 17);
    // Fitting changes the canvas font alone. The control's own font keeps size 11, which is why
    // switching the fitting off brings 11 back.
    EXPECT_EQ(s.Canvas().Font.Size(), 12);  // 1.1 x 15 = 16.5 rounds to 16 < 17
    EXPECT_EQ(s.Font().Size(), 11);
    s.SetFontAutom(false);
    s.Repaint();
    EXPECT_EQ(s.Canvas().Font.Size(), 11);

    TTextSpin tiny(nullptr);
    tiny.SetHeight(4);  // no text box at all
    tiny.Repaint();
    EXPECT_LE(tiny.TextRect().Height(), 0);
    EXPECT_EQ(tiny.Canvas().Font.Size(), 0);
}

// The height gives the font; where its widest item would then run into the
// box's edges, the font is narrowed until every item leaves a clear column on
// either side, and no further. A font not fitted automatically stays as set.
TEST_F(TextSpin, FontFittingNarrowsForItemsTooWideForTheBox) {
    TTextSpin s(nullptr);
    s.SetBounds(0, 0, 67, 23);  // text box 44 x 15
    s.SetPosText(TStringList({"auto", "COM1", "COM8"}));
    s.SetPosition(2);
    s.Repaint();
    const int32_t room = s.TextRect().Width() - 3;
    const int32_t narrowed = s.Canvas().Font.Height();
    EXPECT_LE(s.Canvas().TextWidth("COM8"), room);
    // Font heights are negative here, so subtracting 1 makes the letters larger. If the larger
    // font no longer fits, the narrowing stopped at the first size that does. The change is a
    // probe on the canvas, and the next Repaint sets the font anew.
    s.Canvas().Font.SetHeight(narrowed - 1);  // one pixel larger
    EXPECT_GT(s.Canvas().TextWidth("COM8"), room);
    // A floor under the narrowing: without it a font shrunk far too small would still pass the
    // width check.
    EXPECT_GE(std::abs(narrowed), 13);

    s.SetPosText(TStringList({"a", "b"}));  // narrow items: the height's font
    s.Repaint();
    EXPECT_EQ(s.Canvas().Font.Size(), 11);

    s.SetPosText(TStringList({"a rather long item"}));
    s.SetFontAutom(false);
    s.Repaint();
    EXPECT_EQ(s.Canvas().Font.Height(), s.Font().Height());
}

TEST_F(TextSpin, ArrowsStepAndWrapWithAnyMouseButton) {
    ShownParent parent;
    auto* s = new TTextSpin(nullptr);
    s->SetParent(&parent.window);
    Nine(*s);
    parent.Show();
    s->Update();
    std::vector<std::string> log;
    s->onChanging = [&](TObject*) { log.push_back("changing"); };
    s->onChanged = [&](TObject*) { log.push_back("changed"); };
    QPoint up(88, 9), down(88, 21);
    s->SetPosition(8);
    // The point lies inside the up arrow, 80..96 by 4..14. Stepping up from 8 passes the end of
    // the nine items and wraps to 0; the later down click goes from 0 back to 8.
    QTest::mousePress(s, Qt::RightButton, {}, up);
    EXPECT_EQ(s->Position(), 0);
    EXPECT_TRUE(s->UpPressed());
    EXPECT_EQ(Px(*s, 80, 5), 0x808080);  // pressed look
    QTest::mouseRelease(s, Qt::RightButton, {}, up);
    EXPECT_EQ(Px(*s, 80, 5), 0xFFFFFF);
    QTest::mouseClick(s, Qt::LeftButton, {}, down);
    EXPECT_EQ(s->Position(), 8);
    // Two steps give two pairs, changing before changed. The SetPosition call above ran with both
    // handlers attached and added nothing.
    EXPECT_EQ(log, (std::vector<std::string>{"changing", "changed", "changing", "changed"}));

    log.clear();
    // The last two points are one pixel left of the up arrow and one pixel above it, so they test
    // the edges of the hit area.
    for (QPoint miss : {QPoint(20, 10), QPoint(79, 9), QPoint(88, 3)}) {  // text box, frame
        QTest::mouseClick(s, Qt::LeftButton, {}, miss);
    }
    EXPECT_EQ(s->Position(), 8);
    EXPECT_TRUE(log.empty());
}

TEST_F(TextSpin, LimiterRefusesTheStepButShowsThePress) {
    TTextSpin s(nullptr);
    Nine(s);
    s.Repaint();
    s.SetLimiter(true);
    s.SetRepSpeed(100);
    s.SetPosition(8);
    int events = 0;
    s.onChanging = s.onChanged = [&](TObject*) { ++events; };
    s.MouseDown(mbLeft, 0, 88, 9);
    EXPECT_EQ(Px(s, 80, 5), 0x808080);
    // A repeat speed of 100 would normally start the repeat, so an idle timer here is due to the
    // refused step.
    EXPECT_FALSE(TimerClientAt(FindTimerClient(s.TimerId()))->Active);  // no repeat armed
    s.MouseUp(mbLeft, 0, 88, 9);
    EXPECT_EQ(s.Position(), 8);
    EXPECT_EQ(events, 0);
}

TEST_F(TextSpin, StepKeptByLimitsStillCountsAsAStep) {
    TTextSpin s(nullptr);
    Nine(s);
    s.Repaint();
    s.SetLimitDown(2);
    s.SetLimitUp(5);
    s.SetPosition(5);
    std::vector<std::string> log;
    s.onChanging = [&](TObject*) { log.push_back("changing"); };
    s.onChanged = [&](TObject*) { log.push_back("changed"); };
    s.MouseDown(mbLeft, 0, 88, 9);
    s.MouseUp(mbLeft, 0, 88, 9);
    // The arrow asks for 6 and the upper limit brings it back to 5. Unlike a step refused by the
    // limiter, this one still raises both events.
    EXPECT_EQ(s.Position(), 5);
    EXPECT_EQ(log, (std::vector<std::string>{"changing", "changed"}));
}

TEST_F(TextSpin, DisabledSpinnerDoesNotStep) {
    TTextSpin s(nullptr);
    s.Repaint();
    s.SetColDisabled(clBlue);
    s.SetEnabled(false);
    // The control has been painted once, so the change shows without another Repaint, in contrast
    // to a control before its first paint.
    EXPECT_EQ(Px(s, 5, 5), RGB(clBlue));  // painted at once
    EXPECT_EQ(Px(s, 88, 12), 0x808080);  // arrow in the shadow colour
    s.MouseDown(mbLeft, 0, 88, 9);
    EXPECT_EQ(s.Position(), 0);
}

// Steps made while the up arrow is held, tick by tick, for a repeat speed.
std::vector<int> RepeatTicks(int repSpeed, int ticks) {
    TTextSpin s(nullptr);
    TStringList many;
    for (int i = 0; i < 200; ++i) many.Add(std::to_string(i));
    s.SetPosText(many);
    s.Repaint();
    s.SetRepSpeed(repSpeed);
    std::vector<int> steps;
    int tick = 0;
    // The lambda reads the running tick by reference, so each step is stamped with the tick that
    // caused it.
    s.onChanging = [&](TObject*) { steps.push_back(tick); };
    s.MouseDown(mbLeft, 0, 88, 9);  // the first step, at tick 0
    for (tick = 1; tick <= ticks; ++tick) TimerProc();
    s.MouseUp(mbLeft, 0, 88, 9);
    int after = static_cast<int>(steps.size());
    // Forty more ticks outlast the longest gap between repeats tested below, 36, so a repeat still
    // armed after the release would show up.
    for (int i = 0; i < 40; ++i) TimerProc();
    EXPECT_EQ(static_cast<int>(steps.size()), after) << "released at " << repSpeed;
    return steps;
}

TEST_F(TextSpin, RepeatTimingInTicks) {
    EXPECT_EQ(RepeatTicks(0, 20), (std::vector<int>{0}));
    EXPECT_EQ(RepeatTicks(49, 20), (std::vector<int>{0}));
    // Below 50 holding gives the first step alone. From 50 on the second step comes at tick 9, and
    // the speed sets the gap after that: 1 tick at 50, 36 at 2000 (9, 45, 81), 9 at 2001 and 1
    // again at 2050.
    EXPECT_EQ(RepeatTicks(50, 12), (std::vector<int>{0, 9, 10, 11, 12}));
    EXPECT_EQ(RepeatTicks(2000, 81), (std::vector<int>{0, 9, 45, 81}));
    EXPECT_EQ(RepeatTicks(2001, 27), (std::vector<int>{0, 9, 18, 27}));
    EXPECT_EQ(RepeatTicks(2050, 11), (std::vector<int>{0, 9, 10, 11}));
}

}  // namespace
