/*
 * Checks the gauge in two layers: the arithmetic that links percent, value, range and damping, and
 * the pixels drawn from it as segments or as a meter. The drawing tests set size and look, call
 * Repaint and then read single pixels, because setters only store until the first paint and redraw
 * at once after it. The damping tests step the display with timer ticks instead of waiting.
 * Expected positions count from a bar area that starts 6 pixels in from each edge.
 */
#include "GuiTestUtil.h"
#include "gui/GaugeGp.h"

namespace {

class Gauge : public GuiTest {
protected:
    // Lit segments, counted at the middle of each segment of a horizontal bar.
    static int LitH(TGaugeGp& g, int areaLeft, int pitch, int width, int count) {
        int lit = 0;
        // The middle of a segment lies clear of its border and of the gap, so an unlit segment
        // that only has a border is not counted.
        const int y = g.Height() / 2;
        for (int k = 0; k < count; ++k)
            if (Px(g, areaLeft + k * pitch + width / 2, y) == RGB(g.SegmColor())) ++lit;
        return lit;
    }
};

TEST_F(Gauge, PercentValueAndRange) {
    TGaugeGp g(nullptr);
    EXPECT_EQ(g.Width(), 100);
    EXPECT_EQ(g.Height(), 18);
    g.SetPercent(150);
    EXPECT_EQ(g.Percent(), 100);
    g.SetPercent(-3);
    EXPECT_EQ(g.Percent(), 0);
    // The range starts as 0 to 10, so 50 percent is the value 5, and 2.5 below is 25 percent.
    g.SetPercent(50);
    EXPECT_EQ(g.Value(), 5);
    g.SetValue(12);
    EXPECT_EQ(g.Value(), 10);
    EXPECT_EQ(g.Percent(), 100);
    g.SetValue(2.5);
    EXPECT_EQ(g.Percent(), 25);
    // A maximum that is not above the minimum becomes the minimum plus one, here 0 + 1. In the
    // same way, a minimum of 10 against a maximum of 10 becomes 9 below. The range thus stays
    // non-empty outside loading.
    g.SetValueMax(-5);
    EXPECT_EQ(g.ValueMax(), 1);

    TGaugeGp h(nullptr);
    h.SetValueMin(10);
    EXPECT_EQ(h.ValueMin(), 9);

    TGaugeGp k(nullptr);
    k.SetValue(4);
    // Raising the minimum past the value takes the value along: 4 becomes 5, which is 0 percent of
    // the new range.
    k.SetValueMin(5);
    EXPECT_EQ(k.Value(), 5);
    EXPECT_EQ(k.Percent(), 0);
}

TEST_F(Gauge, ValuesReadFromAFormAreStoredAndPercentReadAfterThemSetsTheValue) {
    TGaugeGp g(nullptr);
    {
        TLoadingScope scope(&g);
        g.SetValueMin(3);
        g.SetValueMax(3);  // left empty: stored unchecked
        g.SetValue(7);
        EXPECT_EQ(g.Percent(), 0);
    }
    EXPECT_EQ(g.ValueMax(), 3);
    g.SetValue(5);  // no division by zero on an empty range
    EXPECT_EQ(g.Percent(), 0);
    TGaugeGp h(nullptr);
    {
        TLoadingScope scope(&h);
        h.SetValue(8);
        // The later setting wins: 20 percent of the range 0 to 10 replaces the 8 with 2.
        h.SetPercent(20);
    }
    EXPECT_EQ(h.Value(), 2);
}

TEST_F(Gauge, DampingEasesTheDisplayTowardsThePercent) {
    TGaugeGp g(nullptr);
    g.SetDamping(15);
    EXPECT_EQ(g.Damping(), 10);
    // Declared before the gauge that becomes its child. Locals are destroyed in reverse order, so
    // the gauge leaves the parent first; otherwise the parent would delete an object on the stack.
    QWidget parent;
    TGaugeGp d(nullptr);
    d.SetParent(&parent);
    d.SetDamping(3);
    d.Repaint();
    // The setter itself makes the first step. With damping 3 each step covers a quarter of the
    // remaining distance: 0 + 100 / 4 = 25, then 25 + 75 / 4 = 43.75, then 43.75 + 56.25 / 4 =
    // 57.8125.
    d.SetPercent(100);
    EXPECT_DOUBLE_EQ(d.Shown(), 25);
    TimerProc();
    EXPECT_DOUBLE_EQ(d.Shown(), 43.75);
    TimerProc();
    EXPECT_DOUBLE_EQ(d.Shown(), 57.8125);
    d.SetDamping(0);
    TimerProc();
    EXPECT_DOUBLE_EQ(d.Shown(), 57.8125);  // the client is stopped
}

TEST_F(Gauge, DampingTickDrawsNothingBeforeTheFirstPaint) {
    QWidget parent;
    TGaugeGp g(nullptr);
    g.SetParent(&parent);
    const QImage before = g.Canvas().Image().copy();
    g.SetDamping(2);
    g.SetPercent(70);
    g.SetSegmColor(clRed);
    Ticks(3);
    EXPECT_EQ(g.Canvas().Image(), before);
    // The ticks do not move the shown value either, so the first paint does not start from a
    // half-eased state.
    EXPECT_EQ(g.Shown(), 0);
}

TEST_F(Gauge, TwelveSegmentsInEightyThreePixels) {
    // Twelve segments of 6 with gaps of 1 need 12 * 7 - 1 = 83 pixels, because no gap follows the
    // last. The lit count is rounded: 8 percent of 12 is 0.96 and lights one, 4 percent is 0.48
    // and lights none.
    const std::pair<double, int> cases[] = {{100, 12}, {50, 6}, {8, 1}, {4, 0}, {0, 0}};
    for (auto [percent, lit] : cases) {
        TGaugeGp g(nullptr);
        g.SetBounds(0, 0, 95, 18);  // bar area 6..89: 83 pixels
        g.SetSegmWidth(6);
        g.SetSegmGap(1);
        g.SetPercent(percent);
        g.Repaint();
        EXPECT_EQ(g.LastDrawn(), lit) << percent;
        EXPECT_EQ(LitH(g, 6, 7, 6, 12), lit) << percent;
        if (lit < 12) {
            // The first unlit segment: background with a border.
            EXPECT_EQ(Px(g, 6 + lit * 7 + 3, 9), RGB(clBtnFace)) << percent;
            EXPECT_EQ(Px(g, 6 + lit * 7, 9), RGB(clGray)) << percent;
        }
        EXPECT_EQ(Px(g, 6 + 12 * 7 + 1, 9), RGB(clBtnFace));  // no 13th segment
    }
}

TEST_F(Gauge, NoSegmentIsLitBeyondTheBarArea) {
    // 81 pixels hold 11 whole segments, but 81 / 7 rounds to 12: a twelfth
    // segment would stick out of the bar and stay lit after the gauge falls.
    TGaugeGp g(nullptr);
    g.SetBounds(0, 0, 93, 18);  // bar area 6..87
    g.SetSegmWidth(6);
    g.SetSegmGap(1);
    g.SetPercent(100);
    g.Repaint();
    EXPECT_EQ(g.LastDrawn(), 11);
    EXPECT_EQ(LitH(g, 6, 7, 6, 11), 11);
    EXPECT_NE(Px(g, 6 + 11 * 7 + 1, 9), RGB(g.SegmColor()));
    g.SetPercent(0);
    // Scans the full width, not just the bar area, so that a lit remnant past the last segment is
    // found too.
    for (int x = 0; x < g.Width(); ++x) EXPECT_NE(Px(g, x, 9), RGB(g.SegmColor())) << x;
}

TEST_F(Gauge, VerticalSegmentsFillFromTheBottom) {
    TGaugeGp g(nullptr);
    g.SetOrientation(orVertical);  // not painted: only stored
    g.SetBounds(0, 0, 18, 95);
    EXPECT_EQ(g.Width(), 18);
    g.SetSegmWidth(6);
    g.SetSegmGap(1);
    g.SetPercent(50);
    g.Repaint();
    EXPECT_EQ(g.LastDrawn(), 6);
    const int bottom = 95 - 6;  // bar area bottom
    EXPECT_EQ(Px(g, 9, bottom - 3), RGB(clNavy));
    // Segment k counts from the bottom, with its middle at bottom - k * 7 - 3. Half of twelve is
    // six, so k = 5 is the last lit one and k = 6 is plain background.
    EXPECT_EQ(Px(g, 9, bottom - 5 * 7 - 3), RGB(clNavy));
    EXPECT_EQ(Px(g, 9, bottom - 6 * 7 - 3), RGB(clBtnFace));
}

TEST_F(Gauge, MeterNeedleAndBar) {
    for (double pntr : {0.0, 100.0}) {
        TGaugeGp g(nullptr);
        g.SetBounds(0, 0, 110, 18);  // box 7..103 after the frame: 96 pixels
        g.SetMeterMode(true);
        g.SetPntrPercent(pntr);
        g.SetPercent(50);
        g.Repaint();
        int lit = 0, first = -1;
        for (int x = 0; x < g.Width(); ++x)
            if (Px(g, x, 9) == RGB(clNavy)) {
                ++lit;
                if (first < 0) first = x;
            }
        // In meter mode this is a pixel position, not a count: the box starts at 7 and half of its
        // 96 pixels is 48, which gives 55. The position is exclusive, so the needle stands on 54
        // and the bar covers 7 to 54.
        EXPECT_EQ(g.LastDrawn(), 7 + 48);
        if (pntr == 0) {
            EXPECT_EQ(lit, 1);
            EXPECT_EQ(first, 54);
        } else {
            EXPECT_EQ(lit, 48);
            EXPECT_EQ(first, 7);
        }
        EXPECT_EQ(Px(g, 6, 9), RGB(clGray));  // the frame
    }
}

TEST_F(Gauge, SizeMessagesSetTheOrientationAndLimitTheThickness) {
    ShownParent parent(600, 600);
    // On the heap, because the parent window deletes its children.
    auto* g = new TGaugeGp(nullptr);
    g->SetParent(&parent.window);
    parent.Show();
    // The longer side decides the orientation and the shorter is held between 12 and 100: a height
    // of 8 becomes 12, and 150 becomes 100. A square leaves the orientation as it was.
    g->SetBounds(0, 0, 100, 8);
    EXPECT_EQ(g->Height(), 12);
    EXPECT_EQ(g->Orientation(), orHorizontal);
    g->SetBounds(0, 0, 300, 150);
    EXPECT_EQ(g->Width(), 300);
    EXPECT_EQ(g->Height(), 100);
    g->SetBounds(0, 0, 50, 50);
    EXPECT_EQ(g->Orientation(), orHorizontal);
    g->SetBounds(0, 0, 150, 300);
    EXPECT_EQ(g->Orientation(), orVertical);
    EXPECT_EQ(g->Width(), 100);

    g->SetBounds(0, 0, 87, 13);
    g->Repaint();
    // On a painted gauge this swaps the sides, 87 x 13 to 13 x 87, so that the shape agrees with
    // the orientation.
    g->SetOrientation(orVertical);
    EXPECT_EQ(g->Width(), 13);
    EXPECT_EQ(g->Height(), 87);
    EXPECT_EQ(g->Orientation(), orVertical);
}

TEST_F(Gauge, LookSettersRepaintAtOnceOnlyOncePainted) {
    TGaugeGp g(nullptr);
    g.SetPercent(100);
    g.SetSegmColor(clRed);
    EXPECT_FALSE(g.Painted());
    g.Repaint();
    EXPECT_EQ(Px(g, 8, 9), RGB(clRed));
    g.SetSegmColor(clLime);
    // Read without another Repaint: the setter has already redrawn the gauge.
    EXPECT_EQ(Px(g, 8, 9), RGB(clLime));
    g.SetSegmWidth(0);
    g.SetSegmGap(-1);
    EXPECT_EQ(g.SegmWidth(), 8);
    EXPECT_EQ(g.SegmGap(), 1);
}

// A standing gauge is the lying one turned a quarter to the left: its bar
// area holds the same pixels, the bar's start at the bottom, in every mode.
TEST_F(Gauge, StandingBarIsTheLyingOneTurned) {
    struct Case {
        bool meter, border;
        double pntr;
    };
    const Case cases[] = {{false, true, 0}, {false, false, 0}, {true, true, 0}, {true, false, 30}, {true, true, 100}};
    for (const Case& c : cases) {
        // 0 and 100 test the ends. With twelve segments, 8 and 93 percent come to 0.96 and 11.16,
        // so rounding goes up once and down once.
        for (double percent : {0.0, 8.0, 50.0, 93.0, 100.0}) {
            SCOPED_TRACE(testing::Message() << "meter " << c.meter << " border " << c.border << " pntr " << c.pntr
                                            << " percent " << percent);
            auto make = [&](TGaugeGp& g, bool standing) {
                if (standing) {
                    // Before the bounds, since an unpainted gauge only stores it and 18 x 95 stays
                    // as given.
                    g.SetOrientation(orVertical);
                    g.SetBounds(0, 0, 18, 95);
                } else {
                    g.SetBounds(0, 0, 95, 18);
                }
                g.SetSegmWidth(6);
                g.SetSegmGap(1);
                g.SetMeterMode(c.meter);
                g.SetSegmBorder(c.border);
                g.SetPntrPercent(c.pntr);
                // A border colour unlike the fill and the background makes a border turned to the
                // wrong side show up as a mismatch.
                g.SetColBorder(clRed);
                g.SetPercent(percent);
                g.Repaint();
            };
            // In the comparison u runs along the bar from its start and v across it. The lying
            // pixel (6 + u, 6 + v) must equal the standing one at (6 + v, 88 - u), so u = 0 is the
            // bottom row, 88.
            TGaugeGp lying(nullptr), standing(nullptr);
            make(lying, false);
            make(standing, true);
            // Bar areas: lying (6, 6, 89, 12), standing (6, 6, 12, 89).
            for (int u = 0; u < 83; ++u)
                for (int v = 0; v < 6; ++v)
                    ASSERT_EQ(Px(standing, 6 + v, 88 - u), Px(lying, 6 + u, 6 + v)) << u << "," << v;
            if (c.meter) {
                // A meter reports a position, which the turn mirrors over the length of 95: 55
                // lying would be 40 standing. Segments report a count, which a turn leaves alone.
                EXPECT_EQ(standing.LastDrawn(), 95 - (lying.LastDrawn()));
            } else {
                EXPECT_EQ(standing.LastDrawn(), lying.LastDrawn());
            }
        }
    }
}

}  // namespace
