// The spin-count critical section over the platform's critical section.
#include "libraries/zqsystemutilitieslib/spinningcriticalsection.h"

#include <new>

BOOL CSpinningCriticalSection::Init(DWORD spinCount) {
  try {
    // Turns a lack of memory into FALSE, so Init never throws for that reason.
    return section.Initialize(spinCount) ? TRUE : FALSE;
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
}

// The timeout is ignored; Enter blocks until this thread owns the section.
BOOL CSpinningCriticalSection::Lock(DWORD) {
  section.Enter();
  return TRUE;
}

BOOL CSpinningCriticalSection::Unlock() {
  section.Leave();
  return TRUE;
}

// Does nothing and answers TRUE, so a caller of the counted form sees success.
BOOL CSpinningCriticalSection::Unlock(LONG, LONG*) { return TRUE; }
