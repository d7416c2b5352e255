// What a step reports when its link broke, the same way for every step.
#include "Wire.h"

#include <utility>

namespace wire {

void LinkOutcome(TExchange Outcome, TResultCode StepCode, std::string StepText, TResultCode& Code, std::string& Msg) {
    if (Outcome == TExchange::exPortFailed) {
        Code = rcNoMultiplexer;
        Msg = PortFailedText;
    } else {
        Code = StepCode;
        Msg = std::move(StepText);
    }
}

}  // namespace wire
