// The one addition of the library's fast-tick build for tests: a host that
// loads it can run the engine's tick faster (rtl::SetTickRateForTesting), as
// a test linked with the engine does directly. The library that ships has no
// such entry.
#include <cstdint>

#include "rtl/Rtl.h"

extern "C" __attribute__((visibility("default"))) void ChanlinkSetTickRateForTesting(uint32_t rate) {
    rtl::SetTickRateForTesting(rate);
}
