// Text spinner: one item of a list of texts in a sunken text box, with two
// arrow buttons at the right edge (up: next item, down: previous) that can
// repeat while held. Items may carry an integer/colour and a real field.
#pragma once

#include <string>

#include "gui/Rahmen.h"

class TTextSpin : public TRahmen {
public:
    explicit TTextSpin(TComponent* AOwner);
    ~TTextSpin() override;

    TNotifyEvent onChanging;  // after each step made by an arrow
    TNotifyEvent onChanged;  // at the release, when the press made a step

    TColor ColTxtBack() const { return FColTxtBack; }
    void SetColTxtBack(TColor value);
    TColor ColDisabled() const { return FColDisabled; }
    void SetColDisabled(TColor value);
    TStringList& PosText() { return FPosText; }
    void SetPosText(const TStringList& value);
    int32_t Position() const { return FPosition; }
    void SetPosition(int32_t value);
    int32_t PosInteger() const;
    void SetPosInteger(int32_t value);
    TColor PosColor() const;
    void SetPosColor(TColor value);
    std::string PosString() const;
    void SetPosString(const std::string& value);
    double PosFloat() const;
    void SetPosFloat(double value);
    bool Limiter() const { return FLimiter; }
    void SetLimiter(bool value) { FLimiter = value; }
    int32_t LimitUp() const { return FLimitUp; }
    void SetLimitUp(int32_t value);
    int32_t LimitDown() const { return FLimitDown; }
    void SetLimitDown(int32_t value);
    bool SolidArrow() const { return FSolidArrow; }
    void SetSolidArrow(bool value);
    TTextStyle TextAdjust() const { return FTextAdjust; }
    void SetTextAdjust(TTextStyle value);
    int32_t RepSpeed() const { return FRepSpeed; }
    void SetRepSpeed(int32_t value) { FRepSpeed = value; }

    bool Step(bool Up);
    void ClampPosition();
    void DrawText();
    void StyleChanged(TObject* Sender);

    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;

    // Layout that Paint leaves (tests).
    const TRect& UpRect() const { return FUpRect; }
    const TRect& DownRect() const { return FDownRect; }
    const TRect& TextRect() const { return FTextRect; }
    int32_t TextTop() const { return FTextTop; }
    bool Painted() const { return FPainted; }
    bool UpPressed() const { return FUpPressed; }
    bool DownPressed() const { return FDownPressed; }
    int32_t TimerId() const { return FTimerId; }

protected:
    void Paint() override;
    void CMEnabledChanged() override;
    void CMFontChanged() override;

private:
    void RepeatTick();
    void DrawArrowLook(const TRect& box, bool pressed);
    int32_t ApplyPositionRule(int32_t value) const;
    int32_t WidestItem();  // at the canvas font
    int32_t Count() const { return FPosText.Count(); }
    bool HasItem() const { return FPosition >= 0 && FPosition < Count(); }
    bool Reading() const { return InState(csLoading | csReading); }

    TStringList FPosText;
    int32_t FTimerId = -1;
    int32_t FRepSpeed = 0;
    TRect FUpRect;
    TRect FDownRect;
    bool FUpPressed = false;
    bool FDownPressed = false;
    TRect FTextRect;
    bool FPainted = false;
    int32_t FPosition = 0;
    bool FLimiter = false;
    int32_t FLimitUp = 1000;
    int32_t FLimitDown = -1;
    bool FSolidArrow = false;
    TTextStyle FTextAdjust = ttCenter;
    int32_t FTextTop = 0;
    bool FStepped = false;
    TColor FColTxtBack = clBlack;
    TColor FColDisabled = clGray;
};
