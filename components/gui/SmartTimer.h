// Timer component: calls TimerEvent from the shared timer service at an
// interval, once in every half-period of the blink phase, or a counted number
// of times; each call hands over the common blink phase.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "gui/Classes.h"
#include "gui/OrvaneTypes.h"

using TTimerEvent = std::function<void(TObject* Sender, bool BlinkHigh)>;

class TSmartTimer : public TComponent {
public:
    explicit TSmartTimer(TComponent* AOwner);
    ~TSmartTimer() override;

    TTimerEvent TimerEvent;

    uint16_t Time() const { return FTime; }
    void SetTime(uint16_t value);  // below 50 becomes 50
    TTimerMode TimerMode() const { return FTimerMode; }
    void SetTimerMode(TTimerMode value);
    int32_t Cycles() const { return FCycles; }
    void SetCycles(int32_t value) { FCycles = value; }

    int32_t TimerId() const { return FTimerId; }  // FTimerId, -1 when none

private:
    void ReleaseTimer();
    void Tick();

    int32_t FTimerId = -1;
    uint16_t FTime = 50;
    int32_t FCycles = 1;
    TTimerMode FTimerMode = tmStopped;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // false once freed
};
