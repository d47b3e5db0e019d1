// Tests of the file-time conversions.
#include "platform/file/filetime.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace {

TEST(FileTime, ConvertsSecondsSince1970BothWays) {
  struct Case {
    int64_t seconds;
    uint64_t units;
  };
  // 0 maps to 11644473600 × 10^7 units, and -11644473600, the start of 1601, maps to 0.
  const Case cases[] = {
      {0, 116444736000000000ULL},
      {1, 116444736010000000ULL},
      {-11644473600LL, 0},
      {1700000000, 116444736000000000ULL + 1700000000ULL * 10000000ULL},
  };
  for (const Case& c : cases) {
    FILETIME ft;
    ASSERT_TRUE(ZqFile::TimeToFileTime(c.seconds, ft)) << c.seconds;
    EXPECT_EQ(ZqFile::FileTimeToUInt64(ft), c.units) << c.seconds;
    EXPECT_EQ(ZqFile::FileTimeToTime(ft), c.seconds) << c.seconds;
  }
}

TEST(FileTime, RefusesSecondsOutsideTheFileTimeRange) {
  FILETIME ft;
  // One second before 1601 is refused, and both int64_t extremes are refused without overflowing.
  EXPECT_FALSE(ZqFile::TimeToFileTime(-11644473601LL, ft));
  EXPECT_FALSE(ZqFile::TimeToFileTime(INT64_MAX, ft));
  EXPECT_FALSE(ZqFile::TimeToFileTime(INT64_MIN, ft));
}

// Sets TZ for one test and puts it back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = getenv("TZ"))
      m_old = old;
    setenv("TZ", zone, 1);
    // tzset makes the C library read the new TZ now rather than keep a zone it already loaded.
    tzset();
  }
  ~ScopedTimeZone() {
    if (m_old)
      setenv("TZ", m_old->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> m_old;
};

TEST(FileTime, LocalTimeUsesTheOffsetOfThatDate) {
  // Central European time: +1 h in winter, +2 h in summer.
  ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    int64_t utcSeconds;
    int64_t offsetSeconds;
  };
  const Case cases[] = {
      {1704110400, 3600},  // 2024-01-01 12:00 UTC
      {1719835200, 7200},  // 2024-07-01 12:00 UTC
  };
  for (const Case& c : cases) {
    FILETIME utc, local, back;
    ASSERT_TRUE(ZqFile::TimeToFileTime(c.utcSeconds, utc));
    // 1234567 units are added so the round trip also shows the sub-second part surviving both
    // conversions.
    utc = ZqFile::FileTimeFromUInt64(ZqFile::FileTimeToUInt64(utc) + 1234567);  // keeps the sub-second part
    ASSERT_TRUE(ZqFile::FileTimeToLocalFileTime(utc, local));
    // The local count exceeds UTC by exactly that date's offset: 3600 s in January and 7200 s in
    // July.
    EXPECT_EQ(ZqFile::FileTimeToUInt64(local) - ZqFile::FileTimeToUInt64(utc),
              static_cast<uint64_t>(c.offsetSeconds) * 10000000ULL);
    ASSERT_TRUE(ZqFile::LocalFileTimeToFileTime(local, back));
    EXPECT_EQ(ZqFile::FileTimeToUInt64(back), ZqFile::FileTimeToUInt64(utc));
  }
}

}  // namespace
