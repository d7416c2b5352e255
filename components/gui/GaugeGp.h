// Segment gauge: a value as a bar, horizontal filling from the left or
// vertical filling from the bottom; a row of segments or a meter bar, with an
// optional damping driven by the shared timer service.
#pragma once

#include "gui/Rahmen.h"

class TGaugeGp : public TRahmen {
public:
    explicit TGaugeGp(TComponent* AOwner);
    ~TGaugeGp() override;

    double ValueMin() const { return FValueMin; }
    void SetValueMin(double value);
    double ValueMax() const { return FValueMax; }
    void SetValueMax(double value);
    double Value() const { return FValue; }
    void SetValue(double value);
    bool MeterMode() const { return FMeterMode; }
    void SetMeterMode(bool value);
    bool SegmBorder() const { return FSegmBorder; }
    void SetSegmBorder(bool value);
    int32_t SegmGap() const { return FSegmGap; }
    void SetSegmGap(int32_t value);  // negative ignored
    int32_t SegmWidth() const { return FSegmWidth; }
    void SetSegmWidth(int32_t value);  // below 1 ignored
    TColor SegmColor() const { return FSegmColor; }
    void SetSegmColor(TColor value);
    TColor ColBack() const { return FColBack; }
    void SetColBack(TColor value);
    TColor ColBorder() const { return FColBorder; }
    void SetColBorder(TColor value);
    double Percent() const { return FPercent; }
    void SetPercent(double value);  // 0..100
    double PntrPercent() const { return FPntrPercent; }
    void SetPntrPercent(double value);  // 0..100
    int32_t Damping() const { return FDamping; }
    void SetDamping(int32_t value);  // 0..10
    TOrientation Orientation() const { return FOrientation; }
    void SetOrientation(TOrientation value);

    void Redraw();

    // State for tests.
    bool Painted() const { return FPainted; }
    double Shown() const { return shown_; }
    int32_t LastDrawn() const { return lastDrawn_; }
    int32_t TimerId() const { return FTimerId; }

protected:
    void Paint() override;
    void WndProc(TMessage& Message) override;
    void WMSize() override;

private:
    void DampTick();
    int32_t WholeSegments(int32_t span) const;  // segments that fit in span
    // The bar's own coordinates -> the control's pixels.
    QTransform BarTransform(const TRect& area) const;
    // The drawings of a lying bar in its own coordinates, `length` along it
    // and `across` thick.
    void DrawSegments(int32_t length, int32_t across);
    void DrawMeter(int32_t length, int32_t across);
    TRect BarArea() const;
    void ApplyValue(double x, bool always);  // limit Value, update Percent
    bool Reading() const { return InState(csReading); }
    void LookChanged();

    int32_t FTimerId = -1;
    double FValueMin = 0;
    double FValueMax = 10;
    double FValue = 0;
    double FPercent = 0;
    TColor FColBack = clBtnFace;
    TColor FColBorder = clGray;
    TColor FSegmColor = clNavy;
    int32_t FSegmWidth = 8;
    int32_t FSegmGap = 1;
    TOrientation FOrientation = orHorizontal;
    bool FSegmBorder = true;
    bool FMeterMode = false;
    double FPntrPercent = 0;
    int32_t FDamping = 0;
    bool FPainted = false;
    bool FSizing = false;
    int32_t lastDrawn_ = -1;
    double shown_ = 0;
};
