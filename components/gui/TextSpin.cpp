/*
 * Shows one text of a list and moves through the list by arrow presses, held arrows or property
 * setters. Paint lays out the boxes, fits the canvas font and leaves both for DrawText and the
 * mouse code, so nothing is drawn before the first Paint has set FPainted. A press runs MouseDown,
 * Step, SetPosition and DrawText; RepeatTick goes on stepping while the arrow is held, and MouseUp
 * ends it. FPosition may lie outside the list, so item reads go through HasItem first.
 */
#include "gui/TextSpin.h"

#include <algorithm>
#include <cstdlib>

#include "core/Orvane.h"

namespace {

// num / den to the nearest integer, a half to the even neighbour; in integers,
// so that 1.1 x 15 is exactly 16.5 and gives 16.
int32_t RoundDiv(int64_t num, int64_t den) {
    if (den < 0) {
        num = -num;
        den = -den;
    }
    int64_t q = num / den, r = num % den;
    // Division truncates towards zero, so a negative remainder is moved up to make q the floor: -7
    // / 2 gives q = -3, r = -1, then q = -4, r = 1.
    if (r < 0) {
        r += den;
        --q;
    }
    // With q the floor, an exact half goes up only from an odd q: 165 / 10 stays at 16, 175 / 10
    // becomes 18.
    if (2 * r > den || (2 * r == den && (q & 1))) ++q;
    return static_cast<int32_t>(q);
}

}  // namespace

TTextSpin::TTextSpin(TComponent* AOwner) : TRahmen(AOwner) {
    // Filled before OnChange is connected, so the default items do not call StyleChanged.
    FPosText.SetLines({"1 usec | 23 | 1e-6", "10 usec | 100 | 1e-5", "100 usec | 56 | 1e-4", "1 msec | 345 | 0.001",
                       "10 msec | clGreen | 0.01", "100 msec | clRed | 0.1"});
    FPosText.OnChange = [this](TObject* sender) { StyleChanged(sender); };
    Font().SetColor(clYellow);
    Font().OnChange = [this](TObject* sender) { StyleChanged(sender); };
    SetBordWidth(1);
    SetBevWidth(1);
    resize(100, 30);
    FTimerId = AddTimer([this](void*) { RepeatTick(); });
}

// The timer callback holds this object's address, so it must not outlive the control.
TTextSpin::~TTextSpin() { RemoveTimer(FTimerId); }

// Item widths and the font both enter the fitting done in Paint, so a change needs a whole
// repaint, not just DrawText.
void TTextSpin::StyleChanged(TObject*) { Invalidate(); }

void TTextSpin::CMFontChanged() { Invalidate(); }

// ---- properties -------------------------------------------------------------------

void TTextSpin::SetColTxtBack(TColor value) {
    if (value == FColTxtBack) return;
    FColTxtBack = value;
    DrawText();
}

void TTextSpin::SetColDisabled(TColor value) {
    if (value == FColDisabled) return;
    FColDisabled = value;
    if (FPainted) Paint();
}

void TTextSpin::SetPosText(const TStringList& value) {
    FPosText.Assign(value);
    Invalidate();
}

// The list's ends come first (stop with the limiter, wrap without it), then the limits, which have
// the last word. With six items, no limiter and FLimitDown = 2, a step from 5 to 6 wraps to 0 and
// is raised to 2. An empty list gives 0 or -1 under the default limits, which HasItem rejects.
int32_t TTextSpin::ApplyPositionRule(int32_t v) const {
    if (FLimiter) {
        if (v >= Count())
            v = Count() - 1;
        else if (v < 0)
            v = 0;
    } else {
        if (v >= Count())
            v = 0;
        else if (v < 0)
            v = Count() - 1;
    }
    if (v < FLimitDown)
        v = FLimitDown;
    else if (v > FLimitUp)
        v = FLimitUp;
    return v;
}

void TTextSpin::SetPosition(int32_t value) {
    int32_t v = ApplyPositionRule(value);
    if (v == FPosition) return;
    FPosition = v;
    DrawText();
}

void TTextSpin::SetLimitUp(int32_t value) {
    // A limit stops at the other one, which keeps FLimitDown <= FLimitUp. To move the range 0..3
    // to 5..8, set the upper limit first; otherwise the lower one is cut to 3.
    FLimitUp = value > FLimitDown ? value : FLimitDown;
    ClampPosition();
}

void TTextSpin::SetLimitDown(int32_t value) {
    FLimitDown = value < FLimitUp ? value : FLimitUp;
    ClampPosition();
}

void TTextSpin::ClampPosition() {
    if (FLimitDown > FPosition)
        SetPosition(FLimitDown);
    else if (FPosition > FLimitUp)
        SetPosition(FLimitUp);
}

void TTextSpin::SetSolidArrow(bool value) {
    if (value == FSolidArrow) return;
    FSolidArrow = value;
    Invalidate();
}

void TTextSpin::SetTextAdjust(TTextStyle value) {
    if (value == FTextAdjust) return;
    FTextAdjust = value;
    DrawText();
}

// ---- Pos* -------------------------------------------------------------------------------

int32_t TTextSpin::PosInteger() const { return HasItem() ? ExtractItemInt(FPosText[FPosition]) : 0; }
TColor TTextSpin::PosColor() const { return HasItem() ? ExtractItemColor(FPosText[FPosition]) : clBlack; }
std::string TTextSpin::PosString() const { return HasItem() ? ExtractItemText(FPosText[FPosition]) : std::string(); }
double TTextSpin::PosFloat() const { return HasItem() ? ExtractItemFloat(FPosText[FPosition]) : 0.0; }

// Body of the Pos setters; `match` is an expression over `item` and `value`. The first matching
// item wins, and without a match the position stays. FPosition is written directly, so neither the
// limits nor the limiter apply here.
#define TEXTSPIN_POS_SEARCH(match)                \
    if (Reading()) return;                        \
    int32_t remembered = FPosition;               \
    bool found = false;                           \
    for (int i = 0; i < Count() && !found; ++i) { \
        const std::string& item = FPosText[i];    \
        if (match) {                              \
            FPosition = i;                        \
            found = true;                         \
        }                                         \
    }                                             \
    if (!found) FPosition = remembered;           \
    DrawText();

void TTextSpin::SetPosInteger(int32_t value) { TEXTSPIN_POS_SEARCH(ExtractItemInt(item) == value) }
void TTextSpin::SetPosColor(TColor value) { TEXTSPIN_POS_SEARCH(ExtractItemColor(item) == value) }
void TTextSpin::SetPosString(const std::string& value) { TEXTSPIN_POS_SEARCH(ExtractItemText(item) == value) }
void TTextSpin::SetPosFloat(double value) { TEXTSPIN_POS_SEARCH(ExtractItemFloat(item) == value) }
#undef TEXTSPIN_POS_SEARCH

// ---- stepping and the mouse ----------------------------------------------------------

bool TTextSpin::Step(bool Up) {
    int32_t next = Up ? FPosition + 1 : FPosition - 1;
    // Only the limiter refuses a step. True means that the step was let through, even if the
    // limits then hold the position where it was.
    if (FLimiter && (next >= Count() || next < 0)) return false;
    SetPosition(next);
    return true;
}

void TTextSpin::MouseDown(TMouseButton, TShiftState, int X, int Y) {
    if (!Enabled()) return;
    FStepped = false;
    bool stepped;
    if (FUpRect.Contains(X, Y)) {
        FUpPressed = true;
        // Drawn before the step, so the arrow looks pressed even when the limiter refuses.
        DrawArrowLook(FUpRect, true);
        stepped = Step(true);
    } else if (FDownRect.Contains(X, Y)) {
        FDownPressed = true;
        DrawArrowLook(FDownRect, true);
        stepped = Step(false);
    } else {
        return;
    }
    if (!stepped) return;
    FStepped = true;
    if (onChanging) onChanging(this);
    // The first repeat waits for 500; RepeatTick then switches to FRepSpeed. A speed below 50
    // means no repeating.
    if (FRepSpeed >= 50) SetTimerInterval(FTimerId, 500);
}

void TTextSpin::RepeatTick() {
    if (!FPainted || FRepSpeed < 50) return;
    bool stepped = false;
    if (FUpPressed)
        stepped = Step(true);
    else if (FDownPressed)
        stepped = Step(false);
    SetTimerInterval(FTimerId, static_cast<uint16_t>(FRepSpeed % 2001));
    if (stepped) {
        FStepped = true;
        if (onChanging) onChanging(this);
    }
}

void TTextSpin::MouseUp(TMouseButton, TShiftState, int, int) {
    // Stopped before the Enabled test, so the repeating also ends when the control was disabled
    // during the press.
    StopTimer(FTimerId);
    if (!Enabled()) return;
    if (FUpPressed) {
        FUpPressed = false;
        DrawArrowLook(FUpRect, false);
    }
    if (FDownPressed) {
        FDownPressed = false;
        DrawArrowLook(FDownRect, false);
    }
    // FStepped covers the first step and the repeats, so a long hold reports onChanged once, at
    // the release.
    if (FStepped && onChanged) onChanged(this);
}

void TTextSpin::CMEnabledChanged() {
    TRahmen::CMEnabledChanged();
    if (FPainted) Paint();
}

// ---- drawing -------------------------------------------------------------------------------

void TTextSpin::DrawArrowLook(const TRect& box, bool pressed) {
    if (!FPainted) return;
    TCanvas& c = Canvas();
    c.Pen.Style = psSolid;
    c.Pen.Mode = pmCopy;
    c.Pen.Width = 1;
    // The box's edges themselves, corners included.
    c.Pen.Color = pressed ? clBtnShadow : clBtnHighlight;
    // LineTo leaves out its end point, so each corner belongs to the line that starts there. The
    // bottom left pixel keeps the first colour, because the last line stops just before it.
    c.MoveTo(box.Left, box.Bottom);
    c.LineTo(box.Left, box.Top);
    c.LineTo(box.Right, box.Top);
    c.Pen.Color = pressed ? clBtnHighlight : clBtnShadow;
    c.LineTo(box.Right, box.Bottom);
    c.LineTo(box.Left, box.Bottom);
}

void TTextSpin::Paint() {
    TRahmen::Paint();
    // Set before the calls below, since DrawArrowLook and DrawText return at once without it.
    FPainted = true;
    TCanvas& c = Canvas();
    // The fitting below resizes this canvas copy, so each Paint starts again from the size set in
    // Font().
    c.Font.Assign(Font());

    // The margin is 4 % of the height. An FRect 26 high gives m = 1, R 24 high, hh = 12 and arrow
    // boxes aw = 18 wide.
    const int32_t m = RoundDiv(4LL * FRect.Height(), 100);
    TRect R{FRect.Left + m, FRect.Top + m, FRect.Right - m, FRect.Bottom - m};
    const int32_t hh = R.Height() / 2;
    const int32_t aw = (3 * hh) / 2;
    TRect up{R.Right - aw, R.Top, R.Right, R.Top + hh};
    TRect down{R.Right - aw, R.Top + hh, R.Right, R.Bottom};
    TRect text{R.Left, R.Top, R.Right - aw - 3 * m, R.Bottom};

    TRect* stored[2] = {&FUpRect, &FDownRect};
    TRect boxes[2] = {up, down};
    for (int i = 0; i < 2; ++i) {
        const TRect& b = boxes[i];
        c.Brush.Style = bsSolid;
        c.Brush.Color = clBlack;
        // FrameRect excludes right and bottom, so the added 1 puts the frame on b.Right and
        // b.Bottom. The two boxes thus share the line at R.Top + hh. The stored rectangle lies one
        // pixel inside and is also the area MouseDown tests.
        c.FrameRect(TRect{b.Left, b.Top, b.Right + 1, b.Bottom + 1});  // through both corners
        *stored[i] = TRect{b.Left + 1, b.Top + 1, b.Right - 1, b.Bottom - 1};
        DrawArrowLook(*stored[i], false);
    }
    const int32_t q = FUpRect.Width() / 4, v = FUpRect.Height() / 5, cx = FUpRect.Width() / 2;
    const TColor arrow = Enabled() ? clBlack : clBtnShadow;
    c.Pen.Style = psSolid;
    c.Pen.Color = arrow;
    c.Brush.Color = arrow;
    c.Brush.Style = FSolidArrow ? bsSolid : bsClear;
    const TRect& u = FUpRect;
    c.Polygon({{u.Left + q, u.Bottom - v}, {u.Right - q, u.Bottom - v}, {u.Left + cx, u.Top + v}});
    const TRect& d = FDownRect;
    c.Polygon({{d.Left + q, d.Top + v}, {d.Right - q, d.Top + v}, {d.Left + cx, d.Bottom - v}});
    c.Brush.Style = bsSolid;

    // Frame3D shrinks `text` by its bevel, so FTextRect is the inside only and DrawText's fill
    // leaves the bevel alone.
    c.Frame3D(text, clBtnShadow, clBtnHighlight, 1);
    FTextRect = text;
    const int32_t H = FTextRect.Height();
    if (FFontAutom) {
        int32_t h = std::abs(c.Font.Height());
        if (H < h) {
            while (H < RoundDiv(11LL * h, 10) && c.Font.Size() > 0) {
                c.Font.SetSize(c.Font.Size() - 1);
                h = std::abs(c.Font.Height());
            }
        } else {
            // Grows by whole points until 1.1 times the pixel height reaches H. For H = 20 and a
            // start at 11 pixels the heights run 12, 13, 15, 16, 17, 19; 19 gives 21 and ends the
            // loop.
            while (H > RoundDiv(11LL * h, 10)) {
                c.Font.SetSize(c.Font.Size() + 1);
                h = std::abs(c.Font.Height());
            }
        }
        // A font that fills the height of a narrow box can be too wide for
        // it, and its widest items run into the box's edges. It is narrowed a
        // pixel at a time until every item leaves a clear column on either
        // side in every placement (ttLeft starts two pixels in).
        const int32_t room = FTextRect.Width() - 3;
        while (std::abs(c.Font.Height()) > 1 && WidestItem() > room) {
            const int32_t height = c.Font.Height();
            // Moves towards zero with the sign kept, as the sign tells character height from cell
            // height: -14 becomes -13.
            c.Font.SetHeight(height < 0 ? height + 1 : height - 1);
        }
    }
    const int32_t h = std::abs(c.Font.Height());
    // Puts the top two thirds of the font height above the box's middle: H = 20 and h = 12 give 10
    // - 8 = 2 pixels below the top.
    FTextTop = FTextRect.Top + H / 2 - (2 * h) / 3;
    DrawText();
    if (OnRepaint) OnRepaint(this);
}

// Measures the whole list, not just the current item, so the font size does not change while
// stepping.
int32_t TTextSpin::WidestItem() {
    TCanvas& c = Canvas();
    int32_t widest = 0;
    for (const std::string& item : FPosText.Lines()) widest = std::max(widest, c.TextWidth(ExtractItemText(item)));
    return widest;
}

// Relies on the canvas font, FTextRect and FTextTop from the last Paint, which lets position,
// colour and alignment changes redraw the text box alone.
void TTextSpin::DrawText() {
    if (!FPainted) return;
    TCanvas& c = Canvas();
    c.Brush.Style = bsSolid;
    c.Brush.Color = Enabled() ? FColTxtBack : FColDisabled;
    c.FillRect(FTextRect);
    // Tested after the fill, so a position without an item shows an empty box instead of the old
    // text.
    if (!HasItem()) return;
    std::string text = ExtractItemText(FPosText[FPosition]);
    int32_t w = c.TextWidth(text);
    int32_t x;
    switch (FTextAdjust) {
        case ttCenter: x = FTextRect.Left + (FTextRect.Right - FTextRect.Left) / 2 - w / 2; break;
        case ttLeft: x = FTextRect.Left + 2; break;
        // Right is exclusive: with Right = 78 and w = 20 the text covers 57 to 76 and column 77
        // stays clear.
        default: x = FTextRect.Right - w - 1; break;
    }
    c.TextRect(FTextRect, x, FTextTop, text);
}
