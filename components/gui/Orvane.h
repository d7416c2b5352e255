// The base unit Orvane, core and GUI part: the drawn controls, TRahmen, TSmartTimer and the shared enumerations.
#pragma once

#include "core/Orvane.h"
#include "gui/Classes.h"
#include "gui/Controls.h"
#include "gui/OrvaneTypes.h"
#include "gui/Rahmen.h"
#include "gui/SmartTimer.h"
