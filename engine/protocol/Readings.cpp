#include "Readings.h"

namespace readings {

namespace {
// Nearest integer of x / 2, a half to the even neighbour.
int32_t HalfEven(int32_t x) {
    int32_t q = x >= 0 ? x / 2 : -((-x + 1) / 2);  // floor
    if (x - 2 * q == 1 && (q % 2) != 0) ++q;
    return q;
}
}  // namespace

int32_t AccuPercent(int32_t Raw) {
    // (raw - 360) / 40 * 100 = (raw - 360) * 5 / 2, rounded exactly.
    const int32_t percent = HalfEven((Raw - 360) * 5);
    return percent < 0 ? 0 : (percent > 100 ? 100 : percent);
}

std::string VoltageText(int32_t Voltage) {
    const int32_t whole = Voltage / 100, cents = Voltage % 100;
    std::string text = std::to_string(whole);
    if (cents != 0) {
        text += '.';
        text += static_cast<char>('0' + cents / 10);
        if (cents % 10 != 0) text += static_cast<char>('0' + cents % 10);
    }
    return text;
}

TDeviceState DeviceStateOf(uint8_t Reply) {
    switch (Reply) {
        case 0:
        case 4: return {"not empty", rcNotEmpty};
        case 1: return {"power down", rcPowerDown};
        case 2: return {"wrong ID", rcWrongSignature};
        case 3: return {"protected", rcProtected};
        default: return {"unknown", rcUnknown};
    }
}

}  // namespace readings
