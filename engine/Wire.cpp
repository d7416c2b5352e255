// What a step reports when its link broke, the same way for every step.
#include "Wire.h"

#include <utility>

namespace wire {

void LinkOutcome(bool PortFailed, TResultCode StepCode, std::string StepText, TResultCode& Code, std::string& Msg) {
    if (PortFailed) {
        Code = rcNoMultiplexer;
        Msg = PortFailedText;
    } else {
        Code = StepCode;
        Msg = std::move(StepText);
    }
}

}  // namespace wire
