// The engine form: its components with their fixed settings, start-up of the
// store, and the library's load and unload steps.
#include "mainformdll.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include <pwd.h>
#include <unistd.h>

#include "Components.h"
#include "Wire.h"
#include "core/Orvane.h"

TKForm* KForm = nullptr;

TKForm::TKForm()
    : cmpFiles(std::make_unique<TZyComp>(this)), link_(this, RxText, [this] {
          MuxPresent = false;
          // A search in progress leaves the channels empty as it always does.
          if (SearchDepth == 0) {
              for (TChannelStatus& s : ChannelStatus) s = TChannelStatus{wire::PortFailedText, rcNoMultiplexer};
          }
      }) {
    // Buffer mode both ways; the engine's signature word from now on.
    cmpFiles->SetunComptoBuff(true);
    cmpFiles->SetCompfromBuff(true);
    cmpFiles->SetPassWord(kContainerPassWord);
    cmpFiles->SetEnablePassWord(true);
    cmpFiles->SetDeleteSource(false);
    cmpFiles->SetCompressionLevel(6);
    cmpFiles->SetCompressionType(Standard);
    cmpFiles->SetWindowOnError(false);
    cmpFiles->SetProgressStep(0);

    FormCreate();
}

TKForm::~TKForm() = default;

void TKForm::TakeWaitingBytes() {
    if (Downloading) return;
    if (link_.TakeWaitingBytes()) SplitStatus();
}

bool TKForm::ProjectAt(int32_t Index, std::string& Name) const {
    // The store holds a name line and a record line per project.
    if (Index < 0 || 2 * static_cast<int64_t>(Index) >= static_cast<int64_t>(Store.size())) return false;
    Name = Store[2 * static_cast<size_t>(Index)];
    return true;
}

namespace chanlink_detail {

std::string DefaultStorePath() {
    std::string base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // Relative values are invalid by the base-directory rules and ignored.
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] == '\0') {
            if (passwd* pw = getpwuid(getuid())) home = pw->pw_dir;
        }
        base = std::string(home != nullptr ? home : "") + "/.local/share";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/chanlink/projects.store";
}

std::string ProjectNameOf(const std::string& Path) {
    std::string name = Path;
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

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
