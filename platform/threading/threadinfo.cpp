// Thread and process ids from the Linux kernel; the tick count and Sleep on the clock service.
#include "platform/threading/threadinfo.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "platform/clock/clock.h"

DWORD GetCurrentThreadId() {
  // Not cached: a forked child's thread has a new id.
  return static_cast<DWORD>(syscall(SYS_gettid));
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

DWORD GetTickCount() { return static_cast<DWORD>(ZqClock::MonotonicMilliseconds()); }

void Sleep(DWORD milliseconds) {
  const int64_t deadline =
      milliseconds == 0xFFFFFFFF ? ZqClock::kNoDeadline : ZqClock::DeadlineAfterMilliseconds(milliseconds);
  ZqClock::Poll(nullptr, 0, deadline);
}
