// Enumerations shared by the component library's controls.
#pragma once

#include <cstdint>

// Gives controls and timers shared names for looks and modes; the enums are unscoped, so each
// enumerator must be unique across them.
enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };
enum TCheckMode { lcNone, lcButton, lcCheckBox, lcRadioBtn };
enum TLedShape { ledCircle, ledRectangle };
enum TOrientType { orTop, orBottom, orLeft, orRight };
enum TOrientation { orVertical, orHorizontal };
enum TTextStyle { ttCenter, ttLeft, ttRight };
enum TTimerMode { tmStopped, tmTicking, tmBlinking, tmIterate };
