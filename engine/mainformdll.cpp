// The engine form: its pieces, start-up of the store, and the library's load
// and unload steps.
#include "mainformdll.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "Components.h"
#include "ProjectFileReader.h"
#include "Wire.h"
#include "core/Orvane.h"

TKForm* KForm = nullptr;

TKForm::TKForm()
    : link_(this, RxText,
            [this] {
                MuxPresent = false;
                // A search in progress leaves the channels empty as it always does.
                if (SearchDepth == 0) {
                    for (TChannelStatus& s : ChannelStatus) s = TChannelStatus{wire::PortFailedText, rcNoMultiplexer};
                }
            }),
      store_(this),
      projectFiles_(std::make_unique<TZyComp>(this)) {
    project_file::SetUpContainer(*projectFiles_);
    FormCreate();
}

void TKForm::FormCreate() {
    RxText.clear();
    Downloading = false;
    store_.Open(chanlink_detail::DefaultStorePath());
}

TKForm::~TKForm() = default;

void TKForm::TakeWaitingBytes() {
    if (Downloading) return;
    if (link_.TakeWaitingBytes()) SplitStatus();
}

namespace chanlink_detail {

void LibraryStartup() {
    try {
        OrvaneStartup();
    } catch (const std::exception& e) {
        // A library cannot refuse to load here; nothing in it reads the timer.
        std::fprintf(stderr, "chanlink: %s\n", e.what());
    }
    try {
        KForm = new TKForm();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "chanlink: engine not created: %s\n", e.what());
        KForm = nullptr;
    }
}

void LibraryShutdown() {
    // Every export answers "library not started" from here on, also one that
    // the destruction might still let in.
    TKForm* form = KForm;
    KForm = nullptr;
    try {
        delete form;
    } catch (...) {}
    OrvaneShutdown();
}

}  // namespace chanlink_detail
