// The front end's tests run in a sandbox that exists before the programming
// library is loaded: its project store lives in a temporary XDG_DATA_HOME,
// every COM port is mapped away from real devices, and the library is loaded
// only then and bound to the form's import table.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ChanlinkApi.h"
#include "FrontendFixture.h"
#include "core/Orvane.h"

namespace {

template <typename Fn>
bool Bind(void* handle, Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(dlsym(handle, name));
    if (!fn) {
        std::fprintf(stderr, "frontend tests: %s missing in the library\n", name);
    }
    return fn != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }

    frontend_test::SandboxDir() = frontend_test::MakeTempDir("chanview-test-");
    const std::string sandbox = frontend_test::SandboxDir();
    if (sandbox.empty()) {
        std::fprintf(stderr, "frontend tests: no temporary folder\n");
        return 1;
    }
    ::setenv("XDG_DATA_HOME", (sandbox + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (sandbox + "/config").c_str(), 1);
    // Without a runtime folder of the session, Qt makes /tmp/runtime-<user> and leaves it.
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
        const std::string runtime = sandbox + "/runtime";
        if (::mkdir(runtime.c_str(), 0700) == 0) ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::unsetenv("QT_NO_GLIB");
    frontend_test::MapPorts({});

    OrvaneStartup();
    void* lib = dlopen(CHANLINK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "frontend tests: %s\n", dlerror());
        return 1;
    }
    TChanlinkImports imports{};
    bool ok = Bind(lib, imports.AbortAll, "AbortAll") && Bind(lib, imports.AddNewFile, "AddNewFile") &&
              Bind(lib, imports.CheckMultiplexer, "CheckMultiplexer") &&
              Bind(lib, imports.CheckProgrammer, "CheckProgrammer") && Bind(lib, imports.DeleteFile, "DeleteFile") &&
              Bind(lib, imports.DownloadFile, "DownloadFile") && Bind(lib, imports.GetACCUstate, "GetACCUstate") &&
              Bind(lib, imports.GetFile, "GetFile") && Bind(lib, imports.GetProgStatus, "GetProgStatus") &&
              Bind(lib, imports.GetProjName, "GetProjName") && Bind(lib, imports.ProgDevice, "ProgDevice");
    if (!ok) {
        return 1;
    }
    BindChanlink(imports);
    // The test copy of the library runs its clock faster, so the prescribed
    // waits of every search and probe cost a quarter of their real time.
    using SetTickRate = void (*)(uint32_t);
    auto setTickRate = reinterpret_cast<SetTickRate>(dlsym(lib, "ChanlinkSetTickRateForTesting"));
    if (setTickRate != nullptr) setTickRate(frontend_test::kLibraryTickRate);

    int status = 0;
    {
        QApplication app(argc, argv);
        status = RUN_ALL_TESTS();
    }
    OrvaneShutdown();
    std::error_code ec;
    std::filesystem::remove_all(sandbox, ec);
    return status;
}
