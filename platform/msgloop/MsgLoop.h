// The calling thread's message queue, on GLib's default main context (which
// Qt's event dispatcher also uses on Linux), so that a dispatch step or a wait
// inside the library runs the host program's timers, paints and clicks too.
//
// Threads: only a thread that can own the default main context dispatches
// (the thread that runs it, or any thread while nobody else runs it). On a
// thread that cannot acquire it, because another thread is running a loop on
// it, every function here waits without dispatching, within the same bounds;
// it never blocks on the context.
#pragma once

#include <cstdint>
#include <functional>

namespace msgloop {

// One dispatch step: dispatches everything that is pending, never blocks.
void ProcessMessages();

// Dispatches until more than `ms` milliseconds have passed on the tick (rtl::GetTickCount),
// blocking in the main context between events, so that the wait costs no CPU.
// Correct across the wrap of the 32-bit tick.
void WaitDispatching(uint32_t ms);

// Blocks in the main context until an event is dispatched or `ms` milliseconds
// pass on the tick, whichever comes first; dispatches what became ready.
void BlockForEvents(uint32_t ms);

// Blocks until the descriptor `fd` is readable, or reports a hang-up or an
// error, or `ms` milliseconds pass on the tick; dispatches the main context
// meanwhile, one wake-up per event. True when the descriptor is ready.
//
// Every time here is tick time: under rtl::SetTickRateForTesting the real
// time blocked shrinks with the rate. Thread timers keep real periods.
bool WaitReadable(int fd, uint32_t ms);

// A periodic thread timer on the default main context. Returns its id, 0 when
// no timer can be had.
using TimerCallback = std::function<void()>;
unsigned SetThreadTimer(unsigned periodMs, TimerCallback callback);
void KillThreadTimer(unsigned id);

// Tests make the next SetThreadTimer calls fail.
void SetTimerFailureForTesting(bool fail);

}  // namespace msgloop
