// Taking a lock that its holder keeps only for a moment: a few tries before sleeping on it.
#pragma once

#include <cstdint>

namespace ZqSpin {

// How often a thread woken by a post or a set tries the poster's lock before
// sleeping on it: the poster holds it only for the moment after its wake-up
// call, so the woken thread usually finds it still held, and spinning that
// moment out costs less than sleeping on the lock and being woken again.
inline constexpr uint32_t kWakeUpSpins = 500;

// Tries mutex spins times, pausing between tries, then blocks on it.
template <typename Mutex>
void SpinThenLock(Mutex& mutex, uint32_t spins) {
  for (uint32_t i = 0; i < spins; ++i) {
    if (mutex.try_lock())
      return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  mutex.lock();
}

}  // namespace ZqSpin
