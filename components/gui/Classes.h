// The class library lives in the core, which has no Qt, so that the serial
// port and the container share its objects and events.
#pragma once

#include "core/Classes.h"
