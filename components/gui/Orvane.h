// GUI part of the base unit, with its core.
#pragma once

#include "core/Orvane.h"
#include "gui/Classes.h"
#include "gui/Controls.h"
#include "gui/OrvaneTypes.h"
#include "gui/Rahmen.h"
#include "gui/SmartTimer.h"
