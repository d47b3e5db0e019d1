#include "platform/wintypes/asciitext.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Only A-Z and a-z change case: the letters' neighbours in ASCII and the
// Windows-1252 letters above 0x7F stay as they are.
TEST(AsciiTextTest, CaseChangesOnlyAsciiLetters) {
  const std::string text = "@AZ[`az{09 \xC0\xE0\xC9\x8A\x9A\xFF";
  EXPECT_EQ(ZqAscii::ToLower(text), "@az[`az{09 \xC0\xE0\xC9\x8A\x9A\xFF");
  EXPECT_EQ(ZqAscii::ToUpper(text), "@AZ[`AZ{09 \xC0\xE0\xC9\x8A\x9A\xFF");
  EXPECT_EQ(ZqAscii::ToLower(std::string("a\0B", 3)), std::string("a\0b", 3));
}

TEST(AsciiTextTest, ComparesAsciiLettersWithoutCase) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
    bool startsWith;  // whether a starts with b
  };
  const Case cases[] = {
      {"", "", true, true},
      {"Http", "hTTP", true, true},
      {"https", "http", false, true},
      {"http", "https", false, false},
      {"RTF x", "rtf", false, true},
      {"@", "`", false, false},        // 0x40 and 0x60 are no letters
      {"[", "{", false, false},        // nor 0x5B and 0x7B
      {"\xC0", "\xE0", false, false},  // Windows-1252 capital and small A grave differ
      {"\xC9t\xE9", "\xC9T\xE9", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(ZqAscii::EqualsNoCase(c.a, c.b), c.equal);
    EXPECT_EQ(ZqAscii::EqualsNoCase(c.b, c.a), c.equal);
    EXPECT_EQ(ZqAscii::StartsWithNoCase(c.a, c.b), c.startsWith);
  }
}

TEST(AsciiTextTest, ReplacesEveryHitOnceFromTheLeft) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* expected;
  };
  const Case cases[] = {
      {"it's", "'", "''", "it''s"},  // a replacement holding from is not searched again
      {"''", "'", "''", "''''"},
      {"aaa", "aa", "b", "ba"},  // hits do not overlap
      {"a\r\nb\r\n", "\r\n", "\\par ", "a\\par b\\par "},
      {"\\par \\par x", "\\par \\par", "\\par", "\\par x"},
      {"abc", "x", "y", "abc"},
      {"abc", "abc", "", ""},
      {"", "a", "b", ""},
      {"abc", "", "x", "abc"},  // an empty from replaces nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.from);
    EXPECT_EQ(ZqAscii::Replaced(c.text, c.from, c.to), c.expected);
    std::string inPlace = c.text;
    ZqAscii::ReplaceAll(inPlace, c.from, c.to);
    EXPECT_EQ(inPlace, c.expected);
    std::string appended = "head:";
    ZqAscii::AppendReplaced(appended, c.text, c.from, c.to);
    EXPECT_EQ(appended, std::string("head:") + c.expected);
  }
}

}  // namespace
