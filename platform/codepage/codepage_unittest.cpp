// Tests of the Windows-1252 <-> UTF-8 conversion.
#include "platform/codepage/codepage.h"
#include "platform/file/scratchfolder_testing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

TEST(CodePageTest, BytesBecomeTheirWindowsCharacters) {
  struct Case {
    std::string windows;
    std::string utf8;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\x80", "\xE2\x82\xAC"},  // euro sign
      {"\x81", "\xC2\x81"},      // undefined: passed through as U+0081
      {"\x8D\x8F\x90\x9D", "\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
      {"\x9F", "\xC5\xB8"},  // Y with diaeresis
      {"\xA0", "\xC2\xA0"},
      {"caf\xE9", "caf\xC3\xA9"},
      {"\xFF", "\xC3\xBF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Windows1252ToUtf8(c.windows), c.utf8) << c.windows;
    EXPECT_EQ(Utf8ToWindows1252(c.utf8), c.windows) << c.windows;
  }
}

TEST(CodePageTest, EveryByteSurvivesTheWayThereAndBack) {
  std::string all;
  for (int b = 0; b < 256; ++b) {
    all += static_cast<char>(b);
  }
  EXPECT_EQ(Utf8ToWindows1252(Windows1252ToUtf8(all)), all);
}

TEST(CodePageTest, TextWithoutAWindowsFormOrMalformedBecomesQuestionMarks) {
  struct Case {
    std::string utf8;
    std::string windows;
  };
  const Case cases[] = {
      {"\xE4\xB8\xAD", "?"},          // CJK character
      {"a\xF0\x9F\x98\x80z", "a?z"},  // outside the basic plane
      {"\xC2\x80", "?"},              // U+0080 has no Windows-1252 byte
      {"\x80", "?"},                  // stray continuation byte
      {"\xE2\x82", "??"},             // truncated
      {"\xC0\x80", "??"},             // overlong
      {"\xED\xA0\x80", "???"},        // encoded surrogate
      {"\xF4\x90\x80\x80", "????"},   // above U+10FFFF
      {"\xFE", "?"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToWindows1252(c.utf8), c.windows);
  }
}

// An independent reference for the table: Python's cp1252 codec, which knows
// every byte but the five undefined ones.
TEST(CodePageTest, TableAgreesWithPythonsCodec) {
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3 is not available";
  }
  std::string bytes;
  for (int b = 1; b < 256; ++b) {
    if (b != 0x81 && b != 0x8D && b != 0x8F && b != 0x90 && b != 0x9D) {
      bytes += static_cast<char>(b);
    }
  }
  ScratchFolder scratch;
  const std::string in = scratch / "codepage_in.bin";
  const std::string out = scratch / "codepage_out.bin";
  std::ofstream(in, std::ios::binary) << bytes;
  const std::string command =
      "python3 -c \"import sys; open(sys.argv[2], 'wb').write("
      "open(sys.argv[1], 'rb').read().decode('cp1252').encode('utf-8'))\" '" +
      in + "' '" + out + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream result(out, std::ios::binary);
  const std::string expected((std::istreambuf_iterator<char>(result)), std::istreambuf_iterator<char>());
  EXPECT_EQ(Windows1252ToUtf8(bytes), expected);
}

}  // namespace
