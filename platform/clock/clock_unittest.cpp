// Tests of the clock service: the production clock's basics, the manual clock and its override.
#include "platform/clock/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/clock/clock_testing.h"

namespace ZqClock {
namespace {

TEST(Clock, ProductionClockMovesForwardAndConvertsBothWays) {
  const int64_t before = MonotonicNanoseconds();
  EXPECT_GE(MonotonicNanoseconds(), before);
  EXPECT_GT(WallSeconds(), 1600000000);  // after September 2020

  std::tm local{};
  // The round trip through the machine's own zone must give back the same instant.
  ASSERT_TRUE(ToLocalTime(1709294400, local));
  int64_t back = 0;
  ASSERT_TRUE(FromLocalTime(local, back));
  EXPECT_EQ(back, 1709294400);
  // A deadline already passed answers at once.
  EXPECT_EQ(Poll(nullptr, 0, MonotonicNanoseconds()), 0);
}

TEST(Clock, OverrideReplacesTheClockAndRestoresItWhenItEnds) {
  {
    // Wall time starts at 5000 ms and monotonic time at 0. Setting the wall time to -1 ms then
    // gives WallSeconds -1, because it rounds down, and monotonic time stays at 1500.
    ManualClock clock(5000, 3600);
    ScopedClockOverride use(clock);
    EXPECT_EQ(WallMilliseconds(), 5000);
    EXPECT_EQ(MonotonicMilliseconds(), 0);
    clock.Advance(1500);
    EXPECT_EQ(WallMilliseconds(), 6500);
    EXPECT_EQ(MonotonicMilliseconds(), 1500);
    clock.SetWallMilliseconds(-1);
    EXPECT_EQ(WallSeconds(), -1);
    EXPECT_EQ(MonotonicMilliseconds(), 1500);
  }
  EXPECT_GT(WallSeconds(), 1600000000);
}

TEST(Clock, ManualLocalTimeIsUtcShiftedByItsOffset) {
  // The default instant is 12:00 UTC on 1 March 2024. With a -5 hour offset it reads as 07:00
  // local, with tm_year 124 counting from 1900 and tm_mon 2 counting from 0.
  ScopedManualClock clock(ManualClock::kDefaultWallMilliseconds, -5 * 3600);
  std::tm local{};
  ASSERT_TRUE(ToLocalTime(WallSeconds(), local));
  EXPECT_EQ(local.tm_year, 124);
  EXPECT_EQ(local.tm_mon, 2);
  EXPECT_EQ(local.tm_mday, 1);
  EXPECT_EQ(local.tm_hour, 7);
  EXPECT_EQ(local.tm_gmtoff, -5 * 3600);
  int64_t utc = 0;
  ASSERT_TRUE(FromLocalTime(local, utc));
  EXPECT_EQ(utc, WallSeconds());
}

TEST(Clock, AdvancingWakesEveryWaiterWhoseDeadlineItPasses) {
  ScopedManualClock clock;
  std::atomic<int> woken{0};
  std::thread shortWait([&] {
    EXPECT_EQ(Poll(nullptr, 0, DeadlineAfterMilliseconds(1000)), 0);
    ++woken;
  });
  std::thread longWait([&] {
    EXPECT_EQ(Poll(nullptr, 0, DeadlineAfterMilliseconds(5000)), 0);
    ++woken;
  });
  // Advancing before both threads block could land before they have read their deadlines.
  // AwaitWaiters makes sure both wait on the current epoch.
  clock.AwaitWaiters(2);
  clock.Advance(999);
  // An advance that reaches no deadline wakes both, and both wait again.
  clock.AwaitWaiters(2);
  EXPECT_EQ(woken.load(), 0);
  // 1000 ms have now passed, exactly the short deadline, and >= in Poll counts that as passed.
  clock.Advance(1);
  shortWait.join();
  EXPECT_EQ(woken.load(), 1);
  // The advance left a fresh epoch with no waiters. Waiting for the long thread to block on it
  // again makes the 4000 ms advance wake it.
  clock.AwaitWaiters(1);
  clock.Advance(4000);
  longWait.join();
  EXPECT_EQ(woken.load(), 2);
}

TEST(Clock, DeadlinesFarAwayNeverOverflow) {
  ScopedManualClock clock;
  clock.Advance(1000);
  // A kNoDeadline span reaches past any representable deadline, so the limit itself comes back.
  // 0xFFFFFFFF ms is simply added to the current 1000 ms, that is 1000000000 ns.
  EXPECT_EQ(DeadlineAfterMilliseconds(kNoDeadline), kNoDeadline);
  EXPECT_EQ(DeadlineAfterMilliseconds(0xFFFFFFFF), 1000000000 + int64_t{0xFFFFFFFF} * 1000000);
}

}  // namespace
}  // namespace ZqClock
