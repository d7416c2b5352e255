// The two components of the engine form.
#pragma once

#include "ComPorts.h"
#include "ZyCompU.h"
