// The engine's two components, the serial port and the container, with what
// they raise.
#pragma once

#include "ComPorts.h"
#include "ZyCompU.h"
