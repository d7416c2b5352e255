/*
 * Sets the library's date and decimal formats and drives the timer service from one 55 ms thread
 * timer, which shutdown stops before freeing the service.
 */
#include "core/Orvane.h"
#include "msgloop/MsgLoop.h"
#include "rtl/Rtl.h"

namespace orvane_detail {
void CreateTimerService();
}

namespace {

unsigned SystemTimerId = 0;
bool SystemTimerActive = false;
bool Started = false;

}  // namespace

void OrvaneStartup() {
    if (Started) return;
    rtl::ShortDateFormat = "dd.mm.yy";
    rtl::DecimalSeparator = '.';
    orvane_detail::CreateTimerService();
    SystemTimerId = msgloop::SetThreadTimer(55, [] { TimerProc(); });
    SystemTimerActive = SystemTimerId != 0;
    if (!SystemTimerActive) {
        // Frees the service created above; Started stays false, so a later call can try again.
        FreeTimers();
        throw EOutOfResources("no more timers");
    }
    Started = true;
}

void OrvaneShutdown() {
    if (SystemTimerActive) {
        msgloop::KillThreadTimer(SystemTimerId);
        SystemTimerActive = false;
        SystemTimerId = 0;
    }
    FreeTimers();
    Started = false;
}
