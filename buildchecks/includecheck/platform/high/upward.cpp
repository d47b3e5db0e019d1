// Planted: a platform layer includes a library above it.
#include "libraries/top/top.h"

int Upward() { return Top(); }
