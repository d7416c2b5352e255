#include "ChanlinkLib.h"

#include <dlfcn.h>

#include <cstdlib>
#include <vector>

#include "ExportCall.h"

namespace testlib {

const char* LibraryPath() { return CHANLINK_LIBRARY_PATH; }

bool Chanlink::Load(std::string* error) {
    Unload();
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        if (error) *error = dlerror();
        return false;
    }
    bool ok = true;
    auto bind = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
        if (fn == nullptr) {
            ok = false;
            if (error) *error += std::string("missing ") + name + "; ";
        }
    };
    bind(CheckMultiplexer, "CheckMultiplexer");
    bind(CheckProgrammer, "CheckProgrammer");
    bind(GetProjName, "GetProjName");
    bind(GetACCUstate, "GetACCUstate");
    bind(GetTargVolt, "GetTargVolt");
    bind(CheckDevice, "CheckDevice");
    bind(ProgDevice, "ProgDevice");
    bind(GetProgStatus, "GetProgStatus");
    bind(DownloadFile, "DownloadFile");
    bind(DownLoadBlockF, "DownLoadBlockF");
    bind(DownLoadBlockE, "DownLoadBlockE");
    bind(AddNewFile, "AddNewFile");
    bind(DeleteFile, "DeleteFile");
    bind(GetFile, "GetFile");
    bind(AbortAll, "AbortAll");
    SetTickRateForTesting =
        reinterpret_cast<decltype(SetTickRateForTesting)>(dlsym(handle, "ChanlinkSetTickRateForTesting"));
    return ok;
}

bool Chanlink::Unload() {
    if (handle == nullptr) return true;
    dlclose(handle);
    handle = nullptr;
    SetTickRateForTesting = nullptr;
    void* still = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (still != nullptr) {
        dlclose(still);
        return false;
    }
    return true;
}

void MapPorts(const std::map<int, std::string>& ports) {
    for (int n = 1; n <= 9; ++n) {
        const std::string var = "CHANLINK_COM" + std::to_string(n);
        auto it = ports.find(n);
        const std::string path = it != ports.end() ? it->second : "/nonexistent/chanlink-test-com" + std::to_string(n);
        setenv(var.c_str(), path.c_str(), 1);
    }
}

std::vector<std::string> ListProjects(const Chanlink& lib) {
    std::vector<std::string> names;
    for (int32_t i = 0;; ++i) {
        const Answer a = Call(lib.GetFile, i);
        if (a.code != rcOk) break;
        names.push_back(a.text);
    }
    return names;
}

}  // namespace testlib
