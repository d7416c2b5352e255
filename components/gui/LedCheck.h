// LED button: one round or rectangular LED with a one-line caption beside,
// above or below it; an indicator, push button, check box or radio button.
// The LED blinks in the common blink phase and can flash.
#pragma once

#include <string>

#include "gui/Rahmen.h"

// Adds an LED and a caption to the framed base control and lets mouse presses, timers and messages
// act on them. Both parts are drawn as a pair: DrawState passes one On value to DrawLed and then
// to DrawCaption. Frame, bevels and background stay with TRahmen, whose Paint and mouse methods
// are overridden here. Blinking and flashing are separate settings, each with its own tick method
// and timer id.
class TLedCheck : public TRahmen {
public:
    explicit TLedCheck(TComponent* AOwner);
    ~TLedCheck() override;

    TCheckMode CheckMode() const { return FCheckMode; }
    void SetCheckMode(TCheckMode value);
    TLedShape LedShape() const { return FLedShape; }
    void SetLedShape(TLedShape value);
    TBevelCut LedBevel() const { return FLedBevel; }
    void SetLedBevel(TBevelCut value);
    TColor LedCol() const { return FLedCol; }
    void SetLedCol(TColor value);
    bool LedBlink() const { return FLedBlink; }
    void SetLedBlink(bool value);
    bool LedFlash() const { return FLedFlash; }
    void SetLedFlash(bool value);
    int32_t LedFlashTime() const { return FLedFlashTime; }
    void SetLedFlashTime(int32_t value);  // at least 100
    int32_t LedSize() const { return FLedSize; }
    void SetLedSize(int32_t value);  // 6..30
    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& value);
    const std::string& Caption1() const { return FCaption1; }
    void SetCaption1(const std::string& value);
    TColor CaptionCol() const { return FCaptionCol; }
    void SetCaptionCol(TColor value);
    TColor CaptionCol1() const { return FCaptionCol1; }
    void SetCaptionCol1(TColor value);
    TColor CaptFrmCol() const { return FCaptFrmCol; }
    void SetCaptFrmCol(TColor value);
    bool CaptFrame() const { return FCaptFrame; }
    void SetCaptFrame(bool value);
    bool CaptAutoFrm() const { return FCaptAutoFrm; }
    void SetCaptAutoFrm(bool value);
    // The state is the FDown inherited from TRahmen, which SetDown and DrawPressed there also
    // write, so there is no second flag to keep in step.
    bool Checked() const { return FDown; }
    void SetChecked(bool value);
    TOrientType CaptPos() const { return FCaptPos; }
    void SetCaptPos(TOrientType value);
    int32_t GroupIndex() const { return FGroupIndex; }
    void SetGroupIndex(int32_t value);  // negative stored as 0

    void DrawLed(bool On);
    void DrawCaption(bool On);
    void NotifyGroup();

    // These replace the TRahmen versions, so the FBtnMode handling and the OnDown, OnUp and
    // onClick calls there run only when an override calls the base method.
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;

    // Layout that Paint leaves (tests).
    bool Painted() const { return FPainted; }
    const TRect& LedRect() const { return FLedRect; }
    const TRect& CaptRect() const { return FCaptRect; }
    int32_t LedX() const { return FLedX; }
    int32_t LedY() const { return FLedY; }
    int32_t LedRadius() const { return FLedRadius; }
    int32_t BlinkTimerId() const { return FBlinkTimerId; }
    int32_t FlashTimerId() const { return FFlashTimerId; }

protected:
    void Paint() override;
    void WndProc(TMessage& Message) override;
    void CMEnabledChanged() override;
    void WMSize() override;

private:
    void CMButtonPressed(TMessage& Message);
    void BlinkTick();
    void FlashTick();
    void DrawState(bool On) {
        DrawLed(On);
        DrawCaption(On);
    }
    bool IgnoresPress() const;

    // Starts at -1, the same mark that TSmartTimer uses for having no timer.
    int32_t FBlinkTimerId = -1;
    int32_t FFlashTimerId = -1;
    bool FLedBlink = false;
    TLedShape FLedShape = ledCircle;
    TColor FLedCol = clRed;
    // Initial values bypass the setters, so they must meet the limits by themselves: 8 lies within
    // 6..30, and the flash time of 300 is above its minimum of 100.
    int32_t FLedSize = 8;
    // Separate from FBevelOut and FBevelIn of TRahmen, which shape the edge of the whole control.
    TBevelCut FLedBevel = bvRaised;
    bool FCaptFrame = false;
    bool FCaptAutoFrm = false;
    TColor FCaptionCol = clBlack;
    TColor FCaptFrmCol = clBlack;
    TColor FCaptionCol1 = clBlack;
    std::string FCaption;
    std::string FCaption1;
    int32_t FGroupIndex = 0;
    TOrientType FCaptPos = orRight;
    TCheckMode FCheckMode = lcNone;
    int32_t FLedFlashTime = 300;
    bool FLedFlash = false;
    // False after construction, while the layout fields below still hold their initial values.
    bool FPainted = false;
    TRect FLedRect;
    int32_t FLedX = 0;
    int32_t FLedY = 0;
    int32_t FLedRadius = 0;
    TRect FCaptRect;
};
