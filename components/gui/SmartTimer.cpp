/*
 * Turns a mode into a registration with the timer service: SetTimerMode releases any old timer
 * before adding a new one, and the callback runs Tick, which raises TimerEvent.
 */
#include "gui/SmartTimer.h"

#include "core/Orvane.h"

TSmartTimer::TSmartTimer(TComponent* AOwner) : TComponent(AOwner) {}

TSmartTimer::~TSmartTimer() {
    *alive_ = false;
    // The service ignores the call when it has already been shut down.
    if (FTimerId != -1) RemoveTimer(FTimerId);
}

void TSmartTimer::SetTime(uint16_t value) {
    if (value < 50) value = 50;
    if (value == FTime) return;
    FTime = value;
    if (FTimerId != -1 && FTimerMode == tmTicking) SetTimerInterval(FTimerId, FTime);
}

void TSmartTimer::SetTimerMode(TTimerMode value) {
    if (value == FTimerMode) return;
    FTimerMode = value;
    switch (value) {
        case tmStopped:
            if (FTimerId != -1) StopTimer(FTimerId);
            break;
        case tmTicking:
        case tmIterate:
            ReleaseTimer();
            FTimerId = AddTimer([this](void*) { Tick(); });
            SetTimerInterval(FTimerId, FTime);
            break;
        case tmBlinking:
            ReleaseTimer();
            FTimerId = AddBlinkTimer([this](void*) { Tick(); });
            break;
    }
}

void TSmartTimer::ReleaseTimer() {
    if (FTimerId == -1) return;
    StopTimer(FTimerId);
    RemoveTimer(FTimerId);
    FTimerId = -1;
}

void TSmartTimer::Tick() {
    if (FTimerMode == tmIterate) --FCycles;
    if (TimerEvent) {
        // This copy keeps the flag alive beyond the object, so the test after the call works even
        // when the handler freed the timer.
        std::shared_ptr<bool> alive = alive_;
        TTimerEvent event = TimerEvent;  // the handler may replace it
        event(this, BlinkPhase());
        if (!*alive) return;  // the handler freed the component
    }
    // Tested after the event, so a handler may raise FCycles to go on; from 3 it sees 2, 1 and 0,
    // then the timer stops.
    if (FTimerMode == tmIterate && FCycles <= 0) {
        FCycles = 0;
        StopTimer(FTimerId);
        FTimerMode = tmStopped;
    }
}
