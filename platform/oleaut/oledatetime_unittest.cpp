// Tests of OLE date conversions, the wall clock and COleDateTime formatting.
#include "platform/oleaut/oledatetime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/clock/clock_testing.h"

namespace {

// Checks the OLE date code against a table of known dates. Each date is converted from fields to a
// DATE and back, on both sides of day 0, across leap days and at both range ends. Further tests
// cover rejected fields, out-of-range, NaN and infinite dates, rounding to the nearest second
// across midnight, and each Format code with and without "#". A COleDateTime made by a static
// initialiser shows that the epoch constant is ready before main. The clock test installs a manual
// clock with a fixed UTC time and a two-hour offset, so the local date is a day later.
struct DateCase {
  int year, month, day, hour, minute, second;
  DATE date;
};

// Known OLE dates, including both sides of day 0 and leap days.
const DateCase kDates[] = {
    {1899, 12, 30, 0, 0, 0, 0.0},
    {1899, 12, 30, 12, 0, 0, 0.5},
    {1899, 12, 31, 0, 0, 0, 1.0},
    {1900, 1, 1, 12, 0, 0, 2.5},
    {1899, 12, 29, 0, 0, 0, -1.0},
    {1899, 12, 29, 6, 0, 0, -1.25},
    {1899, 12, 28, 18, 0, 0, -2.75},
    {1850, 6, 1, 0, 0, 0, -18109.0},
    {1900, 3, 1, 0, 0, 0, 61.0},  // 1900 has no 29 February
    {2000, 2, 29, 0, 0, 0, 36585.0},
    {2024, 2, 29, 13, 7, 9, 45351.0 + (13 * 3600 + 7 * 60 + 9) / 86400.0},
    {2026, 5, 4, 0, 0, 0, 46146.0},
    {100, 1, 1, 0, 0, 0, -657434.0},
    {9999, 12, 31, 23, 59, 59, 2958465.0 + 86399 / 86400.0},
};

// Made before main, as the system's constant dates are.
const COleDateTime kStaticDate(2026, 5, 4, 0, 0, 0);

TEST(OleDateTest, FieldsToDateAndBack) {
  EXPECT_EQ(kStaticDate.m_dt, 46146.0);
  for (const DateCase& c : kDates) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day << " " << c.hour);
    COleDateTime value(c.year, c.month, c.day, c.hour, c.minute, c.second);
    ASSERT_EQ(value.GetStatus(), COleDateTime::valid);
    EXPECT_NEAR(value.m_dt, c.date, 1e-9);

    COleDateTime back(c.date);
    ASSERT_EQ(back.GetStatus(), COleDateTime::valid);
    EXPECT_EQ(back.GetYear(), c.year);
    EXPECT_EQ(back.GetMonth(), c.month);
    EXPECT_EQ(back.GetDay(), c.day);
    EXPECT_EQ(back.GetHour(), c.hour);
    EXPECT_EQ(back.GetMinute(), c.minute);
    EXPECT_EQ(back.GetSecond(), c.second);
  }
}

TEST(OleDateTest, InvalidFieldsAndDates) {
  const int badFields[][6] = {{1900, 2, 29, 0, 0, 0}, {2023, 2, 29, 0, 0, 0}, {99, 12, 31, 0, 0, 0},
                              {10000, 1, 1, 0, 0, 0}, {2026, 13, 1, 0, 0, 0}, {2026, 4, 31, 0, 0, 0},
                              {2026, 1, 1, 24, 0, 0}, {2026, 1, 1, 0, 60, 0}, {2026, 1, 1, 0, 0, 60}};
  for (const auto& f : badFields)
    EXPECT_EQ(COleDateTime(f[0], f[1], f[2], f[3], f[4], f[5]).GetStatus(), COleDateTime::invalid) << f[0];

  const DATE badDates[] = {-657435.0, 2958466.0, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity()};
  for (DATE d : badDates) {
    COleDateTime value(d);
    EXPECT_EQ(value.GetStatus(), COleDateTime::invalid) << d;
    EXPECT_EQ(value.GetYear(), -1);
    EXPECT_EQ(value.Format("%Y"), "Invalid DateTime");
    SYSTEMTIME st{};
    EXPECT_FALSE(VariantTimeToSystemTime(d, &st));
  }
  COleDateTime nullValue;
  nullValue.SetStatus(COleDateTime::null);
  EXPECT_EQ(nullValue.Format("%Y"), "");
}

TEST(OleDateTest, TimeRoundsToTheNearestSecond) {
  // Half a second before midnight belongs to the next day on both sides of day 0.
  const double halfSecond = 0.5 / 86400;
  COleDateTime late(1.0 - halfSecond / 2);  // a quarter second before 31 December 1899
  EXPECT_EQ(late.GetDay(), 31);
  EXPECT_EQ(late.GetHour(), 0);
  COleDateTime lateNegative(-1.0 - (1.0 - halfSecond / 2));  // 29 December, 23:59:59.75
  EXPECT_EQ(lateNegative.GetDay(), 30);
  EXPECT_EQ(lateNegative.GetHour(), 0);
  COleDateTime early(2.5 + 0.4 / 86400);
  EXPECT_EQ(early.GetSecond(), 0);
}

TEST(OleDateTest, FormatCodes) {
  const COleDateTime value(2026, 5, 4, 13, 7, 9);  // a Monday
  struct Case {
    const char* picture;
    const char* text;
  };
  const Case cases[] = {
      {"%Y-%m-%d %H:%M:%S", "2026-05-04 13:07:09"},
      {"%#m/%#d/%Y %#I:%M:%S %p", "5/4/2026 1:07:09 PM"},
      {"%d.%m.%y", "04.05.26"},
      {"%#y|%#H|%#M|%#S|%I|%#p", "26|13|7|9|01|PM"},
      {"%A %a %B %b", "Monday Mon May May"},
      {"%j %w %%", "124 1 %"},
      {"%Q %", "%Q %"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(value.Format(c.picture), c.text) << c.picture;
  EXPECT_EQ(COleDateTime(1850, 6, 1, 0, 5, 0).Format("%#I:%M %p %Y %y"), "12:05 AM 1850 50");
  EXPECT_EQ(COleDateTime(100, 1, 1, 0, 0, 0).Format("%Y %A"), "100 Friday");
}

TEST(OleDateTest, SystemTimeConversions) {
  SYSTEMTIME st{2024, 2, 0, 29, 23, 59, 58, 999};
  DATE date = 0;
  ASSERT_TRUE(SystemTimeToVariantTime(&st, &date));
  SYSTEMTIME back{};
  ASSERT_TRUE(VariantTimeToSystemTime(date, &back));
  EXPECT_EQ(back.wYear, 2024);
  EXPECT_EQ(back.wMonth, 2);
  EXPECT_EQ(back.wDay, 29);
  EXPECT_EQ(back.wDayOfWeek, 4);  // Thursday
  EXPECT_EQ(back.wSecond, 58);    // milliseconds are not carried
  EXPECT_EQ(back.wMilliseconds, 0);
  st.wMonth = 0;
  EXPECT_FALSE(SystemTimeToVariantTime(&st, &date));
}

TEST(OleDateTest, ClockGivesUtcAndLocalTime) {
  // 2026-05-04 23:30:00.250 UTC, local time two hours ahead.
  ZqClock::ScopedManualClock clock(1777937400250, 7200);
  SYSTEMTIME utc{}, local{};
  GetSystemTime(&utc);
  GetLocalTime(&local);
  const COleDateTime now = COleDateTime::GetCurrentTime();

  EXPECT_EQ(utc.wYear, 2026);
  EXPECT_EQ(utc.wMonth, 5);
  EXPECT_EQ(utc.wDay, 4);
  EXPECT_EQ(utc.wHour, 23);
  EXPECT_EQ(utc.wMinute, 30);
  EXPECT_EQ(utc.wMilliseconds, 250);
  EXPECT_EQ(local.wDay, 5);
  EXPECT_EQ(local.wHour, 1);
  EXPECT_EQ(now.Format("%Y-%m-%d %H:%M:%S"), "2026-05-05 01:30:00");
}

}  // namespace
