/*
 * Draws a lamp with a caption beside it, which can also act as a button or as a member of a radio
 * group. Paint works out the geometry and keeps it in fields; DrawLed and DrawCaption later redraw
 * just their own part from it, so they do nothing until FPainted is set. FDown is the checked
 * state, while their On argument is only what is shown, so blinking and flashing leave FDown
 * alone. Radio buttons release one another through CM_BUTTONPRESSED messages sent to the parent's
 * children.
 */
#include "gui/LedCheck.h"

#include <algorithm>
#include <cstdlib>

#include "core/Orvane.h"

namespace {

// Lamp colour of a disabled control, the same whether it is checked or not.
constexpr TColor kDisabledFace = 0x969696;

}  // namespace

TLedCheck::TLedCheck(TComponent* AOwner) : TRahmen(AOwner) {
    resize(113, 17);
    FBevWidth = 0;
    FBordWidth = 0;
    FBevelIn = bvNone;
    FBevelOut = bvNone;
    FColBtnBord = clBtnFace;
    FBtnLook = false;
    // Both callbacks capture this, so the destructor has to remove both timers.
    FBlinkTimerId = AddBlinkTimer([this](void*) { BlinkTick(); });
    FFlashTimerId = AddTimer([this](void*) { FlashTick(); });
}

TLedCheck::~TLedCheck() {
    // Calls after the service's shut-down are ignored there.
    RemoveTimer(FBlinkTimerId);
    RemoveTimer(FFlashTimerId);
}

// ---- properties ------------------------------------------------------------------

void TLedCheck::SetCheckMode(TCheckMode value) {
    if (value == FCheckMode) return;
    FCheckMode = value;
    SetBtnMode(value == lcNone ? 0 : value == lcButton ? 1 : 2);
    if (FPainted) Invalidate();
}

// Setters that return early on an equal value. Changes that affect the layout or the ring
// invalidate the whole control, since Paint must recompute it; plain colour changes redraw only
// the lamp or the caption.
#define LED_SETTER(Type, Name, Action)      \
    void TLedCheck::Set##Name(Type value) { \
        if (value == F##Name) return;       \
        F##Name = value;                    \
        Action;                             \
    }
LED_SETTER(TLedShape, LedShape, Invalidate())
LED_SETTER(TBevelCut, LedBevel, Invalidate())
LED_SETTER(TColor, LedCol, DrawLed(FDown))
LED_SETTER(bool, LedBlink, DrawLed(FDown))
LED_SETTER(const std::string&, Caption, Invalidate())
LED_SETTER(const std::string&, Caption1, Invalidate())
LED_SETTER(TColor, CaptionCol, DrawCaption(FDown))
LED_SETTER(TColor, CaptionCol1, DrawCaption(FDown))
LED_SETTER(TColor, CaptFrmCol, DrawCaption(FDown))
LED_SETTER(TOrientType, CaptPos, Invalidate())
#undef LED_SETTER

void TLedCheck::SetLedFlash(bool value) {
    FLedFlash = value;
    if (value) SetTimerInterval(FFlashTimerId, static_cast<uint16_t>(FLedFlashTime & 0xFFFF));
    DrawLed(value);
}

void TLedCheck::SetLedFlashTime(int32_t value) {
    if (value == FLedFlashTime) return;
    // At least 100. The new time reaches the timer with the next SetLedFlash(true).
    FLedFlashTime = std::max(value, 100);
}

void TLedCheck::SetLedSize(int32_t value) {
    if (value == FLedSize) return;
    // The size is the lamp's radius in pixels, so 6 to 30 means a lamp 12 to 60 pixels wide.
    FLedSize = std::clamp(value, 6, 30);
    Invalidate();
}

void TLedCheck::SetCaptFrame(bool value) {
    if (value == FCaptFrame) return;
    FCaptFrame = value;
    // The permanent frame and the one shown only while checked exclude each other; SetCaptAutoFrm
    // does the same the other way round.
    if (value) FCaptAutoFrm = false;
    Invalidate();
}

void TLedCheck::SetCaptAutoFrm(bool value) {
    if (value == FCaptAutoFrm) return;
    FCaptAutoFrm = value;
    if (value) FCaptFrame = false;
    Invalidate();
}

void TLedCheck::SetChecked(bool value) {
    if (value == FDown) return;
    FDown = value;
    DrawLed(value);
    DrawCaption(value);
    // DrawLed notifies the group only once the control has been painted; this call covers a change
    // made before that.
    NotifyGroup();
}

void TLedCheck::SetGroupIndex(int32_t value) {
    if (value == FGroupIndex) return;
    // Negative values become 0, which means no group.
    FGroupIndex = std::max(value, 0);
}

// ---- painting ------------------------------------------------------------------------

void TLedCheck::Paint() {
    // Starts again from the full size, because the circle branch below reduces the radius by the
    // ring.
    FLedRadius = FLedSize;
    TRahmen::Paint();
    FPainted = true;
    TCanvas& c = Canvas();
    c.Font.Assign(Font());

    FCaptRect = TRect{FRect.Left + 2, FRect.Top + 2, FRect.Right - 2, FRect.Bottom - 2};
    // Text height plus a fifth, plus one: a font height of -11 gives 11 * 12 / 10 + 1 = 14, or 16
    // with a frame.
    int32_t h = std::abs(Font().Height()) * 12 / 10 + 1;
    if (FCaptFrame || FCaptAutoFrm) h += 2;
    const int32_t r = FLedSize;
    int32_t x = 0, y = 0;
    switch (FCaptPos) {
        case orTop:
            x = Width() / 2;
            y = FRect.Bottom - r - 2;
            FCaptRect.Bottom = y - r - 2;
            // Bottom is set first, as the height is measured up from it. With FRect from 0 to 40
            // and r = 6, y is 32, Bottom 24 and Top 10 for h = 14; min keeps a higher text from
            // passing the upper margin.
            FCaptRect.Top = FCaptRect.Bottom - std::min(h, FCaptRect.Bottom - FCaptRect.Top);
            break;
        case orBottom:
            x = Width() / 2;
            y = FRect.Top + r + 2;
            FCaptRect.Top = y + r + 2;
            FCaptRect.Bottom = FCaptRect.Top + std::min(h, FCaptRect.Bottom - FCaptRect.Top);
            break;
        case orLeft:
        case orRight:
            y = Height() / 2;
            if (FCaptPos == orLeft) {
                x = FRect.Right - r - 2;
                FCaptRect.Right = x - r - 2;
            } else {
                // Two pixels of margin on each side of the lamp: with FRect.Left = 0 and r = 6 the
                // centre is at 8 and the caption starts at 16.
                x = FRect.Left + r + 2;
                FCaptRect.Left = x + r + 2;
            }
            // A caption that fits is centred on the lamp's middle; otherwise it keeps the full
            // height inside the margins.
            if (h < FCaptRect.Bottom - FCaptRect.Top) {
                FCaptRect.Top = y - h / 2;
                FCaptRect.Bottom = y + h / 2;
            }
            break;
    }
    FLedX = x;
    FLedY = y;
    FLedRect = TRect{x - r, y - r, x + r, y + r};

    TColor upperLeft = FColBgnd, lowerRight = FColBgnd;  // bvNone, and bvSpace: no ring
    if (FLedBevel == bvLowered) {
        upperLeft = clBtnShadow;
        lowerRight = clBtnHighlight;
    } else if (FLedBevel == bvRaised) {
        upperLeft = clBtnHighlight;
        lowerRight = clBtnShadow;
    }
    // Ring width, growing with the lamp from 1 at size 6 to 4 at size 18 and 6 at size 30.
    const int32_t b = FLedSize / 9 + FLedSize / 15 + 1;

    c.Pen.Style = psSolid;
    c.Pen.Width = 1;
    c.Pen.Mode = pmCopy;
    c.Pen.Color = clBtnFace;
    c.Brush.Style = bsSolid;
    c.Brush.Color = clBtnFace;
    if (FLedShape == ledCircle) {
        c.Ellipse(TRect{x - r, y - r, x + r, y + r});
        const int32_t rr = r - 1;
        c.Brush.Style = bsClear;
        c.Pen.Width = b;
        c.Pen.Color = upperLeft;
        // Arc runs counterclockwise from the upper right corner to the lower left one, so this
        // half covers the top and left. The second call swaps the end points and covers the rest.
        c.Arc(x - rr, y - rr, x + rr, y + rr, x + rr, y - rr, x - rr, y + rr);
        c.Pen.Color = lowerRight;
        c.Arc(x - rr, y - rr, x + rr, y + rr, x - rr, y + rr, x + rr, y - rr);
        c.Brush.Style = bsSolid;
        // The lamp itself fits inside the ring: size 18 gives 17 - 4 = 13.
        FLedRadius = rr - b;
    } else {
        c.Frame3D(FLedRect, clBtnFace, clBtnFace, 1);
        // Frame3D shrinks FLedRect each time, and what remains is the area DrawLed fills. At b = 6
        // the bevel takes 4 pixels and a plain inner ring 2; below 3 there is no inner ring.
        c.Frame3D(FLedRect, upperLeft, lowerRight, b - b / 3);
        if (b / 3 > 0) c.Frame3D(FLedRect, clBtnFace, clBtnFace, b / 3);
    }
    c.Pen.Width = 1;
    DrawLed(FDown);
    DrawCaption(FDown);
    // Comes last, so that whatever a handler draws lies on top of lamp and caption.
    if (OnRepaint) OnRepaint(this);
}

// On may differ from FDown, as in the dark phase of a blink.
void TLedCheck::DrawLed(bool On) {
    if (!FPainted) return;
    TCanvas& c = Canvas();
    c.Pen.Style = psSolid;
    c.Pen.Width = 1;
    c.Pen.Mode = pmCopy;
    c.Pen.Color = clBlack;
    c.Brush.Style = bsSolid;
    if (!Enabled())
        c.Brush.Color = kDisabledFace;
    else if (On)
        c.Brush.Color = FLedCol;
    else
        c.Brush.Color = static_cast<TColor>(static_cast<uint32_t>(FLedCol) & 0xFF606060u);
    if (FLedShape == ledCircle)
        c.Ellipse(TRect{FLedX - FLedRadius, FLedY - FLedRadius, FLedX + FLedRadius, FLedY + FLedRadius});
    else
        c.Rectangle(FLedRect);
    NotifyGroup();
}

void TLedCheck::DrawCaption(bool On) {
    if (!FPainted) return;
    TCanvas& c = Canvas();
    // The second caption replaces the first only while on, and only if it has a text.
    bool second = On && !FCaption1.empty();
    const std::string& text = second ? FCaption1 : FCaption;
    TColor color = second ? FCaptionCol1 : FCaptionCol;
    if (!Enabled()) color = clGray;
    c.Brush.Style = bsSolid;
    c.Brush.Color = FColBgnd;
    c.Pen.Style = psSolid;
    c.Pen.Width = 1;
    c.Pen.Mode = pmCopy;
    // Without a frame the outline takes the background colour, which wipes out a frame drawn
    // earlier.
    c.Pen.Color = (FCaptFrame || (FCaptAutoFrm && FDown)) ? FCaptFrmCol : FColBgnd;
    c.Rectangle(FCaptRect);
    // One pixel inside the outline, so that the text and its background leave the frame intact.
    TRect box{FCaptRect.Left + 1, FCaptRect.Top + 1, FCaptRect.Right - 1, FCaptRect.Bottom - 1};
    int32_t w = c.TextWidth(text);
    int32_t x;
    switch (FCaptPos) {
        case orTop:
        case orBottom: x = box.Left + box.Width() / 2 - w / 2; break;
        case orRight: x = box.Left + 1; break;
        // Caption left of the lamp: the text is aligned right, towards the lamp. With box.Right =
        // 80 and a width of 30 it starts at 49.
        default: x = box.Right - w - 1; break;
    }
    c.Font.SetColor(color);
    c.TextRect(box, x, box.Top - 2, text);
}

// ---- radio groups -----------------------------------------------------------------------

void TLedCheck::NotifyGroup() {
    if (FCheckMode != lcRadioBtn || !FDown || FGroupIndex == 0 || !parentWidget()) return;
    // A copy, so the loop keeps its own list if a handler adds children to the parent.
    const QObjectList children = parentWidget()->children();
    for (QObject* child : children) {
        auto* control = dynamic_cast<TCustomControl*>(child);
        if (!control) continue;
        // The sender travels as a TObject pointer, and CMButtonPressed must cast back to exactly
        // that type before its dynamic_cast. A nonzero result ends the round.
        intptr_t result = control->Perform(CM_BUTTONPRESSED, static_cast<uintptr_t>(FGroupIndex),
                                           reinterpret_cast<intptr_t>(static_cast<TObject*>(this)));
        if (result != 0) break;
    }
}

void TLedCheck::CMButtonPressed(TMessage& Message) {
    auto* sender = dynamic_cast<TLedCheck*>(reinterpret_cast<TObject*>(Message.LParam));
    // The sender gets its own message too and must not release itself. Other groups, other kinds
    // of sender and senders that are not checked are ignored.
    if (FCheckMode == lcRadioBtn && static_cast<uintptr_t>(FGroupIndex) == Message.WParam && sender && sender != this &&
        sender->Checked())
        SetChecked(false);
}

void TLedCheck::WndProc(TMessage& Message) {
    if (Message.Msg == CM_BUTTONPRESSED)
        CMButtonPressed(Message);
    else
        TRahmen::WndProc(Message);
}

// ---- mouse, timers, messages -------------------------------------------------------------

bool TLedCheck::IgnoresPress() const {
    return FCheckMode == lcRadioBtn && FDown && FGroupIndex != 0 && parentWidget() != nullptr;
}

void TLedCheck::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (IgnoresPress()) return;
    if (FCheckMode != lcNone) DrawState(!FDown);
    TRahmen::MouseDown(Button, Shift, X, Y);
    NotifyGroup();
}

void TLedCheck::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    TRahmen::MouseUp(Button, Shift, X, Y);
    // Drawn after the base class has handled the release, so that FDown is its current value.
    if (FCheckMode != lcNone) DrawState(FDown);
}

void TLedCheck::BlinkTick() {
    // Only a checked lamp blinks, and an unchecked one stays dark.
    if (FPainted && FDown && FLedBlink) DrawLed(BlinkPhase());
}

void TLedCheck::FlashTick() {
    // Ends the flash that SetLedFlash started by drawing the lamp dark; FLedFlash itself stays
    // set.
    if (FPainted && FLedFlash) DrawLed(false);
}

void TLedCheck::CMEnabledChanged() {
    // Lamp and caption both choose their colours by Enabled(), so both are redrawn.
    TRahmen::CMEnabledChanged();
    DrawLed(FDown);
    DrawCaption(FDown);
}

void TLedCheck::WMSize() {
    // Smallest side that holds the lamp and its bevels: size 6 needs 14, or 18 with two bevels of
    // width 1. A side that is already large enough is not set again, so a further size message
    // ends here.
    int32_t m = 2 * FLedSize + 2;
    if (FBevelIn != bvNone) m += 2 * FBevWidth;
    if (FBevelOut != bvNone) m += 2 * FBevWidth;
    if (Width() < m) SetWidth(m);
    if (Height() < m) SetHeight(m);
}
