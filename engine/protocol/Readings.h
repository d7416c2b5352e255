// What the channel queries make of a programmer's reply, as pure functions:
// the accumulator's charge, the target voltage's text and the device state.
#pragma once

#include <cstdint>
#include <string>

#include "chanlink.h"

namespace readings {

// Charge 0 to 100 % of a raw accumulator reading: (Raw - 360) / 40 * 100 to
// the nearest integer, a half to the even neighbour; 360 is empty, 400 full.
int32_t AccuPercent(int32_t Raw);

// Volts of a reading in units of 10 mV, in the shortest form with '.' whatever
// the locale: 500 "5", 450 "4.5", 503 "5.03".
std::string VoltageText(int32_t Voltage);

struct TDeviceState {
    const char* Text;
    TResultCode Code;
};
// The target device's state as the reply to 'b' gives it.
TDeviceState DeviceStateOf(uint8_t Reply);

}  // namespace readings
