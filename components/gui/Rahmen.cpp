/*
 * Draws a control's edge from the outside inwards and gives it button behaviour. Paint starts with
 * the client rectangle in FRect and shrinks it after each layer, so what remains is the area it
 * fills with the background colour. DrawPressed walks the same layers but redraws just one bevel,
 * so a press needs no full repaint. The mouse methods choose by FBtnMode when to call it and which
 * events to fire.
 */
#include "gui/Rahmen.h"

#include <algorithm>

namespace {

// A negative width would make the shrinking steps in Paint enlarge FRect instead.
int32_t Clamp05(int32_t v) { return std::clamp(v, 0, 5); }

}  // namespace

TRahmen::TRahmen(TComponent* AOwner) : TCustomControl(AOwner) {
    resize(200, 100);
    Font().SetName("Arial");
}

TRahmen::~TRahmen() = default;

void TRahmen::SetBevelIn(TBevelCut value) {
    if (value == FBevelIn) return;
    FBevelIn = value;
    Invalidate();
}

void TRahmen::SetBevelOut(TBevelCut value) {
    if (value == FBevelOut) return;
    FBevelOut = value;
    Invalidate();
}

void TRahmen::SetBevWidth(int32_t value) {
    if (value == FBevWidth) return;
    FBevWidth = Clamp05(value);
    Invalidate();
}

void TRahmen::SetBordWidth(int32_t value) {
    if (value == FBordWidth) return;
    FBordWidth = Clamp05(value);
    Invalidate();
}

#define RAHMEN_BOOL_SETTER(Name)          \
    void TRahmen::Set##Name(bool value) { \
        if (value == F##Name) return;     \
        F##Name = value;                  \
        Invalidate();                     \
    }
RAHMEN_BOOL_SETTER(BordRight)
RAHMEN_BOOL_SETTER(BordLeft)
RAHMEN_BOOL_SETTER(BordTop)
RAHMEN_BOOL_SETTER(BordBottom)
RAHMEN_BOOL_SETTER(Framed)
#undef RAHMEN_BOOL_SETTER

void TRahmen::SetColBgnd(TColor value) {
    if (value == FColBgnd) return;
    FColBgnd = value;
    Invalidate();
}

void TRahmen::SetColBtnBord(TColor value) {
    if (value == FColBtnBord) return;
    FColBtnBord = value;
    Invalidate();
}

void TRahmen::SetFontAutom(bool value) {
    if (value == FFontAutom) return;
    FFontAutom = value;
    if (value) Invalidate();
}

void TRahmen::SetBtnMode(uint8_t mode) {
    if (mode == FBtnMode) return;
    FBtnMode = mode;
    Invalidate();
}

void TRahmen::SetDown(bool value) {
    // Outside mode 2 a call has no effect while ComponentState() is 0. An accepted call redraws
    // the bevel but fires neither OnDown nor OnUp.
    if (FBtnMode != 2 && ComponentState() == 0) return;
    FDown = value;
    DrawPressed(value);
}

// Pushes each open side out by w, so that shrinking by w afterwards brings it back and the layer
// takes no room there: Left 0 with w 2 becomes -2, then 0 again.
void TRahmen::ExtendOpenSides(int32_t w) {
    if (!FBordRight) FRect.Right += w;
    if (!FBordLeft) FRect.Left -= w;
    if (!FBordTop) FRect.Top -= w;
    if (!FBordBottom) FRect.Bottom += w;
}

void TRahmen::DrawBevel(int32_t w, TColor c1, TColor c2) {
    TCanvas& c = Canvas();
    const int32_t L = FRect.Left, T = FRect.Top, R = FRect.Right, B = FRect.Bottom;
    TPenStyle saved = c.Pen.Style;
    c.Pen.Style = psClear;
    c.Brush.Style = bsSolid;
    c.Brush.Color = c1;
    // The first shape covers top and left, the second bottom and right; they meet diagonally at
    // the top right and bottom left corners.
    c.Polygon({{L, T}, {R, T}, {R - w, T + w}, {L + w, T + w}, {L + w, B - w}, {L, B}});
    c.Brush.Color = c2;
    c.Polygon({{R, B}, {R, T}, {R - w, T + w}, {R - w, B - w}, {L + w, B - w}, {L, B}});
    c.Pen.Style = saved;
}

namespace {

void BevelColors(TBevelCut bevel, bool pressed, TColor& c1, TColor& c2) {
    // Pressing inverts the look: bvRaised has a light top left when unpressed and a dark one when
    // pressed. Every other value, bvSpace included, counts as lowered.
    bool raisedLook = (bevel == bvRaised) != pressed;
    c1 = raisedLook ? clBtnHighlight : clBtnShadow;
    c2 = raisedLook ? clBtnShadow : clBtnHighlight;
}

}  // namespace

void TRahmen::Paint() {
    TCanvas& c = Canvas();
    // With both widths 2, no frame and no inner bevel, a 200 x 100 client area shrinks to 2..198
    // by 2..98, then to 4..196 by 4..96.
    FRect = ClientRect();
    c.Brush.Style = bsSolid;
    c.Pen.Style = psClear;
    c.Pen.Mode = pmCopy;
    c.Pen.Width = 1;
    if (FrameCondition()) {
        c.Brush.Color = FColBtnBord;
        c.FrameRect(FRect);
        InflateRect(FRect, -1, -1);
    }
    TColor c1, c2;
    if (FBevelOut != bvNone) {
        ExtendOpenSides(FBevWidth);
        BevelColors(FBevelOut, false, c1, c2);
        DrawBevel(FBevWidth, c1, c2);
        InflateRect(FRect, -FBevWidth, -FBevWidth);
    }
    if (FBordWidth > 0) {
        ExtendOpenSides(FBordWidth);
        DrawBevel(FBordWidth, clBtnFace, clBtnFace);
        InflateRect(FRect, -FBordWidth, -FBordWidth);
    }
    if (FBevelIn != bvNone) {
        ExtendOpenSides(FBevWidth);
        BevelColors(FBevelIn, false, c1, c2);
        DrawBevel(FBevWidth, c1, c2);
        InflateRect(FRect, -FBevWidth, -FBevWidth);
    }
    c.Brush.Style = bsSolid;
    // DrawBevel leaves its second colour in the brush, so the background colour must be set after
    // the last bevel.
    c.Brush.Color = FColBgnd;
    c.Pen.Style = psClear;
    c.Pen.Mode = pmCopy;
    c.Pen.Width = 1;
    c.FillRect(FRect);
}

void TRahmen::DrawPressed(bool down) {
    TCanvas& c = Canvas();
    FRect = ClientRect();
    FDown = down;
    c.Brush.Style = bsSolid;
    c.Pen.Style = psClear;
    c.Pen.Mode = pmCopy;
    if (FrameCondition()) InflateRect(FRect, -1, -1);
    bool pressed = down && FBtnLook;
    TColor c1, c2;
    if (FBevelOut != bvNone) {
        ExtendOpenSides(FBevWidth);
        BevelColors(FBevelOut, pressed, c1, c2);
        DrawBevel(FBevWidth, c1, c2);
    } else if (FBevelIn != bvNone) {
        // Without an outer bevel the inner one shows the press; the border band is skipped first
        // to reach the place where Paint drew it.
        if (FBordWidth > 0) {
            ExtendOpenSides(FBordWidth);
            InflateRect(FRect, -FBordWidth, -FBordWidth);
        }
        ExtendOpenSides(FBevWidth);
        BevelColors(FBevelIn, pressed, c1, c2);
        DrawBevel(FBevWidth, c1, c2);
        InflateRect(FRect, -FBevWidth, -FBevWidth);
    }
}

void TRahmen::MouseDown(TMouseButton, TShiftState, int, int) {
    if (FBtnMode == 1) {
        DrawPressed(true);
        Fire(OnDown);
    } else if (FBtnMode == 2) {
        // Mode 2 latches: each press flips the state, and the release changes nothing.
        if (FDown) {
            DrawPressed(false);
            Fire(OnUp);
        } else {
            DrawPressed(true);
            Fire(OnDown);
        }
    }
}

void TRahmen::MouseUp(TMouseButton, TShiftState, int, int) {
    if (FBtnMode == 1) {
        DrawPressed(false);
        Fire(OnUp);
    }
    // Fires in every mode, in mode 1 after OnUp, so an OnUp handler must not free the control.
    Fire(onClick);
}
