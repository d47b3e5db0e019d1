// Planted: the lower layer includes the higher one, which it does not depend on.
#include "platform/high/high.h"

int Undeclared() { return High(); }
