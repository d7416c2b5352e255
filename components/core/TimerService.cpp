// One system timer shared by every component of the module. A pass over the
// clients works on a snapshot of the list taken at its start; a record removed
// during a pass (also from inside its own callback, also by a nested pass) is
// taken out of the list at once but freed only when the outermost pass ends,
// so no pass ever touches a freed record or a position beyond the list.
#include <memory>
#include <new>
#include <vector>

#include "core/Orvane.h"
#include "rtl/Rtl.h"

namespace orvane_detail {

struct TimerServiceState {
    std::vector<TTimerClient*> list;
    std::vector<TTimerClient*> graveyard;  // removed while a pass runs
    int passDepth = 0;
    int tickCount = 0;
    bool blinkPhase = false;
    int nextBlinkSlot = 0;
};

// Null before the start-up and after the shut-down: calls then do nothing.
TimerServiceState* g_service = nullptr;
bool g_failAllocation = false;

void CreateTimerService() {
    if (!g_service) g_service = new TimerServiceState();
}

}  // namespace orvane_detail

using orvane_detail::g_service;

namespace {

TTimerClient* NewTimerClient() {
    if (orvane_detail::g_failAllocation) return nullptr;
    return new (std::nothrow) TTimerClient();
}

int32_t NextTimerId() {
    int32_t next = 0;
    for (const TTimerClient* client : g_service->list)
        if (client->Id + 1 > next) next = client->Id + 1;
    return next;
}

TTimerClient* ClientById(int32_t id) {
    int position = FindTimerClient(id);
    return position < 0 ? nullptr : g_service->list[static_cast<size_t>(position)];
}

}  // namespace

uint16_t MillisecondsToTicks(uint16_t milliseconds) {
    int64_t ticks = rtl::RoundHalfEven(milliseconds / 55.5);
    return static_cast<uint16_t>(ticks < 1 ? 1 : ticks);
}

int FindTimerClient(int32_t id) {
    if (!g_service) return -1;
    for (size_t i = 0; i < g_service->list.size(); ++i)
        if (g_service->list[i]->Id == id) return static_cast<int>(i);
    return -1;
}

int32_t AddTimer(TTimerProc proc) {
    if (!g_service) return -1;
    TTimerClient* client = NewTimerClient();
    if (!client) return -1;
    client->Id = NextTimerId();
    client->Reload = 1000;
    client->Countdown = 1000;
    client->Proc = std::move(proc);
    try {
        g_service->list.push_back(client);
    } catch (...) {
        delete client;
        return -1;
    }
    return client->Id;
}

int32_t AddBlinkTimer(TTimerProc proc) {
    int32_t id = AddTimer(std::move(proc));
    if (TTimerClient* client = ClientById(id)) {
        client->BlinkSync = true;
        client->Active = true;
        client->Reload = static_cast<uint16_t>(g_service->nextBlinkSlot);
        g_service->nextBlinkSlot = (g_service->nextBlinkSlot + 1) % 7;
    }
    return id;
}

void SetTimerInterval(int32_t id, uint16_t milliseconds) {
    if (milliseconds == 0) return;
    if (TTimerClient* client = ClientById(id)) {
        uint16_t ticks = MillisecondsToTicks(milliseconds);
        client->Reload = ticks;
        client->Countdown = ticks;
        client->Active = true;
    }
}

void StopTimer(int32_t id) {
    if (TTimerClient* client = ClientById(id)) client->Active = false;
}

void RemoveTimer(int32_t id) {
    int position = FindTimerClient(id);
    if (position < 0) return;
    TTimerClient* client = g_service->list[static_cast<size_t>(position)];
    g_service->list.erase(g_service->list.begin() + position);
    client->Removed = true;
    client->Active = false;
    if (g_service->passDepth > 0) {
        try {
            g_service->graveyard.push_back(client);
        } catch (...) {
            // Cannot defer: keep the record alive rather than free it under a pass.
        }
    } else {
        delete client;
    }
}

namespace {

void Fire(TTimerClient* client) {
    client->Busy = true;
    // A copy: the callback may replace or drop the record's Proc.
    TTimerProc proc = client->Proc;
    proc(nullptr);
}

}  // namespace

void TimerProc() {
    if (!g_service) return;
    orvane_detail::TimerServiceState* self = g_service;
    auto& s = *self;
    if (++s.tickCount > 6) {
        s.tickCount = 0;
        s.blinkPhase = !s.blinkPhase;
    }
    std::vector<TTimerClient*> snapshot;
    try {
        snapshot = s.list;
    } catch (...) {
        return;  // no memory for this tick; the next one tries again
    }
    ++s.passDepth;
    for (TTimerClient* client : snapshot) {
        if (client->Removed || !client->Proc || !client->Active) continue;
        if (client->BlinkSync) {
            if (client->Reload == s.tickCount && !client->Busy) {
                Fire(client);
                client->Busy = false;
            }
            continue;
        }
        if (--client->Countdown == 0) {
            if (client->Busy) {
                client->Countdown = 1;
            } else {
                Fire(client);
                client->Countdown = client->Reload;
                client->Busy = false;
            }
        }
    }
    if (--s.passDepth > 0) return;
    for (TTimerClient* client : s.graveyard) delete client;
    s.graveyard.clear();
    if (self != g_service) delete self;  // shut down by a callback during this pass
}

void FreeTimers() {
    if (!g_service) return;
    orvane_detail::TimerServiceState* self = g_service;
    g_service = nullptr;  // from here on every call of the service does nothing
    if (self->passDepth > 0) {
        // A callback shut the service down: the running pass frees it all.
        for (TTimerClient* client : self->list) {
            client->Removed = true;
            self->graveyard.push_back(client);
        }
        self->list.clear();
        return;
    }
    for (TTimerClient* client : self->list) delete client;
    for (TTimerClient* client : self->graveyard) delete client;
    delete self;
}

bool BlinkPhase() { return g_service && g_service->blinkPhase; }
int TickCount() { return g_service ? g_service->tickCount : 0; }

const TTimerClient* TimerClientAt(int position) {
    if (!g_service || position < 0 || position >= static_cast<int>(g_service->list.size())) return nullptr;
    return g_service->list[static_cast<size_t>(position)];
}

int TimerClientCount() { return g_service ? static_cast<int>(g_service->list.size()) : 0; }

void SetTimerAllocationFailureForTesting(bool fail) { orvane_detail::g_failAllocation = fail; }
