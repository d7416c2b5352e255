#pragma once

#include "gui/IniEditor.h"
