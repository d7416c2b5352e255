#include "msgloop/MsgLoop.h"

#include <glib.h>


#include "rtl/Rtl.h"

namespace msgloop {

namespace {

bool g_failTimers = false;

gboolean OnWakeUp(gpointer) { return G_SOURCE_REMOVE; }

gboolean OnThreadTimer(gpointer data) {
    // Copy first: the callback may kill its own timer, which frees `data`.
    TimerCallback callback = *static_cast<TimerCallback*>(data);
    callback();
    return G_SOURCE_CONTINUE;
}

void FreeCallback(gpointer data) { delete static_cast<TimerCallback*>(data); }

}  // namespace

void ProcessMessages() {
    GMainContext* context = g_main_context_default();
    // Bounded: a source that is always ready must not hold the caller forever.
    for (int i = 0; i < 1000 && g_main_context_iteration(context, FALSE); ++i) {
    }
}

void BlockForEvents(uint32_t ms) {
    GMainContext* context = g_main_context_default();
    GSource* wake = g_timeout_source_new(ms);
    g_source_set_callback(wake, OnWakeUp, nullptr, nullptr);
    g_source_attach(wake, context);
    g_main_context_iteration(context, TRUE);
    g_source_destroy(wake);
    g_source_unref(wake);
}

void WaitDispatching(uint32_t ms) {
    const uint32_t start = rtl::GetTickCount();
    ProcessMessages();
    for (;;) {
        // Unsigned: right across the wrap. Strictly beyond `ms` whole ticks,
        // since the first tick may have been nearly over at the start.
        uint32_t elapsed = rtl::GetTickCount() - start;
        if (elapsed > ms) break;
        BlockForEvents(ms + 1 - elapsed);
        ProcessMessages();
    }
}

unsigned SetThreadTimer(unsigned periodMs, TimerCallback callback) {
    if (g_failTimers || !callback) return 0;
    auto* data = new TimerCallback(std::move(callback));
    return g_timeout_add_full(G_PRIORITY_DEFAULT, periodMs, OnThreadTimer, data, FreeCallback);
}

void KillThreadTimer(unsigned id) {
    if (id != 0) g_source_remove(id);
}

void SetTimerFailureForTesting(bool fail) { g_failTimers = fail; }

}  // namespace msgloop
