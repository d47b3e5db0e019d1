// The calling thread's and process's ids and the millisecond tick count.
#pragma once

#include "platform/wintypes/wintypes.h"

DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
// Milliseconds of the clock service's monotonic time, wrapping at 2^32 like
// the system's tick count.
DWORD GetTickCount();
// Suspends the calling thread for the given milliseconds of the clock
// service's time (INFINITE: for good).
void Sleep(DWORD milliseconds);
