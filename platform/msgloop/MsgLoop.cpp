#include "msgloop/MsgLoop.h"

#include <glib.h>
#include <glib-unix.h>
#include <poll.h>

#include <cerrno>

#include "rtl/Rtl.h"

namespace msgloop {

namespace {

bool g_failTimers = false;

gboolean OnWakeUp(gpointer) { return G_SOURCE_REMOVE; }

gboolean SetFlag(gpointer flag) {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
}

gboolean OnReadable(gint, GIOCondition, gpointer flag) { return SetFlag(flag); }

gboolean OnThreadTimer(gpointer data) {
    // Copy first: the callback may kill its own timer, which frees `data`.
    TimerCallback callback = *static_cast<TimerCallback*>(data);
    callback();
    return G_SOURCE_CONTINUE;
}

void FreeCallback(gpointer data) { delete static_cast<TimerCallback*>(data); }

// Ownership of the default main context for the length of one wait. Iterating
// a context that another thread runs would block until that thread lets it
// go (its loop quits); such a caller waits without dispatching instead.
class Owner {
public:
    Owner() : context_(g_main_context_default()), owned_(g_main_context_acquire(context_) != FALSE) {}
    ~Owner() {
        if (owned_) g_main_context_release(context_);
    }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;
    bool Owned() const { return owned_; }
    GMainContext* Context() const { return context_; }

private:
    GMainContext* context_;
    bool owned_;
};

// poll() for `fd` for at most `ms` on the tick, restarted on EINTR; true when it is ready.
bool PollReadable(int fd, uint32_t ms) {
    const uint32_t start = rtl::GetTickCount();
    for (;;) {
        const uint32_t elapsed = rtl::GetTickCount() - start;
        const int left = elapsed >= ms ? 0 : static_cast<int>(rtl::TickToRealMs(ms - elapsed));
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, left);
        if (r > 0) return true;
        if (r == 0 || errno != EINTR) return r < 0;  // a failing poll counts as ready: the read reports it
    }
}

}  // namespace

void ProcessMessages() {
    Owner owner;
    if (!owner.Owned()) return;
    // Bounded: a source that is always ready must not hold the caller forever.
    for (int i = 0; i < 1000 && g_main_context_iteration(owner.Context(), FALSE); ++i) {}
}

void BlockForEvents(uint32_t ms) {
    Owner owner;
    const uint32_t realMs = rtl::TickToRealMs(ms);
    if (!owner.Owned()) {
        g_usleep(static_cast<gulong>(realMs) * 1000);
        return;
    }
    GSource* wake = g_timeout_source_new(realMs);
    g_source_set_callback(wake, OnWakeUp, nullptr, nullptr);
    g_source_attach(wake, owner.Context());
    g_main_context_iteration(owner.Context(), TRUE);
    g_source_destroy(wake);
    g_source_unref(wake);
}

bool WaitReadable(int fd, uint32_t ms) {
    Owner owner;
    if (fd < 0) {
        BlockForEvents(ms);
        return false;
    }
    if (!owner.Owned()) return PollReadable(fd, ms);
    bool ready = false;
    bool late = false;
    GSource* io = g_unix_fd_source_new(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR | G_IO_NVAL));
    g_source_set_callback(io, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(OnReadable)), &ready, nullptr);
    g_source_attach(io, owner.Context());
    GSource* timeout = g_timeout_source_new(rtl::TickToRealMs(ms));
    g_source_set_callback(timeout, SetFlag, &late, nullptr);
    g_source_attach(timeout, owner.Context());
    while (!ready && !late) g_main_context_iteration(owner.Context(), TRUE);
    for (GSource* s : {io, timeout}) {
        g_source_destroy(s);
        g_source_unref(s);
    }
    return ready;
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
