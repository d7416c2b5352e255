// Framed base control: an optional one-pixel frame, an outer bevel, a border
// band and an inner bevel around a filled working rectangle, each side of
// which may be left open; a button behaviour for descendants.
#pragma once

#include "gui/Controls.h"
#include "gui/OrvaneTypes.h"

class TRahmen : public TCustomControl {
public:
    explicit TRahmen(TComponent* AOwner);
    ~TRahmen() override;

    TNotifyEvent onClick;
    TNotifyEvent OnRepaint;
    TNotifyEvent OnDown;
    TNotifyEvent OnUp;

    TBevelCut BevelIn() const { return FBevelIn; }
    void SetBevelIn(TBevelCut value);
    TBevelCut BevelOut() const { return FBevelOut; }
    void SetBevelOut(TBevelCut value);
    int32_t BevWidth() const { return FBevWidth; }
    void SetBevWidth(int32_t value);  // clamped to 0..5
    int32_t BordWidth() const { return FBordWidth; }
    void SetBordWidth(int32_t value);  // clamped to 0..5
    bool BordRight() const { return FBordRight; }
    void SetBordRight(bool value);
    bool BordLeft() const { return FBordLeft; }
    void SetBordLeft(bool value);
    bool BordTop() const { return FBordTop; }
    void SetBordTop(bool value);
    bool BordBottom() const { return FBordBottom; }
    void SetBordBottom(bool value);
    TColor ColBgnd() const { return FColBgnd; }
    void SetColBgnd(TColor value);

    // Declared here, published by descendants.
    bool Framed() const { return FFramed; }
    void SetFramed(bool value);
    TColor ColBtnBord() const { return FColBtnBord; }
    void SetColBtnBord(TColor value);
    bool FontAutom() const { return FFontAutom; }
    void SetFontAutom(bool value);

    // State for descendants and tests.
    uint8_t BtnMode() const { return FBtnMode; }
    bool BtnLook() const { return FBtnLook; }
    bool Down() const { return FDown; }
    const TRect& WorkRect() const { return FRect; }  // FRect

    void SetBtnMode(uint8_t mode);
    void SetDown(bool value);
    void SetBtnLook(bool value) { FBtnLook = value; }

    // The button behaviour; public so that a program or a test can drive it.
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;

protected:
    void Paint() override;
    void DrawPressed(bool down);
    void ExtendOpenSides(int32_t w);
    void DrawBevel(int32_t w, TColor c1, TColor c2);

    bool FFramed = false;
    bool FFontAutom = true;
    TColor FColBtnBord = clBlack;
    TColor FColBgnd = clBtnFace;
    uint8_t FBtnMode = 0;
    bool FBtnLook = true;
    TBevelCut FBevelIn = bvNone;
    TBevelCut FBevelOut = bvRaised;
    int32_t FBevWidth = 2;
    int32_t FBordWidth = 2;
    TRect FRect;
    bool FBordRight = true;
    bool FBordLeft = true;
    bool FBordTop = true;
    bool FBordBottom = true;
    bool FDown = false;

private:
    bool FrameCondition() const { return (FBtnMode != 0 && FBtnLook) || FFramed; }
    void Fire(const TNotifyEvent& event) {
        if (event) event(this);
    }
};
