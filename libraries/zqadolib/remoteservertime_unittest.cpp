// Tests of the server clock: the difference to the local clock, the server's UTC offset and invalid times.
#include "libraries/zqadolib/remoteservertime.h"

#include <gtest/gtest.h>

#include "platform/clock/clock_testing.h"
#include "platform/com/comerror.h"

namespace {

// 1 March 2024 12:00:00 UTC as an OLE date.
constexpr DATE kClockNow = 45352.5;

// Each case uses a fresh object; the expected difference is local time minus server time in days,
// and an offset in minutes becomes days over 1440, so 120 minutes gives 1/12 day.
TEST(RemoteServerTimeTest, DifferenceAndOffsetAtSynchronisation) {
  ZqClock::ManualClock clock;
  ZqClock::ScopedClockOverride clockOverride(clock);
  const struct {
    const char* what;
    DATE server;
    std::optional<LONG> offsetMinutes;
    double difference;
    double offset;  // stays 0 when none is given
  } cases[] = {
      {"server one hour behind", kClockNow - 1.0 / 24, 120, 1.0 / 24, 120.0 / 1440},
      {"server ahead, no offset", kClockNow + 0.5, std::nullopt, -0.5, 0},
      {"negative offset", kClockNow, -300, 0, -300.0 / 1440},
      // 29 December 1899 06:00 lies 0.75 days before day 0 on a continuous scale.
      {"date before 1900", -1.25, std::nullopt, kClockNow + 0.75, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IRemoteServerTimeImpl time;
    // Moving the clock before each sync keeps the recorded tick above zero, so the final check can
    // tell that a sync took place.
    clock.Advance(1);
    time.SetServerTime(COleDateTime(c.server), c.offsetMinutes);
    // The pre-1900 case expects local minus -0.75, not minus the raw -1.25, so a negative OLE date
    // is read on the continuous scale before subtracting.
    EXPECT_NEAR(time.clockDifference.m_span, c.difference, 1e-6);
    EXPECT_EQ(time.clockDifference.m_status, COleDateTimeSpan::valid);
    EXPECT_NEAR(time.serverUtcOffset.m_span, c.offset, 1e-9);
    EXPECT_NE(time.syncTick, 0u);
  }
}

// The first sync, at tick 5, leaves the server one day behind with a 60-minute offset. The invalid
// time, at tick 1005, must throw and leave the difference, the offset and the tick as they were.
TEST(RemoteServerTimeTest, InvalidServerTimeKeepsTheOldValues) {
  ZqClock::ManualClock clock;
  ZqClock::ScopedClockOverride clockOverride(clock);
  clock.Advance(5);
  IRemoteServerTimeImpl time;
  time.SetServerTime(COleDateTime(kClockNow - 1), 60);
  COleDateTime invalid(kClockNow);
  invalid.SetStatus(COleDateTime::invalid);
  clock.Advance(1000);
  try {
    time.SetServerTime(invalid, 0);
    // Reached only when the invalid time did not throw.
    ADD_FAILURE() << "no error";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_INVALIDARG);
    EXPECT_EQ(e.Description(), "Invalid remote server time");
  }
  EXPECT_NEAR(time.clockDifference.m_span, 1.0, 1e-6);
  EXPECT_NEAR(time.serverUtcOffset.m_span, 60.0 / 1440, 1e-9);
  EXPECT_EQ(time.syncTick, 5u);
}

// With no server to ask, a refresh takes the manual clock's own time, expected to be kClockNow,
// with a zero difference.
TEST(RemoteServerTimeTest, WithoutServerTheLocalClockStandsIn) {
  ZqClock::ManualClock clock;
  ZqClock::ScopedClockOverride clockOverride(clock);
  IRemoteServerTimeImpl time;
  time.RefreshServerTime();
  EXPECT_NEAR(time.clockDifference.m_span, 0, 1e-9);
  EXPECT_NEAR(time.localUtcAtSync.m_dt, kClockNow, 1e-6);
}

}  // namespace
