// Base unit of the component library (core, no GUI): module start-up and
// shut-down, the shared 55 ms timer service and the item-text helpers.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "core/Colors.h"

// ---- module start-up ---------------------------------------------------

class EOutOfResources : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs once per module before any form or component exists: fixes the
// module's number and date formats and starts the timer service's system
// timer. Throws EOutOfResources("no more timers") when no timer can be had.
// Further calls do nothing while the module is started.
void OrvaneStartup();

// Stops the system timer and frees the clients still registered. Calls of
// the timer service afterwards (components freed late) do nothing.
void OrvaneShutdown();

// ---- timer service -------------------------------------------------------

using TTimerProc = std::function<void(void* Sender)>;

struct TTimerClient {
    bool Busy = false;
    bool Active = false;
    int32_t Id = 0;
    uint16_t Reload = 0;
    uint16_t Countdown = 0;
    TTimerProc Proc;
    bool BlinkSync = false;
    bool Removed = false;  // taken out of the list while a pass still holds it
};

int32_t AddTimer(TTimerProc proc);
int32_t AddBlinkTimer(TTimerProc proc);
void SetTimerInterval(int32_t id, uint16_t milliseconds);
void StopTimer(int32_t id);
void RemoveTimer(int32_t id);
void TimerProc();  // one tick
void FreeTimers();

// Read-only views of the service's state.
bool BlinkPhase();
int TickCount();
int FindTimerClient(int32_t id);  // position in the list, -1 when none
const TTimerClient* TimerClientAt(int position);
int TimerClientCount();

// Milliseconds to ticks: round(ms / 55.5) half to even, at least 1.
uint16_t MillisecondsToTicks(uint16_t milliseconds);

// Tests: make the next record allocation fail (AddTimer returns -1).
void SetTimerAllocationFailureForTesting(bool fail);

// ---- item-text helpers -------------------------------------------------

std::string& TrimSpaces(std::string& S);
std::string ExtractItemText(std::string Item);
int32_t ExtractItemInt(std::string Item);
TColor ExtractItemColor(std::string Item);
double ExtractItemFloat(std::string Item);
