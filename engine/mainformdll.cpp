// The engine form: its pieces, start-up of the store, and the library's load
// and unload steps.
#include "mainformdll.h"

#include <cstdio>
#include <exception>

#include "core/Orvane.h"

TKForm* KForm = nullptr;

TKForm::TKForm() : protocol_(link_, store_) { FormCreate(); }

TKForm::~TKForm() = default;

void TKForm::FormCreate() {
    protocol_.Reset();
    store_.Open(chanlink_detail::DefaultStorePath());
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
