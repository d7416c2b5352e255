// Widgets run on Qt's offscreen platform, so the tests need no display.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <cstdlib>
#include <optional>

#include "TempDir.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("QT_NO_GLIB");  // Qt must dispatch through GLib's main context
    ::testing::InitGoogleTest(&argc, argv);
    // Without a runtime folder of the session, Qt makes /tmp/runtime-<user> and leaves it: the
    // run gets a folder of its own instead, removed at its end. Qt takes it only as the user's
    // alone (0700).
    std::optional<testsupport::TempDir> runtime;
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
        runtime.emplace("gui-test-runtime");
        ::chmod(runtime->Path().c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime->Path().c_str(), 1);
    }
    int status = 0;
    {
        QApplication app(argc, argv);
        status = RUN_ALL_TESTS();
    }
    return status;
}
