// The spin-count critical section used through the class library's single lock.
#pragma once

#include "platform/threading/criticalsection.h"
#include "platform/threading/csyncobject.h"
#include "platform/wintypes/wintypes.h"

// A re-entrant critical section whose waiters spin before they sleep. Init
// must succeed before the first Lock; the system always passes 4095.
class CSpinningCriticalSection : public CSyncObject {
 public:
  CSpinningCriticalSection() = default;
  ~CSpinningCriticalSection() override = default;

  const char* GetRuntimeClassName() const override { return "CSpinningCriticalSection"; }

  // FALSE only when the section could not be set up for lack of memory.
  BOOL Init(DWORD spinCount);
  // Enters the section (timeout is ignored); the owner may enter again. TRUE.
  BOOL Lock(DWORD timeout = INFINITE) override;
  // Leaves the section once. TRUE.
  BOOL Unlock() override;
  // Counted release has no meaning for a critical section: does nothing. TRUE.
  BOOL Unlock(LONG count, LONG* previousCount = nullptr) override;

 private:
  CriticalSection section;
};
