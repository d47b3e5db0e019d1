// The critical section: a recursive mutex tried spinCount times before blocking.
#include "platform/threading/criticalsection.h"

#include <thread>

#include "platform/wintypes/spinlock.h"

bool CriticalSection::Initialize(DWORD count) {
  spinCount = count;
  return true;
}

void CriticalSection::Enter() { ZqSpin::SpinThenLock(mutex, spinCount); }

bool CriticalSection::TryEnter() { return mutex.try_lock(); }

void CriticalSection::Leave() { mutex.unlock(); }
