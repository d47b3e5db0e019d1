// The higher layer, over the lower one.
#pragma once

#include "platform/low/low.h"

int High();
