// The system's short notification sound. The library has no window, so it
// rings the controlling terminal's bell when there is one; otherwise nothing
// happens. Never fails, never blocks.
#pragma once

namespace beep {
void MessageBeep();
}
