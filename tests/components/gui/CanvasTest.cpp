// The canvas's drawing calls on boxes with no inside, and boxes drawn in a
// caller's own coordinates.
#include <QTransform>
#include <functional>
#include <iterator>
#include <vector>

#include "GuiTestUtil.h"
#include "gui/Rahmen.h"

namespace {

class Canvas : public GuiTest {};

// A drawing call on a box, named for the trace.
struct BoxCall {
    const char* what;
    std::function<void(TCanvas&, const TRect&)> draw;
};

// The calls that draw a box itself (the ones a canvas transform maps).
const BoxCall kBoxCalls[] = {
    {"FillRect", [](TCanvas& c, const TRect& r) { c.FillRect(r); }},
    {"FrameRect", [](TCanvas& c, const TRect& r) { c.FrameRect(r); }},
    {"Rectangle", [](TCanvas& c, const TRect& r) { c.Rectangle(r); }},
};

// A box whose right edge is not beyond its left one, or whose bottom not
// below its top, is empty: no call fills or outlines anything in it, however
// the brush and pen stand.
TEST_F(Canvas, EmptyBoxesDrawNothing) {
    std::vector<BoxCall> calls(std::begin(kBoxCalls), std::end(kBoxCalls));
    calls.insert(calls.end(), {
                                  {"Ellipse", [](TCanvas& c, const TRect& r) { c.Ellipse(r); }},
                                  {"Arc",
                                   [](TCanvas& c, const TRect& r) {
                                       c.Arc(r.Left, r.Top, r.Right, r.Bottom, r.Right, r.Top, r.Left, r.Bottom);
                                   }},
                                  {"TextRect", [](TCanvas& c, const TRect& r) { c.TextRect(r, r.Left, r.Top, "WW"); }},
                              });
    const TRect boxes[] = {
        Rect(16, 4, 12, 14),  // right < left: the caption box of a small LED
        Rect(4, 14, 16, 4),  // bottom < top
        Rect(12, 4, 12, 14),  // no width
        Rect(4, 9, 16, 9),  // no height
    };
    for (const BoxCall& call : calls) {
        for (const TRect& box : boxes) {
            SCOPED_TRACE(testing::Message()
                         << call.what << " " << box.Left << "," << box.Top << "," << box.Right << "," << box.Bottom);
            TRahmen r(nullptr);
            r.SetBounds(0, 0, 20, 20);
            r.Repaint();
            TCanvas& c = r.Canvas();
            const QImage before = c.Image().copy();
            c.Brush.Style = bsSolid;
            c.Brush.Color = clRed;
            c.Pen.Style = psSolid;
            c.Pen.Color = clBlue;
            c.Pen.Width = 2;
            call.draw(c, box);
            EXPECT_EQ(c.Image(), before);
        }
    }
}

// A wide pen on an ellipse spreads equally to both sides: the outline is as
// thick on the right as on the left, and on the bottom as on the top.
TEST_F(Canvas, WideEllipseOutlineIsEven) {
    for (int width : {2, 3}) {
        SCOPED_TRACE(width);
        TRahmen r(nullptr);
        r.SetBounds(0, 0, 30, 30);
        r.SetColBgnd(clWhite);
        r.Repaint();
        TCanvas& c = r.Canvas();
        c.Brush.Color = clWhite;
        c.Pen.Color = clBlack;
        c.Pen.Width = width;
        c.Ellipse(Rect(5, 5, 25, 25));  // centre between pixels 14 and 15
        for (int d = 0; d < 12; ++d) {  // up to the base's bevel
            SCOPED_TRACE(d);
            EXPECT_EQ(Px(r, 14 - d, 15), Px(r, 15 + d, 15));
            EXPECT_EQ(Px(r, 15, 14 - d), Px(r, 15, 15 + d));
        }
    }
}

// Under a quarter turn the box calls cover exactly the turned pixels: a box
// drawn turned equals the box of the turned corners drawn plainly. Inside the
// scope an inside-out box stays empty, and at its end the plain mapping is
// back.
TEST_F(Canvas, BoxCallsMapThroughTheScopedTransform) {
    // Lying box (u, v) = (2..9, 1..4) turned a quarter to the left about
    // (3, 20): x = 3 + v, y = 20 - u, so the plain box is (4, 11, 7, 18).
    QTransform turn;
    turn.translate(3, 20);
    turn.rotate(-90);
    for (const BoxCall& call : kBoxCalls) {
        SCOPED_TRACE(call.what);
        auto canvasOf = [](TRahmen& r) -> TCanvas& {
            r.SetBounds(0, 0, 24, 24);
            r.Repaint();
            TCanvas& c = r.Canvas();
            c.Brush.Color = clRed;
            c.Pen.Color = clBlue;
            return c;
        };
        TRahmen plain(nullptr), turned(nullptr);
        TCanvas& p = canvasOf(plain);
        TCanvas& t = canvasOf(turned);
        call.draw(p, Rect(4, 11, 7, 18));
        {
            const TCanvasTransform scope(t, turn);
            const QImage before = t.Image().copy();
            call.draw(t, Rect(9, 1, 2, 4));  // inside out along u
            EXPECT_EQ(t.Image(), before);
            call.draw(t, Rect(2, 1, 9, 4));
        }
        EXPECT_EQ(t.Image(), p.Image());
        EXPECT_TRUE(t.Transform().isIdentity());
        call.draw(t, Rect(1, 1, 3, 3));
        call.draw(p, Rect(1, 1, 3, 3));
        EXPECT_EQ(t.Image(), p.Image());
    }
}

}  // namespace
