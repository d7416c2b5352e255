/*
 * Computes where the parameter block's fields lie for one firmware version. From 620 on the
 * offsets are fixed numbers; below that, LayoutFor walks a table of items in wire order and adds
 * up the sizes of those this version sends. Fields that get no offset keep the defaults of
 * ParamLayout.
 */
#include "ParamLayout.h"

namespace muxsim::detail {

namespace {

enum Field { kNone, kName, kValue, kFlashPresent, kEepromPresent, kEepromLength, kFlashLength };

// An item with sent false takes no room, so later ones move up. Field kNone marks bytes that count
// only towards the offsets.
struct Item {
    int size;
    bool sent;
    Field field;
};

}  // namespace

ParamLayout LayoutFor(int v) {
    ParamLayout l;
    if (v >= 620) {
        // The header as stored.
        l.length = 195;
        l.nameOff = 2;
        l.nameBytes = 14;
        l.valueOff = 17;
        l.flashPresentOff = 58;
        l.eepromPresentOff = 59;
        l.eepromLengthOff = 66;
        l.flashLengthOff = 70;
        return l;
    }
    // The order of the rows is the layout. For 520 the name is at 0, the value at 16, the flash
    // flag at 31, the EEPROM length at 36, and the block has 46 bytes; for 510 name and value stay
    // -1 and it has 18.
    const Item items[] = {
        {16, v > 510, kName},     {4, v > 510, kValue},
        {1, true, kNone},         {1, true, kNone},
        {1, v >= 560, kNone},     {1, v > 540, kNone},
        {6, v > 580, kNone},      {1, v > 510, kNone},
        {1, v > 510, kNone},      {2, v > 510, kNone},
        {1, true, kNone},         {1, true, kNone},
        {1, true, kNone},         {v >= 560 ? 3 : 2, true, kNone},
        {1, true, kFlashPresent}, {1, true, kEepromPresent},
        {3, true, kNone},         {2, true, kEepromLength},
        {4, true, kFlashLength},  {4, v > 510, kNone},
        {1, v >= 560, kNone},     {4, v >= 560, kNone},
        {4, v >= 560, kNone},     {1, v >= 560, kNone},
        {4, v >= 560, kNone},     {4, v >= 560, kNone},
        {1, v >= 600, kNone},     {4, v >= 600, kNone},
        {4, v >= 600, kNone},     {1, v >= 560, kNone},
        {4, v >= 560, kNone},     {4, v >= 560, kNone},
        {4, v >= 560, kNone},     {1, v > 570, kNone},
    };
    int off = 0;
    for (const Item& it : items) {
        if (!it.sent) continue;
        switch (it.field) {
            case kName: l.nameOff = off; break;
            case kValue: l.valueOff = off; break;
            case kFlashPresent: l.flashPresentOff = off; break;
            case kEepromPresent: l.eepromPresentOff = off; break;
            case kEepromLength: l.eepromLengthOff = off; break;
            case kFlashLength: l.flashLengthOff = off; break;
            case kNone: break;
        }
        off += it.size;
    }
    l.length = static_cast<std::size_t>(off);
    return l;
}

}  // namespace muxsim::detail
