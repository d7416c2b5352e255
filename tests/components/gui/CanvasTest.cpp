// The canvas's drawing calls on boxes with no inside.
#include <functional>

#include "GuiTestUtil.h"
#include "gui/Rahmen.h"

namespace {

class Canvas : public GuiTest {};

// A box whose right edge is not beyond its left one, or whose bottom not
// below its top, is empty: no call fills or outlines anything in it, however
// the brush and pen stand.
TEST_F(Canvas, EmptyBoxesDrawNothing) {
    struct Case {
        const char* what;
        std::function<void(TCanvas&, const TRect&)> draw;
    };
    const Case calls[] = {
        {"FillRect", [](TCanvas& c, const TRect& r) { c.FillRect(r); }},
        {"FrameRect", [](TCanvas& c, const TRect& r) { c.FrameRect(r); }},
        {"Rectangle", [](TCanvas& c, const TRect& r) { c.Rectangle(r); }},
        {"Ellipse", [](TCanvas& c, const TRect& r) { c.Ellipse(r); }},
        {"Arc", [](TCanvas& c, const TRect& r) { c.Arc(r.Left, r.Top, r.Right, r.Bottom, r.Right, r.Top, r.Left, r.Bottom); }},
        {"TextRect", [](TCanvas& c, const TRect& r) { c.TextRect(r, r.Left, r.Top, "WW"); }},
    };
    const TRect boxes[] = {
        Rect(16, 4, 12, 14),  // right < left: the caption box of a small LED
        Rect(4, 14, 16, 4),   // bottom < top
        Rect(12, 4, 12, 14),  // no width
        Rect(4, 9, 16, 9),    // no height
    };
    for (const Case& call : calls) {
        for (const TRect& box : boxes) {
            SCOPED_TRACE(testing::Message() << call.what << " " << box.Left << "," << box.Top << ","
                                            << box.Right << "," << box.Bottom);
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

}  // namespace
