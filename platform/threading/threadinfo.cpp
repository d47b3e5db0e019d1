// Thread and process ids from the Linux kernel; the tick count and Sleep on the clock service.
#include "platform/threading/threadinfo.h"

#include <unistd.h>

#include "platform/clock/clock.h"
#include "platform/msgqueue/msgqueue.h"

DWORD GetCurrentThreadId() { return CallingThreadId(); }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

DWORD GetTickCount() { return static_cast<DWORD>(ZqClock::MonotonicMilliseconds()); }

void Sleep(DWORD milliseconds) {
  const int64_t deadline =
      milliseconds == 0xFFFFFFFF ? ZqClock::kNoDeadline : ZqClock::DeadlineAfterMilliseconds(milliseconds);
  ZqClock::Poll(nullptr, 0, deadline);
}
