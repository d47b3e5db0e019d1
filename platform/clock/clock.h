// The process's clock service: wall time, monotonic time, local-time conversion and waits with a deadline.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <limits>

namespace ZqClock {

// A deadline that never passes.
inline constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();

// Where every reading of time and every wait with a deadline comes from.
// Production reads the system's clocks and time zone; tests install a manual
// clock (clock_testing.h) that moves only when told to.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since 1 January 1970 UTC.
  virtual int64_t WallMilliseconds() = 0;
  // Nanoseconds since an arbitrary start; never goes back.
  virtual int64_t MonotonicNanoseconds() = 0;
  // The local date and time of a UTC instant (seconds since 1970), with
  // tm_gmtoff set to the offset in force then; false when out of range.
  virtual bool ToLocalTime(int64_t utcSeconds, std::tm& local) = 0;
  // The UTC instant of a local date and time; the zone rules of that date
  // decide (tm_isdst is ignored). False when out of range.
  virtual bool FromLocalTime(const std::tm& local, int64_t& utcSeconds) = 0;
  // Waits like poll() until one of fds is ready or the monotonic time reaches
  // deadline (kNoDeadline: no limit): the number of ready fds, 0 once the
  // deadline has passed, or -1 with errno set. Interrupted waits go on.
  virtual int Poll(pollfd* fds, std::size_t count, int64_t deadlineNanoseconds) = 0;
};

// The process's clock: the production one unless a test has overridden it.
Clock& Current();

inline int64_t WallMilliseconds() { return Current().WallMilliseconds(); }
inline int64_t WallSeconds() {
  const int64_t ms = WallMilliseconds();
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}
inline int64_t MonotonicNanoseconds() { return Current().MonotonicNanoseconds(); }
inline int64_t MonotonicMilliseconds() { return MonotonicNanoseconds() / 1000000; }
inline bool ToLocalTime(int64_t utcSeconds, std::tm& local) { return Current().ToLocalTime(utcSeconds, local); }
inline bool FromLocalTime(const std::tm& local, int64_t& utcSeconds) {
  return Current().FromLocalTime(local, utcSeconds);
}
inline int Poll(pollfd* fds, std::size_t count, int64_t deadlineNanoseconds) {
  return Current().Poll(fds, count, deadlineNanoseconds);
}

// The monotonic deadline that lies the given milliseconds from now.
int64_t DeadlineAfterMilliseconds(int64_t milliseconds);

}  // namespace ZqClock
