/*
 * Lowest layer, depending on nothing: Low() always returns 1.
 */
#include "platform/low/low.h"

int Low() { return 1; }
