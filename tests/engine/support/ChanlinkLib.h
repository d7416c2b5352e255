// Loads libchanlink.so as a host program would, after the environment that
// it reads at load (XDG_DATA_HOME, CHANLINK_COM<n>) has been set, and unloads
// it again so that each test starts with a freshly loaded library.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "chanlink.h"

namespace testlib {

// The path of the library under test.
const char* LibraryPath();

struct Chanlink {
    decltype(&::CheckMultiplexer) CheckMultiplexer = nullptr;
    decltype(&::CheckProgrammer) CheckProgrammer = nullptr;
    decltype(&::GetProjName) GetProjName = nullptr;
    decltype(&::GetACCUstate) GetACCUstate = nullptr;
    decltype(&::GetTargVolt) GetTargVolt = nullptr;
    decltype(&::CheckDevice) CheckDevice = nullptr;
    decltype(&::ProgDevice) ProgDevice = nullptr;
    decltype(&::GetProgStatus) GetProgStatus = nullptr;
    decltype(&::DownloadFile) DownloadFile = nullptr;
    decltype(&::DownLoadBlockF) DownLoadBlockF = nullptr;
    decltype(&::DownLoadBlockE) DownLoadBlockE = nullptr;
    decltype(&::AddNewFile) AddNewFile = nullptr;
    decltype(&::DeleteFile) DeleteFile = nullptr;
    decltype(&::GetFile) GetFile = nullptr;
    decltype(&::AbortAll) AbortAll = nullptr;

    // Only in the fast-tick build of the library (FastTickHook.cpp); else null.
    void (*SetTickRateForTesting)(uint32_t rate) = nullptr;

    void* handle = nullptr;
    // The library that Load opens: the one under test unless a test says otherwise.
    std::string path = LibraryPath();

    // dlopen; false (with a message in *error) when the library or a symbol is missing.
    bool Load(std::string* error = nullptr);
    // dlclose; false when the library stayed mapped.
    bool Unload();
    ~Chanlink() { Unload(); }
};

// Points COM1..COM9 at nothing except the ports given (n -> path).
void MapPorts(const std::map<int, std::string>& ports);

// The names listed by GetFile in store order.
std::vector<std::string> ListProjects(const Chanlink& lib);

}  // namespace testlib
