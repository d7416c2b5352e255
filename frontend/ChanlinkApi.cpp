/*
 * Keeps one process-wide copy of the library's function table; BindChanlink must run before
 * Chanlink, which aborts otherwise.
 */
#include "ChanlinkApi.h"

#include <cstdio>
#include <cstdlib>

namespace {
TChanlinkImports gImports{};
bool gBound = false;
}  // namespace

void BindChanlink(const TChanlinkImports& imports) {
    gImports = imports;
    gBound = true;
}

const TChanlinkImports& Chanlink() {
    if (!gBound) {
        std::fputs("chanview: the programming library is not bound\n", stderr);
        std::abort();
    }
    return gImports;
}
