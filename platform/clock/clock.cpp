// The production clock over the system's clocks and time zone, and the process's current clock.
#include "platform/clock/clock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/clock/clock_testing.h"

namespace ZqClock {
namespace {

int64_t ReadClock(clockid_t id) {
  timespec now{};
  clock_gettime(id, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

class SystemClock : public Clock {
 public:
  int64_t WallMilliseconds() override { return ReadClock(CLOCK_REALTIME) / 1000000; }
  int64_t MonotonicNanoseconds() override { return ReadClock(CLOCK_MONOTONIC); }

  bool ToLocalTime(int64_t utcSeconds, std::tm& local) override {
    const time_t seconds = static_cast<time_t>(utcSeconds);
    return localtime_r(&seconds, &local) != nullptr;
  }

  bool FromLocalTime(const std::tm& local, int64_t& utcSeconds) override {
    std::tm parts = local;
    parts.tm_isdst = -1;
    const time_t seconds = mktime(&parts);
    if (seconds == static_cast<time_t>(-1))
      return false;
    utcSeconds = seconds;
    return true;
  }

  int Poll(pollfd* fds, std::size_t count, int64_t deadline) override {
    for (;;) {
      int waitMs = -1;
      if (deadline != kNoDeadline) {
        const int64_t left = deadline - MonotonicNanoseconds();
        // Rounded up, so a wake-up never comes before the deadline.
        waitMs = left > 0 ? static_cast<int>(std::min<int64_t>((left + 999999) / 1000000, 0x7FFFFFFF)) : 0;
      }
      const int ready = poll(fds, count, waitMs);
      if (ready < 0 && errno == EINTR)
        continue;
      if (ready != 0 || waitMs == 0)
        return ready;
    }
  }
};

std::atomic<Clock*> g_current{nullptr};

// Never destroyed: a thread still running at exit (a log line of the call
// client's channel thread, say) reads the time after the statics have gone.
Clock& SystemClockInstance() {
  static Clock* clock = new SystemClock;
  return *clock;
}

}  // namespace

Clock& Current() {
  Clock* clock = g_current.load(std::memory_order_acquire);
  return clock != nullptr ? *clock : SystemClockInstance();
}

int64_t DeadlineAfterMilliseconds(int64_t milliseconds) {
  const int64_t now = MonotonicNanoseconds();
  if (milliseconds >= (kNoDeadline - now) / 1000000)
    return kNoDeadline;
  return now + milliseconds * 1000000;
}

Clock* ReplaceCurrentClock(Clock* clock) { return g_current.exchange(clock, std::memory_order_acq_rel); }

}  // namespace ZqClock
