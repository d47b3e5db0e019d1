// The re-entrant critical section that spins a while before it blocks.
#pragma once

#include <mutex>

#include "platform/wintypes/wintypes.h"

// A critical section: the owning thread may enter again (and leaves as often
// as it entered). A thread that finds it taken tries spinCount more times
// before it sleeps.
class CriticalSection {
 public:
  CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  // Sets the spin count; false when the section could not be set up.
  bool Initialize(DWORD spinCount);
  void Enter();
  [[nodiscard]] bool TryEnter();
  void Leave();

 private:
  std::recursive_mutex mutex;
  DWORD spinCount = 0;
};
