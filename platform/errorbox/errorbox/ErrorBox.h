// Modal error box of the platform. By default the text goes to stderr; a GUI module registers a
// handler that shows a modal box (error icon, a single Abort button) and returns once it is closed.
#pragma once

#include <functional>
#include <string>

namespace errorbox {

using THandler = std::function<void(const std::string& Text)>;

// Shows Text and returns when the box is closed.
void ShowErrorBox(const std::string& Text);

// Installs Handler for every later ShowErrorBox; an empty handler restores the stderr default.
void SetErrorBoxHandler(THandler Handler);

}  // namespace errorbox
