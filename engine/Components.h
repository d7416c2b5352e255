// The two components of the engine form. Both headers name their handler
// type TNotifyEvent at global scope; the container's alias is renamed for
// this translation unit only (an alias leaves no trace in linked names).
#pragma once

#include "ComPorts.h"
#define TNotifyEvent TZyNotifyEvent
#include "ZyCompU.h"
#undef TNotifyEvent
