// Tests of date-time formatting by the user's locale pictures, and of the UTC time helpers.
#include "libraries/zqdatautilitieslib/localeutils.h"

#include <gtest/gtest.h>

#include <cmath>

#include "libraries/errors/zqexception.h"
#include "platform/clock/clock_testing.h"
#include "platform/locale/locale_testing.h"
#include "platform/oleaut/invalidargexception.h"

namespace {

// Installs a locale for the test and a clock standing at 2026-05-04 10:00 local time.
class FormatDateTimeTest : public testing::Test {
 protected:
  // The fixture starts in en_US, and the clock is manual, so relative formatting compares against
  // a fixed day rather than the real date.
  FormatDateTimeTest() : locale_(*FindLocaleEntry("en_US")), clock_(1777888800000, 0) {}
  // SetUp points the locale source at the fixture's fake. TearDown sets it back to null so the
  // source does not outlive the fixture that owns it.
  void SetUp() override { SetLocaleSource(&locale_); }
  void TearDown() override { SetLocaleSource(nullptr); }
  // Replaces the fake's contents in place, so the pointer handed to SetLocaleSource in SetUp stays
  // valid while the locale changes.
  void UseLocale(const char* name) { locale_ = FakeLocaleSource(*FindLocaleEntry(name)); }

  FakeLocaleSource locale_;
  ZqClock::ScopedManualClock clock_;
};

// In 12-hour form 13:07:09 has a single-digit hour, and its minutes and seconds need zero padding,
// so the expectations show which pictures pad.
const COleDateTime kMay4At130709(2026, 5, 4, 13, 7, 9);
const COleDateTime kMay4(2026, 5, 4, 0, 0, 0);

TEST_F(FormatDateTimeTest, PicturesPerLocale) {
  struct Case {
    const char* locale;
    int kind;
    DWORD flags;
    const char* text;
  };
  // Kinds 5 and -1 are outside the known kinds and format as an empty string rather than failing.
  // dtfNoSeconds together with dtfNoMinutes leaves only the hour, "1 PM".
  const Case cases[] = {
      {"en_US", dtkDate, 0, "5/4/2026"},
      {"en_US", dtkDate, dtfNoYear, "5/4"},
      {"en_US", dtkTime, 0, "1:07:09 PM"},
      {"en_US", dtkTime, dtfNoSeconds, "1:07 PM"},
      {"en_US", dtkTime, dtfNoSeconds | dtfNoMinutes, "1 PM"},
      {"en_US", dtkDateAndTime, dtfNoSeconds, "5/4/2026 1:07 PM"},
      {"en_GB", dtkDateAndTime, 0, "04/05/2026 13:07:09"},
      {"en_GB", dtkDate, dtfNoYear, "04/05"},
      {"de_DE", dtkDateAndTime, dtfNoSeconds, "04.05.2026 13:07"},
      {"de_DE", dtkDate, dtfNoYear, "04.05"},
      {"fr_FR", dtkDateAndTime, 0, "04/05/2026 13:07:09"},
      {"en_US", 5, 0, ""},
      {"en_US", -1, 0, ""},
  };
  for (const Case& c : cases) {
    UseLocale(c.locale);
    EXPECT_EQ(FormatDateTime(kMay4At130709, c.flags, c.kind, false), c.text) << c.locale << " " << c.kind;
  }
}

TEST_F(FormatDateTimeTest, PictureTrimmingAndConversion) {
  struct Case {
    const char* shortDate;
    const char* timeFormat;
    COleDateTime value;
    DWORD flags;
    const char* text;
  };
  // dtfNoYear removes the year and the separator beside it, so "yyyy-MM-dd" gives "05-04" and "dd
  // MMMM yyyy" gives "04 May". "gg" yields nothing here, which leaves two spaces before the time.
  // "yy" prints 2026 as 26 but prints 1850 in full, and "y" prints 2005 as 5.
  const Case cases[] = {
      {"yyyy-MM-dd", "HH:mm:ss", kMay4At130709, dtfNoYear, "05-04 13:07:09"},
      {"dd MMMM yyyy", "HH:mm:ss", kMay4At130709, dtfNoYear, "04 May 13:07:09"},
      {"dddd, MMMM d, yyyy gg", "hh:mm:ss t", kMay4At130709, 0, "Monday, May 4, 2026  01:07:09 PM"},
      {"ddd MMM d yy", "H:m:s", COleDateTime(2026, 1, 2, 3, 4, 5), 0, "Fri Jan 2 26 3:4:5"},
      {"d.M.yy", "H.mm", COleDateTime(1850, 6, 1, 8, 30, 0), dtfNoSeconds, "1.6.1850 8.30"},
      {"d.M.y", "H.mm", COleDateTime(1850, 6, 1, 8, 30, 0), 0, "1.6.1850 8.30"},
      {"d.M.y", "H.mm", COleDateTime(2005, 6, 1, 8, 30, 0), 0, "1.6.5 8.30"},
      {"'day' d", "tt h", kMay4At130709, 0, "'4a26' 4 PM 1"},  // quoted text is not special
  };
  for (const Case& c : cases) {
    // Only the two pictures change between cases, and dtkDateAndTime joins the short date and the
    // time with one space.
    locale_.SetItem(LOCALE_SSHORTDATE, c.shortDate);
    locale_.SetItem(LOCALE_STIMEFORMAT, c.timeFormat);
    EXPECT_EQ(FormatDateTime(c.value, c.flags, dtkDateAndTime, false), c.text) << c.shortDate;
  }
}

TEST_F(FormatDateTimeTest, AutomaticKind) {
  struct Case {
    DATE value;
    bool noDate1900;
    const char* text;
  };
  // Day 0 is 12/30/1899. With noDate1900 false, a value on day 0 shows only its time; with it
  // true, day 2 (1/1/1900) is the one shown as time only. A date plus 0.000001 days (about 0.09 s)
  // still shows no time. -0.25 is 6 AM on day 0 because negative values keep the fraction's
  // absolute value, as -1.25 on 12/29 shows.
  const Case cases[] = {
      {kMay4, false, "5/4/2026"},
      {kMay4.m_dt + 0.000001, false, "5/4/2026"},  // a fraction of a second is no time of day
      {kMay4At130709, false, "5/4/2026 1:07 PM"},
      {0.5, false, "12:00 PM"},
      {0.5, true, "12/30/1899 12:00 PM"},
      {2.5, false, "1/1/1900 12:00 PM"},
      {2.5, true, "12:00 PM"},
      {-0.25, false, "6:00 AM"},
      {-1.25, false, "12/29/1899 6:00 AM"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatDateTime(COleDateTime(c.value), dtfNoSeconds, dtkAutomatic, c.noDate1900), c.text) << c.value;
}

TEST_F(FormatDateTimeTest, RelativeKind) {
  // The clock stands at 10:00 on 5/4/2026, so 13:07 later that day still counts as today. One
  // second before midnight of the previous day, and the same moment a year earlier, both get "on"
  // and the short date.
  EXPECT_EQ(FormatDateTime(kMay4At130709, 0, dtkRelative, false), "today");
  EXPECT_EQ(FormatDateTime(COleDateTime(2026, 5, 3, 23, 59, 59), 0, dtkRelative, false), "on 5/3/2026");
  EXPECT_EQ(FormatDateTime(COleDateTime(2025, 5, 4, 10, 0, 0), 0, dtkRelative, false), "on 5/4/2025");
}

TEST_F(FormatDateTimeTest, InvalidValueFormatsWithoutFailing) {
  // NaN gives a fixed text instead of an exception. A value of 1e12 days, far past any date, still
  // gets the relative "on" prefix.
  EXPECT_EQ(FormatDateTime(COleDateTime(NAN), 0, dtkAutomatic, true), "Invalid DateTime");
  EXPECT_EQ(FormatDateTime(COleDateTime(1e12), 0, dtkRelative, false), "on Invalid DateTime");
}

TEST_F(FormatDateTimeTest, LocaleReadFailuresNameTheirCause) {
  struct Case {
    DWORD error;
    const char* text;
  };
  // Each named error code yields its symbolic name, and any other code falls back to its number in
  // parentheses.
  const Case cases[] = {
      {87, "CZqLocale::GetLocaleInfoString : GetLocaleInfoEx returned ERROR_INVALID_PARAMETER"},
      {122, "CZqLocale::GetLocaleInfoString : GetLocaleInfoEx returned ERROR_INSUFFICIENT_BUFFER"},
      {1004, "CZqLocale::GetLocaleInfoString : GetLocaleInfoEx returned ERROR_INVALID_FLAGS"},
      {5, "CZqLocale::GetLocaleInfoString : GetLocaleInfoEx returned error (5)"},
  };
  for (const Case& c : cases) {
    // Makes the fake's reads fail with this code. Reaching ADD_FAILURE means FormatDateTime did
    // not propagate the error.
    locale_.FailWith(c.error);
    try {
      FormatDateTime(kMay4, 0, dtkDate, false);
      ADD_FAILURE() << c.error;
    } catch (const CZqException& e) {
      EXPECT_EQ(e.GetErrorText(), c.text);
    }
  }
  // A code of 0 ends the injected failures, as the successful read on the last line shows. So the
  // throw just before it comes from the item asked for, not from a leftover error.
  locale_.FailWith(0);
  EXPECT_THROW(GetZqLocale().GetLocaleInfoString(0x4242), CZqException);
  EXPECT_EQ(GetZqLocale().GetLocaleInfoString(LOCALE_SLONGDATE), "dddd, MMMM d, yyyy");
}

// Returns the time of day in milliseconds. fabs matters before day 0, where the fraction is
// negative: 12/29/1899 06:00 is -1.25, and 0.25 * 86400000 = 21600000.
double MillisecondsOfDay(const COleDateTime& value) {
  const double whole = std::trunc(value.m_dt);
  return std::fabs(value.m_dt - whole) * 86400000.0;
}

TEST(SystemTimeToDateTimeTest, KeepsMilliseconds) {
  struct Case {
    SYSTEMTIME time;
    double millisecondsOfDay;
  };
  // The SYSTEMTIME fields are year, month, day of week, day, hour, minute, second and
  // milliseconds. The day of week is left 0, and the result's day is checked against wDay. For
  // example, 12:00:00.250 is 12 * 3600000 + 250 = 43200250.
  const Case cases[] = {
      {{2026, 5, 0, 4, 12, 0, 0, 250}, 43200250.0},
      {{2026, 5, 0, 4, 23, 59, 59, 400}, 86399400.0},
      {{1899, 12, 0, 30, 0, 0, 0, 500}, 500.0},
      {{1899, 12, 0, 29, 6, 0, 0, 750}, 21600750.0},  // before day 0 too
  };
  for (const Case& c : cases) {
    const COleDateTime value = SystemTimeToDateTime(c.time);
    EXPECT_EQ(value.GetStatus(), COleDateTime::valid);
    EXPECT_EQ(value.GetDay(), c.time.wDay);
    EXPECT_NEAR(MillisecondsOfDay(value), c.millisecondsOfDay, 0.01) << c.time.wYear;
  }
}

TEST(SystemTimeToDateTimeTest, RejectsImpossibleFields) {
  // February 30, year 99 and 1000 milliseconds each throw CInvalidArgException rather than rolling
  // over into a valid date.
  const SYSTEMTIME bad[] = {{2026, 2, 0, 30, 0, 0, 0, 0}, {99, 1, 0, 1, 0, 0, 0, 0}, {2026, 1, 0, 1, 0, 0, 0, 1000}};
  for (const SYSTEMTIME& time : bad)
    EXPECT_THROW(SystemTimeToDateTime(time), CInvalidArgException) << time.wYear;
}

TEST(GetCurrentUtcDateTimeTest, ReadsTheClockWithMilliseconds) {
  // 23:30:00.250 is 84600000 + 250 ms into the day. The second argument is nonzero here, yet the
  // result is the UTC time in the comment, so it does not shift the reading.
  ZqClock::ScopedManualClock clock(1777937400250, 7200);  // 2026-05-04 23:30:00.250 UTC
  const COleDateTime now = GetCurrentUtcDateTime();
  EXPECT_EQ(now.Format("%Y-%m-%d %H:%M:%S"), "2026-05-04 23:30:00");
  EXPECT_NEAR(MillisecondsOfDay(now), 84600250.0, 0.01);
}

}  // namespace
