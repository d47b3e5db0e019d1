// Tests of the Windows-1252 <-> UTF-8 conversion.
#include "platform/codepage/codepage.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/process/processrunner_testing.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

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
  if (access(ZQ_PYTHON, X_OK) != 0) {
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
  const ZqTesting::ProcessEnd converted = ZqTesting::RunCommand(
      {ZQ_PYTHON, "-c",
       "import sys; open(sys.argv[2], 'wb').write(open(sys.argv[1], 'rb').read().decode('cp1252').encode('utf-8'))", in,
       out});
  ASSERT_EQ(converted.Code(), 0) << converted.errors;
  std::ifstream result(out, std::ios::binary);
  const std::string expected((std::istreambuf_iterator<char>(result)), std::istreambuf_iterator<char>());
  EXPECT_EQ(Windows1252ToUtf8(bytes), expected);
}

// Converted piece by piece through small buffers, a text gives the same
// UTF-8 as converted whole; no character is split between pieces.
TEST(CodePageTest, ConversionInPiecesMatchesTheWholeText) {
  // Runs of ASCII of every length up to two words, each ended by a byte
  // beyond ASCII, so the end of a run falls everywhere in a word.
  std::string text = std::string("a\x80z\xE9\x81", 5) + "plain \x9F\xFF end";
  for (size_t run = 0; run <= 17; ++run)
    text += std::string(run, 'a') + "\xE9";
  text += std::string(30, 'z');
  // Converted byte by byte, the text gives the same UTF-8 as converted whole.
  std::string byByte;
  for (const char c : text)
    byByte += Windows1252ToUtf8(std::string_view(&c, 1));
  EXPECT_EQ(byByte, Windows1252ToUtf8(text));
  EXPECT_EQ(Utf8ToWindows1252(byByte), text);
  for (size_t bufferSize : {3, 4, 5, 7, 8, 9, 17, 64}) {
    std::string pieces;
    std::string_view rest = text;
    std::vector<char> buffer(bufferSize);
    while (!rest.empty()) {
      size_t consumed = 0;
      const size_t written = Windows1252ToUtf8(rest, buffer.data(), buffer.size(), consumed);
      ASSERT_GT(consumed, 0u) << bufferSize;
      pieces.append(buffer.data(), written);
      rest.remove_prefix(consumed);
    }
    EXPECT_EQ(pieces, Windows1252ToUtf8(text)) << bufferSize;
  }
  // A buffer too small for the next character takes none of it.
  size_t consumed = 7;
  char two[2];
  EXPECT_EQ(Windows1252ToUtf8("\x80", two, sizeof two, consumed), 0u);
  EXPECT_EQ(consumed, 0u);
}

// Every character of the basic plane, alone and in one long text mixed with
// ASCII and malformed bytes (so that runs cross the converter's inner
// buffers), becomes the byte whose Windows character it is, or "?".
TEST(CodePageTest, EveryCharacterFindsItsByteOrAQuestionMark) {
  std::map<std::string, char> byteOf;
  for (int b = 0; b < 256; ++b)
    byteOf[Windows1252ToUtf8(std::string(1, static_cast<char>(b)))] = static_cast<char>(b);
  auto utf8 = [](uint32_t c) {
    std::string s;
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xC0 | (c >> 6));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      s += static_cast<char>(0xE0 | (c >> 12));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
  };
  std::string text, expected;
  for (uint32_t c = 0; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF)
      continue;
    const std::string one = utf8(c);
    const auto found = byteOf.find(one);
    const char byte = found != byteOf.end() ? found->second : '?';
    ASSERT_EQ(Utf8ToWindows1252(one), std::string(1, byte)) << std::hex << c;
    text += one;
    expected += byte;
    if (c % 97 == 0) {
      text += "ab\xC3";  // a lead byte cut short by the next character
      expected += "ab?";
    }
  }
  EXPECT_EQ(Utf8ToWindows1252(text), expected);
  std::string appended = "x";
  AppendUtf8AsWindows1252(appended, text);
  EXPECT_EQ(appended, "x" + expected);
}

TEST(CodePageTest, AppendingKeepsWhatIsThere) {
  std::string out = "x";
  AppendUtf8AsWindows1252(out, "caf\xC3\xA9\xE4\xB8\xAD");
  EXPECT_EQ(out, "xcaf\xE9?");
}

}  // namespace
