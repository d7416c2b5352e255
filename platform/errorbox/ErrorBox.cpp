#include "errorbox/ErrorBox.h"

#include <cstdio>
#include <utility>

namespace errorbox {
namespace {
THandler& Handler() {
    static THandler h;
    return h;
}
}  // namespace

void ShowErrorBox(const std::string& Text) {
    // Copy first: a handler may replace itself while its box is open.
    THandler h = Handler();
    if (h) {
        h(Text);
        return;
    }
    std::fprintf(stderr, "Error: %s\n", Text.c_str());
    std::fflush(stderr);
}

void SetErrorBoxHandler(THandler NewHandler) { Handler() = std::move(NewHandler); }

}  // namespace errorbox
