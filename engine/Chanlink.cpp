// The library's exported functions: channel check, busy guard and the copy
// of the message into the caller's buffer around each engine step.
#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "chanlink.h"
#include "mainformdll.h"

namespace {

bool Busy = false;

constexpr size_t kMaxText = CHANLINK_TEXT_SIZE - 1;

void CopyText(const std::string& msg, char* Text) {
    if (Text == nullptr) return;
    // Up to the first zero, at most 512 characters, always terminated.
    size_t n = std::min({msg.size(), kMaxText, std::strlen(msg.c_str())});
    std::memcpy(Text, msg.data(), n);
    Text[n] = '\0';
}

void SetResult(TResultCode* Result, TResultCode code) {
    if (Result != nullptr) *Result = code;
}

bool ChannelOk(int32_t Channel, TResultCode& code, std::string& msg) {
    if (Channel >= 0 && Channel < CHANLINK_CHANNELS) return true;
    code = rcNotFound;
    msg = "illegal port number";
    return false;
}

// Answers a call that no engine step runs for.
bool Refuse(TResultCode& code, std::string& msg, TResultCode answer, const char* text) {
    code = answer;
    msg = text;
    return true;
}

// A nested call is turned away while another one runs.
bool BusyRefused(TResultCode& code, std::string& msg) { return Busy && Refuse(code, msg, rcBusy, "Busy"); }

// The engine was not created when the library loaded.
bool EngineMissing(TResultCode& code, std::string& msg) {
    return KForm == nullptr && Refuse(code, msg, rcNoMultiplexer, "library not started");
}

// Refuses a nested call or a missing engine, starts the operation, runs the
// engine step with Busy set and clears it on every way out. An exception ends the step with
// `onException` and a text that says what failed.
template <typename Step>
void Guarded(TResultCode& code, std::string& msg, TResultCode onException, Step&& step) {
    if (BusyRefused(code, msg) || EngineMissing(code, msg)) return;
    struct Clear {
        ~Clear() { Busy = false; }
    } clear;
    Busy = true;
    KForm->BeginOperation();
    try {
        step();
    } catch (const std::exception& e) {
        code = onException;
        msg = std::string("internal error: ") + e.what();
    } catch (...) {
        code = onException;
        msg = "internal error";
    }
}

// The frame of every export: whatever happens inside, the caller gets a
// code and a text and no exception.
template <typename Body>
void Export(TResultCode* Result, char* Text, Body&& body) {
    TResultCode code = rcUnknown;
    std::string msg;
    try {
        body(code, msg);
    } catch (...) {
        code = rcUnknown;
        msg = "internal error";
    }
    SetResult(Result, code);
    try {
        CopyText(msg, Text);
    } catch (...) {}
}

// Channel check, busy guard and engine step of a channel command with a value
// argument that is left alone on refusal.
template <typename Step>
void ChannelValueExport(int32_t Channel, int32_t* Value, TResultCode* Result, char* Text, Step step) {
    Export(Result, Text, [&](TResultCode& code, std::string& msg) {
        if (!ChannelOk(Channel, code, msg)) return;
        Guarded(code, msg, rcUnknown, [&] {
            int32_t value = Value != nullptr ? *Value : 0;
            step(value, code, msg);
            if (Value != nullptr) *Value = value;
        });
    });
}

template <typename Step>
void ChannelExport(int32_t Channel, TResultCode* Result, char* Text, TResultCode onException, Step step) {
    Export(Result, Text, [&](TResultCode& code, std::string& msg) {
        if (!ChannelOk(Channel, code, msg)) return;
        Guarded(code, msg, onException, [&] { step(code, msg); });
    });
}

std::string TextArg(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

}  // namespace

extern "C" {

CHANLINK_API void CheckMultiplexer(int32_t* Port, TResultCode* Result, char* Text) {
    Export(Result, Text, [&](TResultCode& code, std::string& msg) {
        Guarded(code, msg, rcNoMultiplexer, [&] {
            int32_t port = Port != nullptr ? *Port : 0;
            KForm->FindMultiplexer(port, code, msg);
            if (Port != nullptr) *Port = port;
        });
    });
}

CHANLINK_API void CheckProgrammer(int32_t Channel, TResultCode* Result, char* Text) {
    ChannelExport(Channel, Result, Text, rcNotFound,
                  [&](TResultCode& code, std::string& msg) { KForm->ProbeProgrammer(Channel, code, msg); });
}

CHANLINK_API void GetProjName(int32_t Channel, int32_t* ProjValue, TResultCode* Result, char* Text) {
    ChannelValueExport(Channel, ProjValue, Result, Text, [&](int32_t& v, TResultCode& code, std::string& msg) {
        KForm->ReadProjectName(Channel, v, code, msg);
    });
}

CHANLINK_API void GetACCUstate(int32_t Channel, int32_t* AccuPercent, TResultCode* Result, char* Text) {
    ChannelValueExport(Channel, AccuPercent, Result, Text, [&](int32_t& v, TResultCode& code, std::string& msg) {
        KForm->ReadAccuState(Channel, v, code, msg);
    });
}

CHANLINK_API void GetTargVolt(int32_t Channel, int32_t* Voltage, TResultCode* Result, char* Text) {
    ChannelValueExport(Channel, Voltage, Result, Text, [&](int32_t& v, TResultCode& code, std::string& msg) {
        KForm->ReadTargetVoltage(Channel, v, code, msg);
    });
}

CHANLINK_API void CheckDevice(int32_t Channel, TResultCode* Result, char* Text) {
    ChannelExport(Channel, Result, Text, rcUnknown,
                  [&](TResultCode& code, std::string& msg) { KForm->QueryDevice(Channel, code, msg); });
}

CHANLINK_API void ProgDevice(int32_t Channel, TResultCode* Result, char* Text) {
    ChannelExport(Channel, Result, Text, rcUnknown,
                  [&](TResultCode& code, std::string& msg) { KForm->StartProgramming(Channel, code, msg); });
}

CHANLINK_API void GetProgStatus(int32_t Channel, TResultCode* Result, char* Text) {
    Export(Result, Text, [&](TResultCode& code, std::string& msg) {
        if (EngineMissing(code, msg)) return;
        // Runs whether or not another call is busy; its reads never wait.
        KForm->PollStatus();
        if (!ChannelOk(Channel, code, msg)) return;
        KForm->GetChannelStatus(Channel, code, msg);
    });
}

CHANLINK_API void DownloadFile(const char* ProjectName, int32_t Channel, TResultCode* Result, char* Text) {
    ChannelExport(Channel, Result, Text, rcFileNotFound, [&](TResultCode& code, std::string& msg) {
        KForm->DownloadProject(TextArg(ProjectName), Channel, code, msg);
    });
}

CHANLINK_API void DownLoadBlockF(const uint8_t* Data, int32_t Size, int32_t Address, int32_t Channel,
                                 TResultCode* Result, char* Text) {
    ChannelExport(Channel, Result, Text, rcFlashError, [&](TResultCode& code, std::string& msg) {
        KForm->DownloadBlock(1, Data, Size, static_cast<uint32_t>(Address), Channel, code, msg);
    });
}

CHANLINK_API void DownLoadBlockE(const uint8_t* Data, int32_t Size, int32_t Address, int32_t Channel,
                                 TResultCode* Result, char* Text) {
    ChannelExport(Channel, Result, Text, rcEepromError, [&](TResultCode& code, std::string& msg) {
        KForm->DownloadBlock(0, Data, Size, static_cast<uint32_t>(Address), Channel, code, msg);
    });
}

CHANLINK_API void AddNewFile(const char* Path, TResultCode* Result, char* Text) {
    Export(Result, Text, [&](TResultCode& code, std::string& msg) {
        Guarded(code, msg, rcFileError, [&] { KForm->AddProject(TextArg(Path), code, msg); });
    });
}

CHANLINK_API void DeleteFile(const char* ProjectName, TResultCode* Result, char* Text) {
    Export(Result, Text, [&](TResultCode& code, std::string& msg) {
        Guarded(code, msg, rcFileError, [&] { KForm->DeleteProject(TextArg(ProjectName), code, msg); });
    });
}

CHANLINK_API void GetFile(int32_t Index, TResultCode* Result, char* Text) {
    Export(Result, Text, [&](TResultCode& code, std::string& msg) {
        if (BusyRefused(code, msg)) return;
        if (KForm != nullptr && KForm->ProjectAt(Index, msg)) {
            code = rcOk;
        } else {
            msg = "no entry";
            code = rcNoEntry;
        }
    });
}

CHANLINK_API void AbortAll(void) { Busy = false; }

}  // extern "C"
