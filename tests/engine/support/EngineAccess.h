// Test-only access to the engine's private state: a test sets up what a
// search, a probe or a download would have left, or the store's lines. What
// an operation left is read through the pieces' own accessors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mainformdll.h"

struct TKFormTestAccess {
    static bool& MuxPresent(TKForm& f) { return f.protocol_.MuxPresent; }
    static bool& Downloading(TKForm& f) { return f.protocol_.Downloading; }
    static int32_t& ProgVersion(TKForm& f) { return f.protocol_.ProgVersion; }
    static std::vector<std::string>& Store(TKForm& f) { return f.store_.Store; }
};
