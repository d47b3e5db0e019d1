// Tests of the logger's line layouts, the debugger copy and the user date-time text.
#include "libraries/logging/logger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libraries/errors/zqformat.h"
#include "libraries/logging/logfile.h"
#include "platform/clock/clock_testing.h"
#include "platform/debugoutput/debugoutput.h"
#include "platform/debugoutput/debugoutput_testing.h"
#include "platform/locale/locale_testing.h"
#include "platform/locale/userlocale.h"
#include "platform/threading/threadinfo.h"

namespace {

// Keeps what is written instead of touching a file.
class CapturingLogFile : public CLogFile {
 public:
  // Each write is one entry, so the size of lines counts the lines the logger wrote.
  void Write(const std::string& text) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

// Puts the user's locale to a row of the locale table for one test.
class ScopedUserLocale {
 public:
  // The user's locale reads from this test's own copy of the table row until the destructor resets
  // the source to null.
  explicit ScopedUserLocale(const char* name) : source(*FindLocaleEntry(name)) { SetLocaleSource(&source); }
  ~ScopedUserLocale() { SetLocaleSource(nullptr); }
  FakeLocaleSource source;
};

// A clock whose local time is 2026-05-04 13:07:09 once its tick count has reached 123456.
class FixedClock : public ZqClock::ScopedManualClock {
 public:
  // Advance(123456) moves the clock to the time the comment above gives, and the tick prefix then
  // reads 123456.
  FixedClock() : ScopedManualClock(1777900029000 - 123456, 0) { Advance(123456); }
};

// The expected line with the calling thread's id where the table says 4242.
std::string WithThreadId(std::string line) {
  // "[4242]" is 6 characters. Only its first occurrence is replaced, and lines without it come
  // back unchanged.
  const size_t at = line.find("[4242]");
  if (at != std::string::npos)
    line.replace(at, 6, FormatString("[%u]", GetCurrentThreadId()));
  return line;
}

struct LayoutCase {
  DWORD flags;
  const char* prefix;
  const char* text;
  const char* line;
};

class LoggerLayout : public testing::TestWithParam<LayoutCase> {};

// The locale and the clock are fixed before Log, so the date prefixes of each row are known in
// advance.
TEST_P(LoggerLayout, BuildsTheLineFromTheFlags) {
  const LayoutCase& c = GetParam();
  ScopedUserLocale english("en_US");
  CapturingLogFile file;
  FixedClock clock;
  CLogger logger(&file, c.flags);
  logger.SetPrefix(c.prefix);
  ScopedDebugOutputCapture debugger;
  logger.Log(std::string(c.text));
  ASSERT_EQ(file.lines.size(), 1u);
  EXPECT_EQ(file.lines[0], WithThreadId(c.line));
  // Only the debugger bits send a copy.
  std::vector<std::string> expectedCopy;
  // 0x80010000 is the two debugger bits together. The copy equals the file line because every
  // row's line stays under the 4080-character cut.
  if (c.flags & 0x80010000)
    expectedCopy.push_back(WithThreadId(c.line));
  EXPECT_EQ(debugger.Texts(), expectedCopy);
}

// 0x8 leaves out the ":\t". Without 0x10 the text's own "\r\n" stays in front of the one the
// logger adds. The two long rows show the order: thread id, tick, user date-time, then the prefix.
INSTANTIATE_TEST_SUITE_P(
    Flags, LoggerLayout,
    testing::Values(
        LayoutCase{0x0, "", "Text", ":\tText\r\n"}, LayoutCase{0x8, "", "Text", "[5/4/2026 13:07:09] Text\r\n"},
        LayoutCase{0x1, "", "Text", "[4242]\t:\tText\r\n"}, LayoutCase{0x4, "", "Text", "123456\t:\tText\r\n"},
        LayoutCase{0x2, "", "Text", "5/4/2026 1:07:09 PM\t:\tText\r\n"},
        LayoutCase{0x9, "", "Text", "[5/4/2026 13:07:09] [4242]\tText\r\n"},
        LayoutCase{0x10, "", "Text \t\r\n", ":\tText\r\n"}, LayoutCase{0x0, "", "Text \r\n", ":\tText \r\n\r\n"},
        LayoutCase{0x0, "req123", "Text", "req123\t:\tText\r\n"}, LayoutCase{0x10000, "", "Text", ":\tText\r\n"},
        LayoutCase{0x80000000, "", "Text", ":\tText\r\n"},
        // The channel log's and the performance log's flags.
        LayoutCase{0x80010007, "", "Text", "[4242]\t123456\t5/4/2026 1:07:09 PM\t:\tText\r\n"},
        LayoutCase{0x80010017, "a1b2c3", "Text\r\n", "[4242]\t123456\t5/4/2026 1:07:09 PM\ta1b2c3\t:\tText\r\n"}));

// The string overload writes "%n" unformatted. nullptr picks the char pointer overload and
// produces an empty line.
TEST(CLogger, FormatsPrintfStyleAndKeepsPlainTextAsItIs) {
  CapturingLogFile file;
  CLogger logger(&file, 0);
  logger.Log("%d of %s", 3, "four");
  logger.Log(std::string("100% %s %n"));
  logger.Log(nullptr);
  EXPECT_EQ(file.lines, (std::vector<std::string>{":\t3 of four\r\n", ":\t100% %s %n\r\n", ":\t\r\n"}));
}

// ":\t" plus 5000 characters plus "\r\n" is 5004 characters, which reaches the 4080 limit. The
// copy keeps 4080 characters, and the last one is replaced by '\n'.
TEST(CLogger, DebuggerCopyOfALongLineIsCutAndEndsInALineFeed) {
  CapturingLogFile file;
  CLogger logger(&file, 0x10000);
  ScopedDebugOutputCapture debugger;
  const std::string text(5000, 'x');
  logger.Log(text);
  const std::vector<std::string> texts = debugger.Texts();
  ASSERT_EQ(texts.size(), 1u);
  const std::string& copy = texts[0];
  EXPECT_EQ(copy.size(), 4080u);
  EXPECT_EQ(copy.substr(0, 4079), (":\t" + text).substr(0, 4079));
  EXPECT_EQ(copy.back(), '\n');
  // The file gets the whole line.
  EXPECT_EQ(file.lines[0], ":\t" + text + "\r\n");

  // 4079 characters pass whole.
  logger.Log(std::string(4077 - 2, 'y'));
  // 2 + 4075 + 2 = 4079 characters, one under the limit, so the whole line passes.
  EXPECT_EQ(debugger.Texts()[1].size(), 4079u);
}

TEST(CLogger, WithoutAFileNothingIsWrittenAndNothingFails) {
  // With no file, the debugger bits alone still make the logger build the line and send one copy.
  CLogger logger(nullptr, 0x80010007);
  ScopedDebugOutputCapture debugger;
  logger.Log(std::string("Text"));
  EXPECT_EQ(debugger.Texts().size(), 1u);
}

TEST(FormatUserDateTime, FollowsTheUserLocaleAndLeavesOutMidnight) {
  struct Case {
    const char* locale;
    LogLocalTime time;
    const char* text;
  };
  // The same second is formatted under de_DE, then en_US, then de_DE again. Because the thread's
  // cached text is matched on both pictures, a locale change gives fresh text. The hour 0 row
  // shows 12 AM, and the hour 12 row shows 12 PM.
  for (const Case& c : {Case{"en_US", {2026, 5, 4, 0, 0, 0}, "5/4/2026"},
                        Case{"en_US", {2026, 12, 31, 0, 30, 5}, "12/31/2026 12:30:05 AM"},
                        Case{"en_US", {2026, 1, 2, 12, 0, 0}, "1/2/2026 12:00:00 PM"},
                        Case{"en_US", {2026, 1, 2, 23, 59, 59}, "1/2/2026 11:59:59 PM"},
                        Case{"de_DE", {2026, 5, 4, 13, 7, 9}, "04.05.2026 13:07:09"},
                        // The same second again, under another locale and back.
                        Case{"en_US", {2026, 5, 4, 13, 7, 9}, "5/4/2026 1:07:09 PM"},
                        Case{"de_DE", {2026, 5, 4, 13, 7, 9}, "04.05.2026 13:07:09"},
                        Case{"de_DE", {2026, 5, 4, 13, 7, 10}, "04.05.2026 13:07:10"},
                        Case{"en_GB", {2026, 5, 4, 0, 0, 0}, "04/05/2026"}}) {
    // Each row sets its locale and restores the default when its iteration ends.
    ScopedUserLocale locale(c.locale);
    EXPECT_EQ(FormatUserDateTime(c.time), c.text) << c.locale;
  }
}

TEST(FormatUserDateTime, UnreadableLocaleFallsBackToTheEnglishForm) {
  ScopedUserLocale locale("de_DE");
  EXPECT_EQ(FormatUserDateTime(LogLocalTime{2026, 5, 4, 13, 7, 9}), "04.05.2026 13:07:09");
  // The first call leaves the de_DE text cached for this second. The failed read skips the cache,
  // so the en_US text seen here is not the cached one.
  locale.source.FailWith(1004);
  EXPECT_EQ(FormatUserDateTime(LogLocalTime{2026, 5, 4, 13, 7, 9}), "5/4/2026 1:07:09 PM");
}

}  // namespace
