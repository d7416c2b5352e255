// The miscellany unit Orvmisc gathers the settings-file component TIniEditor.
#pragma once

#include "gui/IniEditor.h"
