// Thread and process ids, the tick count and Sleep from the Linux kernel.
#include "platform/threading/threadinfo.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <thread>

DWORD GetCurrentThreadId() {
  // Not cached: a forked child's thread has a new id.
  return static_cast<DWORD>(syscall(SYS_gettid));
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

DWORD GetTickCount() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void Sleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
