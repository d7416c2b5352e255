// The program's run from its module start-up to the end of its message loop:
// the application object, the main form, the termination watch and the loop.
// chanview calls it with its load-time imports; a test driver calls it the same
// way and gets the shown form before the loop starts.
#pragma once

#include <functional>

#include "ChanlinkApi.h"

class TMuxMain;

// Runs the program; returns its exit status. `shown`, when set, is called
// with the shown form right before the message loop starts.
int RunChanview(int argc, char** argv, const TChanlinkImports& imports,
                const std::function<void(TMuxMain&)>& shown = {});
