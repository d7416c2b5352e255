// Where a programmer finds the fields it needs in the parameter block that
// follows 'U'. The block's layout depends on the firmware version: from 620 on
// it is the project header as stored, below it a block built item by item.
#pragma once

#include <cstddef>

namespace muxsim::detail {

struct ParamLayout {
    std::size_t length = 0;  // bytes between 'U' and its sum
    int nameOff = -1;  // length byte, then the name bytes; -1: not carried
    int nameBytes = 15;  // the stored header holds 14 characters
    int valueOff = -1;  // 32-bit project value; -1: not carried
    int flashPresentOff = 0;
    int eepromPresentOff = 0;
    int eepromLengthOff = 0;  // 16 bits
    int flashLengthOff = 0;  // 32 bits
};

// `version` is the firmware version times 100 (520 for "5.2").
ParamLayout LayoutFor(int version);

}  // namespace muxsim::detail
