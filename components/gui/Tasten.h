#pragma once

#include "gui/LedCheck.h"
#include "gui/TextSpin.h"
