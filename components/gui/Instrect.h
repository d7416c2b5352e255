#pragma once

#include "gui/GaugeGp.h"
