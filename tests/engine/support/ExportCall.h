// One call of an export of the library, with the result code and the text
// that every export answers with taken as one value.
#pragma once

#include <string>

#include "chanlink.h"

namespace testlib {

// Result of one call with a text.
struct Answer {
    TResultCode code = -1;
    std::string text;
};

// Calls fn with args followed by the result code and the text buffer, as every
// export but AbortAll takes them: Call(lib.GetACCUstate, channel, &value).
// The buffer holds "untouched" before the call, so that a text the export did
// not write shows.
template <typename Fn, typename... Args>
Answer Call(Fn fn, Args... args) {
    Answer a;
    char text[CHANLINK_TEXT_SIZE] = "untouched";
    fn(args..., &a.code, text);
    a.text = text;
    return a;
}

}  // namespace testlib
