// The critical section: a recursive mutex tried spinCount times before blocking.
#include "platform/threading/criticalsection.h"

#include <thread>

bool CriticalSection::Initialize(DWORD count) {
  spinCount = count;
  return true;
}

void CriticalSection::Enter() {
  for (DWORD i = 0; i < spinCount; ++i) {
    if (mutex.try_lock())
      return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  mutex.lock();
}

bool CriticalSection::TryEnter() { return mutex.try_lock(); }

void CriticalSection::Leave() { mutex.unlock(); }
