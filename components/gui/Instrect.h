// The instrument unit Instrect gathers the segment gauge TGaugeGp.
#pragma once

#include "gui/GaugeGp.h"
