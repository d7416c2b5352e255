// The eleven functions of libchanlink.so that the program uses, as one table.
// The program fills it from its load-time imports (Chanview.cpp), so it does
// not start without the library; tests fill it from a library that they load
// once their environment is in place.
#pragma once

#include "chanlink.h"

struct TChanlinkImports {
    void (*AbortAll)();
    void (*AddNewFile)(const char* Path, TResultCode* Result, char* Text);
    void (*CheckMultiplexer)(int32_t* Port, TResultCode* Result, char* Text);
    void (*CheckProgrammer)(int32_t Channel, TResultCode* Result, char* Text);
    void (*DeleteFile)(const char* ProjectName, TResultCode* Result, char* Text);
    void (*DownloadFile)(const char* ProjectName, int32_t Channel, TResultCode* Result, char* Text);
    void (*GetACCUstate)(int32_t Channel, int32_t* AccuPercent, TResultCode* Result, char* Text);
    void (*GetFile)(int32_t Index, TResultCode* Result, char* Text);
    void (*GetProgStatus)(int32_t Channel, TResultCode* Result, char* Text);
    void (*GetProjName)(int32_t Channel, int32_t* ProjValue, TResultCode* Result, char* Text);
    void (*ProgDevice)(int32_t Channel, TResultCode* Result, char* Text);
};

// Binds the table; every entry must be set. Called once before the main form
// is created.
void BindChanlink(const TChanlinkImports& imports);

// The bound table. Calling it unbound is a programming error (aborts).
const TChanlinkImports& Chanlink();
