// Unloading the library with the port open, while the host has a source on
// its main context that calls the library: the unload runs none of the host's
// sources, so nothing reaches the engine that is being destroyed.
#include <glib.h>

#include <string>
#include <vector>

#include "E2EFixture.h"

namespace testlib {
namespace {

class Unload : public E2E {};

// A host's poll of channel 0 on every pass of its main context.
struct HostPoll {
    decltype(&::GetProgStatus) poll = nullptr;
    bool unloading = false;
    int runs = 0;
    std::vector<Answer> duringUnload;
};

gboolean PollChannel0(gpointer data) {
    auto* h = static_cast<HostPoll*>(data);
    ++h->runs;
    const Answer a = Call(h->poll, 0);
    if (h->unloading) h->duringUnload.push_back(a);
    return G_SOURCE_CONTINUE;
}

TEST_F(Unload, WithThePortOpenRunsNoHostSource) {
    // A host timer of period 0 and an idle source: both are due at every pass.
    struct Kind {
        const char* what;
        guint (*add)(HostPoll*);
    };
    const Kind kinds[] = {
        {"timer", [](HostPoll* h) { return g_timeout_add(0, PollChannel0, h); }},
        {"idle", [](HostPoll* h) { return g_idle_add(PollChannel0, h); }},
    };
    StartSim(1, WithChannels({{0, "icp:6.2"}}));
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.what);
        Load();
        ASSERT_EQ(Search().code, rcMultiplexerFound);
        HostPoll host;
        host.poll = lib.GetProgStatus;
        const guint id = k.add(&host);
        for (int i = 0; i < 100 && host.runs < 3; ++i) g_main_context_iteration(nullptr, FALSE);
        ASSERT_GE(host.runs, 3) << "the host's source runs while the library is loaded";

        host.unloading = true;
        EXPECT_TRUE(lib.Unload());
        // The library is gone: the source must not run again.
        g_source_remove(id);
        for (const Answer& a : host.duringUnload) {
            ADD_FAILURE() << "the host's source ran during the unload and got " << a.code << " \"" << a.text << "\"";
        }
    }
}

}  // namespace
}  // namespace testlib
