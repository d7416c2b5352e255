// The button unit Tasten gathers the LED button TLedCheck and the text spinner TTextSpin.
#pragma once

#include "gui/LedCheck.h"
#include "gui/TextSpin.h"
