// Widgets run on Qt's offscreen platform, so the tests need no display.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("QT_NO_GLIB");  // Qt must dispatch through GLib's main context
    ::testing::InitGoogleTest(&argc, argv);
    // Without a runtime folder of the session, Qt makes /tmp/runtime-<user> and leaves it: the
    // run gets a folder of its own instead, removed at its end.
    std::string runtime;
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "gui-test-runtime-XXXXXX").string();
        if (mkdtemp(tmpl.data()) != nullptr) runtime = tmpl;
        if (!runtime.empty()) setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    int status = 0;
    {
        QApplication app(argc, argv);
        status = RUN_ALL_TESTS();
    }
    if (!runtime.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(runtime, ec);
    }
    return status;
}
