// The manual clock for tests and the scoped override that makes a clock the process's clock.
#pragma once

#include <memory>
#include <mutex>

#include "platform/clock/clock.h"

namespace ZqClock {

// Makes clock (null: the production clock) the process's clock and answers
// the one it replaces. Tests use ScopedClockOverride instead.
Clock* ReplaceCurrentClock(Clock* clock);

// A clock that moves only when a test advances it. Its local time is UTC
// shifted by a fixed offset. Advancing it wakes every thread waiting on it,
// and each one whose deadline has passed returns.
class ManualClock : public Clock {
 public:
  // 1 March 2024 12:00:00 UTC: an ordinary date, far from any edge.
  static constexpr int64_t kDefaultWallMilliseconds = 1709294400000;

  explicit ManualClock(int64_t wallMilliseconds = kDefaultWallMilliseconds, int32_t localOffsetSeconds = 0);
  ~ManualClock() override;

  // Moves wall and monotonic time forward together.
  void Advance(int64_t milliseconds) { AdvanceNanoseconds(milliseconds * 1000000); }
  void AdvanceNanoseconds(int64_t nanoseconds);
  // Sets the wall time alone, as a user changing the system time would.
  void SetWallMilliseconds(int64_t wallMilliseconds);
  void SetLocalOffsetSeconds(int32_t localOffsetSeconds);
  // How many threads have been waiting on this clock since its last advance;
  // lets a test advance only once a waiter has caught up and blocked again.
  int Waiters();
  // Blocks until at least count threads wait on this clock since its last advance.
  void AwaitWaiters(int count);

  int64_t WallMilliseconds() override;
  int64_t MonotonicNanoseconds() override;
  bool ToLocalTime(int64_t utcSeconds, std::tm& local) override;
  bool FromLocalTime(const std::tm& local, int64_t& utcSeconds) override;
  int Poll(pollfd* fds, std::size_t count, int64_t deadlineNanoseconds) override;

 private:
  struct Epoch;
  std::mutex mutex_;
  int64_t wallMilliseconds_;
  int64_t monotonicNanoseconds_ = 0;
  int64_t wallRemainder_ = 0;
  int32_t localOffsetSeconds_;
  // Every advance ends the current epoch: its descriptor turns readable for
  // good and a fresh one takes its place, so each waiter sees the change.
  std::shared_ptr<Epoch> epoch_;
};

// Makes a clock the process's clock for the life of this object, then puts
// back the one that was there.
class ScopedClockOverride {
 public:
  explicit ScopedClockOverride(Clock& clock) : previous_(ReplaceCurrentClock(&clock)) {}
  ~ScopedClockOverride() { ReplaceCurrentClock(previous_); }
  ScopedClockOverride(const ScopedClockOverride&) = delete;
  ScopedClockOverride& operator=(const ScopedClockOverride&) = delete;

 private:
  Clock* previous_;
};

// A manual clock that is the process's clock while it lives.
class ScopedManualClock : public ManualClock {
 public:
  explicit ScopedManualClock(int64_t wallMilliseconds = kDefaultWallMilliseconds, int32_t localOffsetSeconds = 0)
      : ManualClock(wallMilliseconds, localOffsetSeconds), override_(*this) {}

 private:
  ScopedClockOverride override_;
};

// A manual clock for code whose waits all happen on one thread, such as an
// event loop and the timers it serves: a wait that finds nothing ready moves
// the clock straight to its deadline, so each timer fires in its turn without
// real time passing. A wait without a deadline blocks as on the manual clock.
class ScopedVirtualTimeClock : public ScopedManualClock {
 public:
  using ScopedManualClock::ScopedManualClock;
  int Poll(pollfd* fds, std::size_t count, int64_t deadlineNanoseconds) override;
};

}  // namespace ZqClock
