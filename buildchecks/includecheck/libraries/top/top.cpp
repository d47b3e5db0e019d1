/*
 * Library layer: Top() adds High() and Low(), returning 3.
 */
#include "libraries/top/top.h"

#include "platform/high/high.h"
#include "platform/low/low.h"

int Top() { return High() + Low(); }
