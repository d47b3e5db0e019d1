// Thread and process ids from the Linux kernel; the tick count and Sleep on the clock service.
#include "platform/threading/threadinfo.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/clock/clock.h"

namespace {

// A thread's id, asked of the kernel once per thread; 0 until then.
thread_local DWORD t_threadId = 0;

// The thread that forks is the child's only thread, with a new id: the child
// forgets the id that thread had cached.
void ForgetThreadIdInChild() { t_threadId = 0; }
[[maybe_unused]] const int g_forkHandler = pthread_atfork(nullptr, nullptr, ForgetThreadIdInChild);

}  // namespace

DWORD GetCurrentThreadId() {
  if (t_threadId == 0)
    t_threadId = static_cast<DWORD>(syscall(SYS_gettid));
  return t_threadId;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

DWORD GetTickCount() { return static_cast<DWORD>(ZqClock::MonotonicMilliseconds()); }

void Sleep(DWORD milliseconds) {
  const int64_t deadline =
      milliseconds == 0xFFFFFFFF ? ZqClock::kNoDeadline : ZqClock::DeadlineAfterMilliseconds(milliseconds);
  ZqClock::Poll(nullptr, 0, deadline);
}
