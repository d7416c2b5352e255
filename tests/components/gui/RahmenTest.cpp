/*
 * Checks TRahmen by painting it and reading single pixels back, from the optional coloured frame
 * through bevel and band to the working rectangle. Clicks come either as real Qt mouse events on a
 * shown parent or as direct MouseDown and MouseUp calls, and log vectors record the order in which
 * handlers run. Pixel tests paint once before any input, then read the canvas after a press or
 * release without asking for another paint, so the control has to redraw itself at once.
 */
#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>

#include "GuiTestUtil.h"
#include "gui/Rahmen.h"

namespace {

class Rahmen : public GuiTest {};

// Plain numbers instead of system colour names, so the tests also pin what the drawing resolves
// to. All three are greys, so the order of red and blue does not matter.
const TColor kHi = 0xFFFFFF, kShadow = 0x808080, kFace = 0xC0C0C0;

TEST_F(Rahmen, DefaultControlHasItsWorkingRectangleInsideBevelAndBand) {
    TRahmen r(nullptr);
    r.SetColBgnd(clWhite);
    r.Repaint();
    EXPECT_EQ(r.Width(), 200);
    EXPECT_EQ(r.Height(), 100);
    // Bevel 2 plus band 2 takes 4 pixels from each side of 200 x 100. Right and bottom are
    // exclusive, so the last working pixel is (195, 95).
    EXPECT_EQ(r.WorkRect(), Rect(4, 4, 196, 96));
    // d counts inwards from each edge: 0 and 1 are the bevel, 2 and 3 the band. The samples lie
    // mid-side, clear of the corner seams.
    for (int d : {0, 1}) {
        EXPECT_EQ(Px(r, 100, d), kHi) << d;  // top
        EXPECT_EQ(Px(r, d, 50), kHi) << d;  // left
        EXPECT_EQ(Px(r, 100, 99 - d), kShadow) << d;  // bottom
        EXPECT_EQ(Px(r, 199 - d, 50), kShadow) << d;  // right
    }
    for (int d : {2, 3}) {
        EXPECT_EQ(Px(r, 100, d), kFace) << d;
        EXPECT_EQ(Px(r, d, 50), kFace) << d;
        EXPECT_EQ(Px(r, 100, 99 - d), kFace) << d;
        EXPECT_EQ(Px(r, 199 - d, 50), kFace) << d;
    }
    EXPECT_EQ(Px(r, 4, 4), 0xFFFFFF);
    EXPECT_EQ(Px(r, 195, 95), 0xFFFFFF);
    // The diagonal seams: the highlight owns the top-left corner, the shadow the bottom-right.
    EXPECT_EQ(Px(r, 0, 0), kHi);
    EXPECT_EQ(Px(r, 199, 99), kShadow);
}

// Out-of-range widths are pulled to the nearest limit, not refused: 7 becomes 5 and -3 becomes 0.
TEST_F(Rahmen, WidthsAreClampedToZeroToFive) {
    TRahmen r(nullptr);
    r.SetBevWidth(7);
    r.SetBordWidth(-3);
    EXPECT_EQ(r.BevWidth(), 5);
    EXPECT_EQ(r.BordWidth(), 0);
}

TEST_F(Rahmen, OpenLeftSideShowsNoBorderAndTheWorkAreaStartsAtTheEdge) {
    TRahmen r(nullptr);
    r.SetColBgnd(clWhite);
    r.SetBordLeft(false);
    r.Repaint();
    EXPECT_EQ(r.WorkRect(), Rect(0, 4, 196, 96));
    // An open side takes up no room: the background covers the 4 columns that bevel and band would
    // fill.
    for (int x : {0, 1, 2, 3}) EXPECT_EQ(Px(r, x, 50), 0xFFFFFF) << x;
    EXPECT_EQ(Px(r, 100, 0), kHi);  // the top keeps its bevel
}

// The frame appears if framed, or if the mode is not 0 and the look is on. Mode 0 with the look
// alone gives none, and neither does mode 1 without the look.
TEST_F(Rahmen, FrameIsDrawnWhenFramedOrForAButtonWithItsLook) {
    struct Case {
        bool framed;
        uint8_t mode;
        bool look;
        bool frame;
    } cases[] = {
        {true, 0, true, true},  {true, 0, false, true}, {false, 0, true, false},
        {false, 1, true, true}, {false, 2, true, true}, {false, 1, false, false},
    };
    for (const Case& c : cases) {
        TRahmen r(nullptr);
        r.SetColBtnBord(clRed);
        r.SetFramed(c.framed);
        r.SetBtnMode(c.mode);
        r.SetBtnLook(c.look);
        r.Repaint();
        EXPECT_EQ(Px(r, 100, 0) == RGB(clRed), c.frame) << c.framed << int(c.mode) << c.look;
        // The frame is 1 pixel wide and pushes the rest inwards: 1 + 2 + 2 = 5 instead of 4.
        EXPECT_EQ(r.WorkRect().Left, c.frame ? 5 : 4);
    }
}

TEST_F(Rahmen, PushButtonWithAnyMouseButton) {
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
        ShownParent parent;
        auto* r = new TRahmen(nullptr);
        r->SetParent(&parent.window);
        r->SetBtnMode(1);
        parent.Show();
        r->Update();
        std::vector<std::string> log;
        r->OnDown = [&](TObject* s) { log.push_back(s == r ? "down" : "?"); };
        r->OnUp = [&](TObject*) { log.push_back("up"); };
        r->onClick = [&](TObject*) { log.push_back("click"); };
        QTest::mousePress(r, button, {}, QPoint(20, 20));
        // Only "down" may be logged while the button is held; "up" and then "click" follow on
        // release.
        EXPECT_EQ(log, (std::vector<std::string>{"down"}));
        EXPECT_TRUE(r->Down());
        // Row 0 is the frame, so the bevel is read at rows 1 and 98. Pressing swaps its highlight
        // and shadow, and the release swaps them back.
        EXPECT_EQ(Px(*r, 100, 1), kShadow);  // pressed look, inside the frame
        EXPECT_EQ(Px(*r, 100, 98), kHi);
        QTest::mouseRelease(r, button, {}, QPoint(20, 20));
        EXPECT_EQ(log, (std::vector<std::string>{"down", "up", "click"}));
        EXPECT_FALSE(r->Down());
        EXPECT_EQ(Px(*r, 100, 1), kHi);
        EXPECT_EQ(Px(*r, 100, 98), kShadow);
    }
}

TEST_F(Rahmen, ToggleFlipsAtEachPressAndClicksAtEachRelease) {
    TRahmen r(nullptr);
    r.SetBtnMode(2);
    r.Repaint();
    std::vector<std::string> log;
    r.OnDown = [&](TObject*) { log.push_back("down"); };
    r.OnUp = [&](TObject*) { log.push_back("up"); };
    r.onClick = [&](TObject*) { log.push_back("click"); };
    r.MouseDown(mbLeft, 0, 1, 1);
    EXPECT_TRUE(r.Down());
    r.MouseUp(mbLeft, 0, 1, 1);
    // The second press uses the other button and still releases the latch. OnUp therefore fires on
    // a press here, while onClick follows each release.
    r.MouseDown(mbRight, 0, 1, 1);
    EXPECT_FALSE(r.Down());
    r.MouseUp(mbRight, 0, 1, 1);
    EXPECT_EQ(log, (std::vector<std::string>{"down", "click", "up", "click"}));
}

TEST_F(Rahmen, WithoutButtonLookThePressedLookNeverShows) {
    TRahmen r(nullptr);
    r.SetBtnMode(2);
    r.SetBtnLook(false);
    r.Repaint();
    r.MouseDown(mbLeft, 0, 1, 1);
    EXPECT_TRUE(r.Down());
    // The state flips but the bevel does not. Without the look there is no frame either, so the
    // bevel starts at row 0.
    EXPECT_EQ(Px(r, 100, 0), kHi);
}

TEST_F(Rahmen, SetDownActsOnlyInToggleModeOrWhileLoading) {
    TRahmen push(nullptr);
    push.SetBtnMode(1);
    push.SetDown(true);
    EXPECT_FALSE(push.Down());
    {
        // While loading, the value is taken in push mode too, and it stays after the scope has
        // ended.
        TLoadingScope scope(&push);
        push.SetDown(true);
    }
    EXPECT_TRUE(push.Down());
    TRahmen toggle(nullptr);
    toggle.SetBtnMode(2);
    toggle.SetDown(true);
    EXPECT_TRUE(toggle.Down());
}

TEST_F(Rahmen, FontAutomRequestsARepaintOnlyWhenSwitchedOn) {
    TRahmen r(nullptr);
    // Painting first leaves no request pending, so PaintPending shows what the setter itself asked
    // for.
    r.Repaint();
    r.SetFontAutom(false);
    EXPECT_FALSE(r.PaintPending());
    r.SetFontAutom(true);
    EXPECT_TRUE(r.PaintPending());
}

TEST_F(Rahmen, DropTargetReceivesDragEventsWithTheirSource) {
    TRahmen r(nullptr);
    int overs = 0;
    r.OnDragOver = [&](TObject* sender, QObject*, int x, int y, TDragState state, bool& accept) {
        EXPECT_EQ(sender, &r);
        EXPECT_EQ(x, 10);
        EXPECT_EQ(y, 12);
        EXPECT_EQ(state, dsDragEnter);
        ++overs;
        accept = true;
    };
    // The events only point to this data, so it must outlive both of them.
    QMimeData data;
    data.setText("item");
    QDragEnterEvent enter(QPoint(10, 12), Qt::CopyAction, &data, Qt::LeftButton, {});
    // sendEvent delivers before it returns, so the results can be checked right away. The
    // handler's accept flag decides whether the Qt event counts as accepted.
    QApplication::sendEvent(&r, &enter);
    EXPECT_EQ(overs, 1);
    EXPECT_TRUE(enter.isAccepted());
    std::string dropped;
    // The handler's arguments carry no payload; it fetches the text through DragData while the
    // drop is being handled.
    r.OnDragDrop = [&](TObject*, QObject*, int, int) { dropped = TCustomControl::DragData()->text().toStdString(); };
    QDropEvent drop(QPointF(10, 12), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(&r, &drop);
    EXPECT_EQ(dropped, "item");
}

}  // namespace
