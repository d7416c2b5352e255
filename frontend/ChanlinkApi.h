// The eleven functions of libchanlink.so that the program uses, as one table.
// The program fills it from its load-time imports (Chanview.cpp), so it does
// not start without the library; tests fill it from a library that they load
// once their environment is in place.
#pragma once

#include "chanlink.h"

// Each entry has the type of the declared function, so the table cannot
// drift from the library's interface.
struct TChanlinkImports {
    decltype(&::AbortAll) AbortAll;
    decltype(&::AddNewFile) AddNewFile;
    decltype(&::CheckMultiplexer) CheckMultiplexer;
    decltype(&::CheckProgrammer) CheckProgrammer;
    decltype(&::DeleteFile) DeleteFile;
    decltype(&::DownloadFile) DownloadFile;
    decltype(&::GetACCUstate) GetACCUstate;
    decltype(&::GetFile) GetFile;
    decltype(&::GetProgStatus) GetProgStatus;
    decltype(&::GetProjName) GetProjName;
    decltype(&::ProgDevice) ProgDevice;
};

// Binds the table; every entry must be set. Called once before the main form
// is created.
void BindChanlink(const TChanlinkImports& imports);

// The bound table. Calling it unbound is a programming error (aborts).
const TChanlinkImports& Chanlink();
