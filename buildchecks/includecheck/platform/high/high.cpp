/*
 * Higher layer over the lower: High() returns Low() + 1, which is 2.
 */
#include "platform/high/high.h"

int High() { return Low() + 1; }
