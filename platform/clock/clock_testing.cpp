// The manual clock: time that moves only when a test says so, and waits that wake when it does.
#include "platform/clock/clock_testing.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

namespace ZqClock {

// An eventfd that stays unreadable until End writes to it; from then on it polls readable for
// good. waiters counts the threads blocked on this epoch.
struct ManualClock::Epoch {
  Epoch() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Epoch() {
    if (fd >= 0)
      close(fd);
  }
  void End() {
    uint64_t one = 1;
    // Only EINTR is retried. One nonzero count already leaves the descriptor readable for every
    // later poll.
    while (fd >= 0 && write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
  int fd;
  int waiters = 0;  // under the clock's mutex
};

ManualClock::ManualClock(int64_t wallMilliseconds, int32_t localOffsetSeconds)
    : wallMilliseconds_(wallMilliseconds), localOffsetSeconds_(localOffsetSeconds), epoch_(std::make_shared<Epoch>()) {}

ManualClock::~ManualClock() = default;

void ManualClock::AdvanceNanoseconds(int64_t nanoseconds) {
  std::lock_guard<std::mutex> guard(mutex_);
  // A zero or negative advance returns before the epoch ends, so no waiter wakes.
  if (nanoseconds <= 0)
    return;
  // The wall clock keeps whole milliseconds; the part below one is carried.
  wallRemainder_ += nanoseconds % 1000000;
  // Example: two advances of 1500000 ns. The first leaves remainder 500000 and adds 1 ms. The
  // second brings the remainder to 1000000 and adds 1+1 ms, leaving remainder 0: 3 ms in all.
  wallMilliseconds_ += nanoseconds / 1000000 + wallRemainder_ / 1000000;
  wallRemainder_ %= 1000000;
  monotonicNanoseconds_ += nanoseconds;
  // Ending the old epoch wakes every Poll blocked on it. Those threads still hold it through their
  // shared_ptr, while later waits watch the fresh epoch, which starts with no waiters.
  epoch_->End();
  epoch_ = std::make_shared<Epoch>();
}

void ManualClock::SetWallMilliseconds(int64_t wallMilliseconds) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Monotonic time and the epoch are left alone, so no deadline passes and no waiter wakes.
  wallMilliseconds_ = wallMilliseconds;
}

void ManualClock::SetLocalOffsetSeconds(int32_t localOffsetSeconds) {
  std::lock_guard<std::mutex> guard(mutex_);
  localOffsetSeconds_ = localOffsetSeconds;
}

int ManualClock::Waiters() {
  std::lock_guard<std::mutex> guard(mutex_);
  return epoch_->waiters;
}

void ManualClock::AwaitWaiters(int count) {
  // A test helper only: it spins on the real scheduler, never on time.
  while (Waiters() < count)
    std::this_thread::yield();
}

int64_t ManualClock::WallMilliseconds() {
  std::lock_guard<std::mutex> guard(mutex_);
  return wallMilliseconds_;
}

int64_t ManualClock::MonotonicNanoseconds() {
  std::lock_guard<std::mutex> guard(mutex_);
  return monotonicNanoseconds_;
}

bool ManualClock::ToLocalTime(int64_t utcSeconds, std::tm& local) {
  int32_t offset;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    offset = localOffsetSeconds_;
  }
  const time_t shifted = static_cast<time_t>(utcSeconds + offset);
  // gmtime_r on the shifted instant yields the local fields directly. For example, 12:00 UTC with
  // offset -18000 gives 07:00.
  if (!gmtime_r(&shifted, &local))
    return false;
  local.tm_gmtoff = offset;
  local.tm_isdst = 0;
  return true;
}

bool ManualClock::FromLocalTime(const std::tm& local, int64_t& utcSeconds) {
  int32_t offset;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    offset = localOffsetSeconds_;
  }
  std::tm parts = local;
  const time_t asUtc = timegm(&parts);
  // timegm answers -1 both on failure and for the real instant one second before 1970. The
  // normalised fields tell the two apart: year 69, day 364 of the year.
  if (asUtc == static_cast<time_t>(-1) && (parts.tm_year != 69 || parts.tm_yday != 364))
    return false;
  utcSeconds = int64_t{asUtc} - offset;
  return true;
}

int ManualClock::Poll(pollfd* fds, std::size_t count, int64_t deadline) {
  // One extra slot after the caller's fds carries the epoch's eventfd. The caller's revents are
  // written back only at the end.
  std::vector<pollfd> all(fds, fds + count);
  all.push_back(pollfd{-1, POLLIN, 0});
  int result;
  for (;;) {
    std::shared_ptr<Epoch> epoch;
    bool passed;
    {
      // The epoch is taken with the time it belongs to, so an advance after
      // this point ends the epoch being watched.
      std::lock_guard<std::mutex> guard(mutex_);
      epoch = epoch_;
      passed = monotonicNanoseconds_ >= deadline;
      if (!passed)
        ++epoch->waiters;
    }
    // Once the deadline has passed, the slot is -1, which poll ignores, and a zero timeout makes
    // this a single check of the caller's fds.
    all.back().fd = passed ? -1 : epoch->fd;
    for (auto& p : all)
      p.revents = 0;
    // Before the deadline the wait has no timeout: only a ready fd or the end of the epoch wakes
    // it.
    result = poll(all.data(), all.size(), passed ? 0 : -1);
    if (!passed) {
      std::lock_guard<std::mutex> guard(mutex_);
      --epoch->waiters;
    }
    if (result < 0 && errno == EINTR)
      continue;
    if (result < 0)
      break;
    // The epoch slot's readiness is not counted. If only the epoch fired, the loop takes the new
    // epoch and checks the deadline again.
    result -= all.back().revents != 0 ? 1 : 0;
    if (result > 0 || passed)
      break;
  }
  for (std::size_t i = 0; i < count; ++i)
    fds[i].revents = all[i].revents;
  return result;
}

int ScopedVirtualTimeClock::Poll(pollfd* fds, std::size_t count, int64_t deadline) {
  int ready;
  do {
    // A zero-timeout check first, so ready fds are answered without moving time.
    ready = poll(fds, count, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready != 0 || deadline == kNoDeadline)
    return ready != 0 ? ready : ManualClock::Poll(fds, count, deadline);
  const int64_t now = MonotonicNanoseconds();
  // If nothing is ready, the clock jumps straight to the deadline, which also wakes other waiters,
  // and the wait answers 0 as timed out. A wait with no deadline blocks as on the manual clock.
  if (deadline > now)
    AdvanceNanoseconds(deadline - now);
  return 0;
}

}  // namespace ZqClock
