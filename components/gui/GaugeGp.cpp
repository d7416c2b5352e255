#include "gui/GaugeGp.h"

#include <algorithm>
#include <cmath>

#include "core/Orvane.h"
#include "rtl/Rtl.h"

namespace {

int32_t Round(double v) { return static_cast<int32_t>(rtl::RoundHalfEven(v)); }

}  // namespace

TGaugeGp::TGaugeGp(TComponent* AOwner) : TRahmen(AOwner) {
    resize(100, 18);
    FTimerId = AddTimer([this](void*) { DampTick(); });
}

TGaugeGp::~TGaugeGp() { RemoveTimer(FTimerId); }

// ---- value, range, percent ----------------------------------------------------------

void TGaugeGp::SetPercent(double x) {
    if (std::isnan(x)) x = 0;  // no number: nothing to show
    if (x == FPercent) return;
    FPercent = std::clamp(x, 0.0, 100.0);
    FValue = (FValueMax - FValueMin) * FPercent / 100 + FValueMin;
    Redraw();
}

// Limits x to the range, stores it as Value and derives Percent, with Redraw
// when Percent changes. A range left empty by a form resource gives 0 %.
void TGaugeGp::ApplyValue(double x, bool always) {
    if (x > FValueMax)
        x = FValueMax;
    else if (x < FValueMin)
        x = FValueMin;
    if (!always && x == FValue) return;
    FValue = x;
    double range = FValueMax - FValueMin;
    double p = range > 0 ? (FValue - FValueMin) / range * 100 : 0.0;
    if (p != FPercent) {
        FPercent = p;
        Redraw();
    }
}

void TGaugeGp::SetValue(double x) {
    if (std::isnan(x)) x = FValueMin;
    if (Reading()) {
        FValue = x;
        return;
    }
    ApplyValue(x, false);
}

void TGaugeGp::SetValueMin(double x) {
    if (Reading()) {
        FValueMin = x;
        return;
    }
    if (x >= FValueMax) x = FValueMax - 1;
    if (x == FValueMin) return;
    FValueMin = x;
    ApplyValue(FValue, true);
}

void TGaugeGp::SetValueMax(double x) {
    if (Reading()) {
        FValueMax = x;
        return;
    }
    if (x <= FValueMin) x = FValueMin + 1;
    if (x == FValueMax) return;
    FValueMax = x;
    ApplyValue(FValue, true);
}

void TGaugeGp::SetPntrPercent(double x) {
    if (std::isnan(x)) x = 0;
    x = std::clamp(x, 0.0, 100.0);
    if (x == FPntrPercent) return;
    FPntrPercent = x;
    lastDrawn_ = -1;
    Redraw();
}

void TGaugeGp::SetDamping(int32_t d) {
    if (d == FDamping) return;
    FDamping = std::clamp(d, 0, 10);
    if (FDamping == 0)
        StopTimer(FTimerId);
    else
        SetTimerInterval(FTimerId, 10);  // one tick: every tick of the service
}

// ---- look -----------------------------------------------------------------------------

void TGaugeGp::LookChanged() {
    if (FPainted) Paint();
}

#define GAUGE_LOOK_SETTER(Type, Name)      \
    void TGaugeGp::Set##Name(Type value) { \
        if (value == F##Name) return;      \
        F##Name = value;                   \
        LookChanged();                     \
    }
GAUGE_LOOK_SETTER(bool, MeterMode)
GAUGE_LOOK_SETTER(bool, SegmBorder)
GAUGE_LOOK_SETTER(TColor, SegmColor)
GAUGE_LOOK_SETTER(TColor, ColBack)
GAUGE_LOOK_SETTER(TColor, ColBorder)
#undef GAUGE_LOOK_SETTER

void TGaugeGp::SetSegmGap(int32_t value) {
    if (value < 0 || value == FSegmGap) return;
    FSegmGap = value;
    LookChanged();
}

void TGaugeGp::SetSegmWidth(int32_t value) {
    if (value < 1 || value == FSegmWidth) return;
    FSegmWidth = value;
    LookChanged();
}

// ---- orientation and size ------------------------------------------------------------------

void TGaugeGp::SetOrientation(TOrientation value) {
    if (value == FOrientation) return;
    FOrientation = value;
    if (FPainted) SetBounds(Left(), Top(), Height(), Width());  // a quarter turn
}

void TGaugeGp::WMSize() {
    if (FSizing) return;
    FSizing = true;
    FOrientation = Height() > Width() ? orVertical : orHorizontal;
    if (FOrientation == orHorizontal) {
        int32_t h = std::clamp(Height(), 12, 100);
        if (h != Height()) SetHeight(h);
    } else {
        int32_t w = std::clamp(Width(), 12, 100);
        if (w != Width()) SetWidth(w);
    }
    SetOrientation(Height() > Width() ? orVertical : orHorizontal);
    FSizing = false;
}

// ---- damping -----------------------------------------------------------------------------------

void TGaugeGp::DampTick() {
    // Without a parent the gauge has no window to send the message to.
    if (!parentWidget() && !HandleAllocated()) return;
    HandleNeeded();
    Perform(WM_USER);
}

void TGaugeGp::WndProc(TMessage& Message) {
    if (Message.Msg == WM_USER)
        Redraw();
    else
        TRahmen::WndProc(Message);
}

// ---- drawing ------------------------------------------------------------------------------------

TRect TGaugeGp::BarArea() const { return TRect{FRect.Left + 2, FRect.Top + 2, FRect.Right - 2, FRect.Bottom - 2}; }

void TGaugeGp::Redraw() {
    if (!FPainted) return;
    if (FDamping == 0)
        shown_ = FPercent;
    else
        shown_ = (FDamping * shown_ + FPercent) / (FDamping + 1);
    TCanvas& c = Canvas();
    c.Pen.Style = psSolid;
    c.Pen.Mode = pmCopy;
    c.Pen.Width = 1;
    c.Pen.Color = FSegmColor;
    c.Brush.Style = bsSolid;
    c.Brush.Color = FSegmColor;
    // The bar is drawn lying and filling from the left, in its own
    // coordinates: u along the bar from its start, v across it.
    const TRect A = BarArea();
    const TCanvasTransform bar(c, BarTransform(A));
    const bool lying = FOrientation == orHorizontal;
    const int32_t length = lying ? A.Right - A.Left : A.Bottom - A.Top;
    const int32_t across = lying ? A.Bottom - A.Top : A.Right - A.Left;
    if (!FMeterMode)
        DrawSegments(length, across);
    else
        DrawMeter(length, across);
}

// A vertical bar is the lying one turned a quarter to the left about its
// area's bottom left corner, so that it fills from the bottom.
QTransform TGaugeGp::BarTransform(const TRect& area) const {
    QTransform t;
    if (FOrientation == orHorizontal) {
        t.translate(area.Left, area.Top);
    } else {
        t.translate(area.Left, area.Bottom);
        t.rotate(-90);
    }
    return t;
}

int32_t TGaugeGp::WholeSegments(int32_t span) const {
    const int32_t p = FSegmWidth + FSegmGap;
    if (p <= 0 || span < FSegmWidth) return 0;
    return (span - FSegmWidth) / p + 1;
}

void TGaugeGp::DrawSegments(int32_t length, int32_t across) {
    const int32_t p = FSegmWidth + FSegmGap;
    const int32_t lit = Round(shown_ / 100 * length);
    // A count that rounds up past the last whole segment would light a
    // segment beyond the bar that the unlit pass never clears again.
    const int32_t n = std::min(Round(static_cast<double>(lit) / p), WholeSegments(length));
    if (n == lastDrawn_) return;
    TCanvas& c = Canvas();
    c.Pen.Color = FSegmColor;
    c.Brush.Color = FSegmColor;
    lastDrawn_ = 0;
    for (int32_t k = 0; lastDrawn_ < n; ++k, ++lastDrawn_) c.Rectangle(TRect{k * p, 0, k * p + FSegmWidth, across});
    c.Brush.Color = FColBack;
    c.Pen.Color = FSegmBorder ? FColBorder : FColBack;
    for (int32_t k = std::max(n, 0); k * p + FSegmWidth <= length; ++k)
        c.Rectangle(TRect{k * p, 0, k * p + FSegmWidth, across});
}

void TGaugeGp::DrawMeter(int32_t length, int32_t across) {
    TCanvas& c = Canvas();
    TRect box{0, 0, length, across};
    if (FSegmBorder) {
        c.Brush.Color = FColBorder;
        c.FrameRect(box);
    }
    InflateRect(box, -1, -1);
    const int32_t span = box.Right - box.Left;
    int32_t end = box.Left + Round(shown_ / 100 * span);
    int32_t w = Round(FPntrPercent / 100 * span);
    if (w == 0) w = 1;
    // What the last drawing showed is the end's pixel on the control.
    const QPointF endPixel = c.Transform().map(QPointF(end, 0));
    const int32_t drawn = qRound(FOrientation == orHorizontal ? endPixel.x() : endPixel.y());
    if (drawn == lastDrawn_) return;
    lastDrawn_ = drawn;
    // The end stays in the box, past its first pixel; in a bar too short
    // for that, a standing one keeps the limit at its start.
    if (FOrientation == orHorizontal) {
        if (end < box.Left + 1) end = box.Left + 1;
        if (end > box.Right) end = box.Right;
    } else {
        if (end > box.Right) end = box.Right;
        if (end < box.Left + 1) end = box.Left + 1;
    }
    const int32_t start = end - w;
    if (start > box.Left) {
        c.Brush.Color = FColBack;
        c.FillRect(TRect{box.Left, box.Top, start, box.Bottom});
    }
    c.Brush.Color = FSegmColor;
    c.FillRect(TRect{std::max(start, box.Left), box.Top, end, box.Bottom});
    c.Brush.Color = FColBack;
    c.FillRect(TRect{end, box.Top, box.Right, box.Bottom});
}

void TGaugeGp::Paint() {
    TRahmen::Paint();
    lastDrawn_ = -1;
    FPainted = true;
    Redraw();
    if (OnRepaint) OnRepaint(this);
}
