/*
 * Keeps a fake device fed from a background thread, and queues a caller's function once as a GLib
 * idle source.
 */
#include "EventHelpers.h"

#include <glib.h>

#include <chrono>

KeepAlive::KeepAlive(comm::FakeDevice& fake)
    : thread_([this, &fake] {
          while (run_) {
              fake.Feed(0x55);
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
      }) {}

KeepAlive::~KeepAlive() {
    run_ = false;
    thread_.join();
}

void RunInNextDispatch(std::function<void()>& f) {
    // Only the address of f is queued, so f must outlive the dispatch.
    g_idle_add(
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        &f);
}
