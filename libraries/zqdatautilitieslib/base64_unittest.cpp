// Tests of base64 decoding and encoding.
#include "libraries/zqdatautilitieslib/base64.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "libraries/errors/zqexception.h"
#include "libraries/zqsystemutilitieslib/fileutils.h"
#include "platform/file/cfile.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/file/smallfilesystem_testing.h"

namespace {

// Builds the string from the byte range rather than from a C string, so zero bytes inside decoded
// output are kept and EXPECT_EQ can compare and print them.
std::string AsText(const std::vector<BYTE>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Lets cases hold their bytes as std::string; the "s" literals in the cases keep any zero bytes,
// which this hands on as BYTE data with their full length.
std::string Encode(const std::string& bytes, bool lineBreaks) {
  return CBase64::Encode(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), lineBreaks);
}

// The name becomes the test's name through the lambda at the end of the instantiation, so each one
// must be unique and made only of letters and digits.
struct DecodeCase {
  const char* name;
  std::string text;
  std::string bytes;
};

class Base64DecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(Base64DecodeTest, GivesTheBytesOfTheDecodingRules) {
  EXPECT_EQ(AsText(CBase64::Decode(GetParam().text)), GetParam().bytes);
}

using namespace std::string_literals;

// Cases holding "\0" use the s suffix so the zero is part of the text; without it the literal
// would end there. "TWFu\0TWFu"s thus holds nine characters, and only the first group may decode.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64DecodeTest,
    testing::Values(
        DecodeCase{"Full", "TWFu", "Man"}, DecodeCase{"OnePad", "TWE=", "Ma"}, DecodeCase{"TwoPads", "TQ==", "M"},
        DecodeCase{"PadsInsideText", "TQ==TWFu", "MMan"},
        // A third "=" suppresses only the second byte; the tests are independent.
        DecodeCase{"ThirdPadOnly", "TW=u", "M\xEE"}, DecodeCase{"PadInSecondPlaceIsJust63", "T=Fu", "\x4F\xF1\x6E"},
        DecodeCase{"BlanksAndLineEndSkipped", "TW Fu\r\n", "Man"}, DecodeCase{"TrailingWhitespaceOnly", " \t\r\n", ""},
        DecodeCase{"Empty", "", ""}, DecodeCase{"MissingSymbolCountsAsA", "TWF", "Ma\x40"},
        // One symbol gives a whole group: three bytes from one character.
        DecodeCase{"SingleSymbol", "T", "\x4C\0\0"s}, DecodeCase{"ShortLastGroup", "TWFuTW", "Man\x4D\x60\0"s},
        DecodeCase{"OutsideAlphabetIs63", "****", "\xFF\xFF\xFF"}, DecodeCase{"SlashIs63", "////", "\xFF\xFF\xFF"},
        DecodeCase{"HighBytesSkipped",
                   "TW\xC3\xA9"
                   "Fu",
                   "Man"},
        DecodeCase{"NulEndsText", "TWFu\0TWFu"s, "Man"}, DecodeCase{"NulInsideGroup", "TW\0Fu"s, "M\x60\0"s},
        DecodeCase{"LineBrokenText",
                   "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAx\r\n"
                   "MjM0NTY3\r\n",
                   "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz01234567"}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// "TQBh" shows that non-zero bytes after the zero byte are dropped too; "AEE=" decodes to a zero
// first byte ("A" then "E" gives 0 << 2 | 4 >> 4 = 0), so its text is empty.
TEST(Base64Test, DecodeToStringEndsAtTheFirstZeroByte) {
  EXPECT_EQ(CBase64::DecodeToString("TWFu"), "Man");
  EXPECT_EQ(CBase64::DecodeToString("TQBh"), "M");  // 4D 00 61
  EXPECT_EQ(CBase64::DecodeToString("AEE="), "");
  EXPECT_EQ(CBase64::DecodeToString(""), "");
}

struct EncodeCase {
  const char* name;
  std::string bytes;
  bool lineBreaks;
  std::string text;
};

class Base64EncodeTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(Base64EncodeTest, GivesTheStandardText) {
  EXPECT_EQ(Encode(GetParam().bytes, GetParam().lineBreaks), GetParam().text);
}

std::string Repeat(const std::string& text, int count) {
  std::string result;
  for (int i = 0; i < count; ++i)
    result += text;
  return result;
}

// 57 bytes encode to exactly 57 / 3 * 4 = 76 characters, one full line, so the line-break cases
// fall right on the boundary; kLine is that line, 19 groups of "eHh4".
const std::string k57(57, 'x');
const std::string kLine = Repeat("eHh4", 19);  // 76 characters

// "ZeroBytes" has four bytes: one full group plus one left over, giving 6 symbols and "==".
// "OneByteMore" has 58 bytes: the first 57 fill a line and its break, and the 58th becomes "eA==".
INSTANTIATE_TEST_SUITE_P(Cases, Base64EncodeTest,
                         testing::Values(EncodeCase{"Three", "Man", false, "TWFu"},
                                         EncodeCase{"Two", "Ma", false, "TWE="}, EncodeCase{"One", "M", false, "TQ=="},
                                         EncodeCase{"ZeroBytes", "\0\0\0\0"s, false, "AAAAAA=="},
                                         EncodeCase{"HighBytes", "\xFB\xFF", false, "+/8="},
                                         EncodeCase{"FullLineWithoutBreaks", k57, false, kLine},
                                         EncodeCase{"FullLineEndsInBreak", k57, true, kLine + "\r\n"},
                                         EncodeCase{"OneByteMore", k57 + "x", true, kLine + "\r\neA=="},
                                         EncodeCase{"TwoFullLines", k57 + k57, true, kLine + "\r\n" + kLine + "\r\n"}),
                         [](const testing::TestParamInfo<EncodeCase>& info) { return std::string(info.param.name); });

// A null pointer gives empty text whatever length is passed, and a real pointer with length 0 does
// too.
TEST(Base64Test, EncodeOfNothingIsEmpty) {
  const BYTE byte = 'M';
  EXPECT_EQ(CBase64::Encode(nullptr, 0, false), "");
  EXPECT_EQ(CBase64::Encode(nullptr, 5, true), "");
  EXPECT_EQ(CBase64::Encode(&byte, 0, true), "");
}

// 37 is odd, so (i * 37 + 11) & 0xFF takes every one of the 256 byte values over the first 256
// indices; lengths 0 to 300 cover every remainder modulo 3 and the line ends at 57, 114, 171, 228
// and 285 bytes.
TEST(Base64Test, DecodeGivesBackWhatEncodeMade) {
  std::string bytes;
  for (int i = 0; i < 300; ++i)
    bytes += static_cast<char>((i * 37 + 11) & 0xFF);
  for (size_t length = 0; length <= bytes.size(); ++length) {
    const std::string part = bytes.substr(0, length);
    for (bool lineBreaks : {false, true}) {
      SCOPED_TRACE(testing::Message() << length << " bytes, line breaks " << lineBreaks);
      EXPECT_EQ(AsText(CBase64::Decode(Encode(part, lineBreaks))), part);
    }
  }
}

TEST(Base64Test, DecodeInPiecesJoinsToTheWholeDecoding) {
  std::string bytes;
  for (int i = 0; i < 200; ++i)
    bytes += static_cast<char>((i * 37 + 11) & 0xFF);
  const std::string texts[] = {
      "",
      Encode(bytes, false),
      Encode(bytes, true),  // line breaks are skipped between symbols
      Encode(bytes.substr(0, 100), false) + Encode(bytes.substr(100, 7), false) + "QUJD",  // padding mid-text
      "QUJD\x80RE\tVG" + std::string(1, '\0') + "SEk=",  // skipped bytes, then a NUL ends decoding
      "QU*D?!~=QUJD  ",                                  // characters outside the alphabet count as 63
  };
  for (const std::string& text : texts) {
    // Piece 0 checks the rule of at least one group, and 5 is not a multiple of 4. The bound below
    // is max(piece, 4) / 4 * 3: piece 0 or 5 allows 3 bytes, 76 allows 57.
    for (size_t piece : {0, 4, 5, 8, 76, 100000}) {
      SCOPED_TRACE(testing::Message() << "piece " << piece << ": " << text.substr(0, 20));
      std::string joined;
      size_t largest = 0;
      // Records the largest piece handed over, for the size bound, and joins the pieces for
      // comparison with the whole decoding.
      CBase64::DecodeInPieces(text, piece, [&](const BYTE* b, size_t n) {
        joined.append(reinterpret_cast<const char*>(b), n);
        largest = std::max(largest, n);
      });
      EXPECT_EQ(joined, AsText(CBase64::Decode(text)));
      if (text == texts[2]) {
        EXPECT_LE(largest, std::max<size_t>(piece, 4) / 4 * 3);
      }
    }
  }
}

// Texts cut anywhere, also inside a group or just before padding or a NUL,
// decode piece by piece to what the whole text decodes to.
TEST(Base64Test, PieceDecoderMatchesTheWholeDecodingWhereverTheTextIsCut) {
  // "=" appears four times so padding turns up often, among whitespace, characters outside the
  // alphabet and high bytes; a fixed seed keeps the text the same on every run.
  const std::string symbols = "ABCxyz019+/====  \r\n\t*~\x80\xff";
  std::string random;
  unsigned seed = 12345;
  for (int i = 0; i < 3000; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, which is defined behaviour; the shift by 16 picks the
    // higher bits of the seed.
    seed = seed * 1103515245 + 12345;
    random += symbols[(seed >> 16) % symbols.size()];
  }
  const std::string texts[] = {
      "",
      "QUJD",
      "QUJDRA==",
      "QUI=QUJD",
      "QQ",
      "QUJD\x80RE\tVG" + std::string(1, '\0') + "SEk=",
      "QU" + std::string(1, '\0') + "JD",
      random,
      random.substr(0, 1000) + std::string(1, '\0') + random.substr(1000),
  };
  for (const std::string& text : texts) {
    const std::string whole = AsText(CBase64::Decode(text));
    // Pieces of 1, 2 and 3 cut inside every group, 5 and 7 drift across group boundaries, and
    // 100000 feeds the whole text at once.
    for (size_t piece : {1, 2, 3, 5, 7, 64, 100000}) {
      SCOPED_TRACE(testing::Message() << "piece " << piece << ": " << text.substr(0, 20));
      CBase64PieceDecoder decoder;
      std::string joined;
      for (size_t at = 0; at < text.size(); at += piece) {
        const std::string_view cut = std::string_view(text).substr(at, piece);
        // Feed needs room for MaxBytes of its piece: a piece of 7 characters needs (7 + 3) / 4 * 3
        // = 6 bytes.
        std::vector<BYTE> out(CBase64PieceDecoder::MaxBytes(cut.size()));
        joined.append(reinterpret_cast<const char*>(out.data()), decoder.Feed(cut, out.data()));
      }
      // Finish writes at most three bytes, so three suffice. Without it a group cut short is lost:
      // "QQ" decodes only on Finish, since its two symbols are held as a group begun.
      BYTE last[3];
      joined.append(reinterpret_cast<const char*>(last), decoder.Finish(last));
      EXPECT_EQ(joined, whole);
    }
  }
}

// Files made in a private folder of their own, removed afterwards.
class Base64FileTest : public testing::Test {
 protected:
  // The file is written in binary mode so zero bytes and high bytes go out unchanged; the
  // temporary stream closes at the end of the statement, before the path is returned and read
  // back.
  std::string WriteFile(const std::string& name, const std::string& bytes) {
    const std::string path = (folder / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Backslashes are turned into slashes first, so a path that uses backslash separators still
  // opens here.
  static std::string ReadFile(const std::string& path) {
    std::string systemPath = path;
    std::replace(systemPath.begin(), systemPath.end(), '\\', '/');
    std::ifstream in(systemPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Members are initialized in declaration order, so scratch exists before folder reads its path;
  // swapping the two would read an object that is not yet built.
  ScratchFolder scratch;
  std::filesystem::path folder{scratch.Path()};
};

TEST_F(Base64FileTest, EncodeFromFileEncodesTheWholeFile) {
  // 8 + 100 = 108 bytes, more than one 57-byte line, so the file path also goes through a line
  // break; the zero and 0xFF bytes check that no byte is cut or changed.
  const std::string bytes = "Man\0\xFFxyz"s + std::string(100, 'q');
  EXPECT_EQ(CBase64::EncodeFromFile(WriteFile("a.bin", bytes), true), Encode(bytes, true));
  EXPECT_EQ(CBase64::EncodeFromFile(WriteFile("empty.bin", ""), false), "");
}

TEST_F(Base64FileTest, EncodeFromFileRefusesMissingAndTooLargeFiles) {
  EXPECT_THROW(CBase64::EncodeFromFile((folder / "missing.bin").string(), false), CZqException);

  // A sparse file: its size is read, its bytes never are.
  const std::string large = WriteFile("large.bin", "");
  // 0x80000000 is one more than the 0x7FFFFFFF limit.
  std::filesystem::resize_file(large, 0x80000000);
  try {
    CBase64::EncodeFromFile(large, false);
    ADD_FAILURE() << "no exception";
  } catch (const CZqException& e) {
    EXPECT_EQ(e.message, "CBase64::EncodeFromFile: " + large + " is too large to load");
  }
}

// The second file with default names gets "1" added because "zqtp.tmp" already exists; empty
// base64 text still makes a file, an empty one.
TEST_F(Base64FileTest, TempFileFromBase64MakesANewFileEachTime) {
  const std::string first = CBase64::TempFileFromBase64("TWFu", "", "", folder.string());
  const std::string second = CBase64::TempFileFromBase64("TQBh", "", "", folder.string());
  const std::string named = CBase64::TempFileFromBase64("", "rtf", "letter", folder.string());
  EXPECT_EQ(FileUtils::GetFileName(first), "zqtp.tmp");
  EXPECT_EQ(FileUtils::GetFileName(second), "zqtp1.tmp");
  EXPECT_EQ(FileUtils::GetFileName(named), "letter.rtf");
  EXPECT_EQ(ReadFile(first), "Man");
  EXPECT_EQ(ReadFile(second), "M\0a"s);  // no zero byte added, none cut
  EXPECT_EQ(ReadFile(named), "");
}

TEST_F(Base64FileTest, TempFileFromBase64WithoutFolderUsesTheTemporaryFolder) {
  // TMPDIR is saved so it can be put back; when it was unset before, it is unset again rather than
  // set to empty text.
  const char* const saved = std::getenv("TMPDIR");
  const std::string savedValue = saved ? saved : "";
  setenv("TMPDIR", folder.c_str(), 1);
  std::string path;
  // EXPECT_NO_THROW, not ASSERT, so a failure still reaches the line that puts TMPDIR back; an
  // ASSERT would leave the test with the variable changed for later tests.
  EXPECT_NO_THROW(path = CBase64::TempFileFromBase64("TWFu", "txt", "p", ""));
  saved ? setenv("TMPDIR", savedValue.c_str(), 1) : unsetenv("TMPDIR");
  EXPECT_EQ(ReadFile(path), "Man");
  EXPECT_EQ(FileUtils::GetFileName(path), "p.txt");
  EXPECT_EQ(ReadFile(path).size(), 3u);
  EXPECT_NE(path.find(folder.string()), std::string::npos) << path;
}

TEST_F(Base64FileTest, TempFileFromBase64ReportsAFileThatCannotBeMade) {
  try {
    // The folder's parent "no" does not exist, so the file cannot be made.
    CBase64::TempFileFromBase64("TWFu", "", "", (folder / "no" / "such").string());
    ADD_FAILURE() << "no exception";
  } catch (const CZqException& e) {
    EXPECT_THAT(e.message,
                testing::StartsWith("CBase64::TempFileFromBase64 - Temp file handle is null, last error code: "));
    // The error code must be one reported by the failure, not 0.
    EXPECT_NE(e.message, "CBase64::TempFileFromBase64 - Temp file handle is null, last error code: 0");
  }
}

// A file that cannot be written whole is gone before the failure is told,
// whatever failed; the next file of that name takes the name again.
TEST_F(Base64FileTest, AFileThatCannotBeFilledIsDeleted) {
  const std::string full = (folder / "full").string();
  ASSERT_EQ(mkdir(full.c_str(), 0700), 0);
  // Tests that cannot mount this small file system are skipped rather than failed.
  SmallFileSystem disk(full, 256 * 1024, 64);
  if (!disk.Mounted())
    GTEST_SKIP() << "no file system can be mounted here";
  // A filler file takes part of the space before the 64 KiB write, which is expected to fail with
  // the message checked below.
  ASSERT_TRUE(disk.Fill("filler", 16 * 1024));
  const std::string bytes(64 * 1024, 'x');
  try {
    CBase64::TempFileFromBase64(Encode(bytes, false), "", "", full);
    ADD_FAILURE() << "no exception";
  } catch (const CZqException& e) {
    EXPECT_EQ(e.message, "CBase64::TempFileFromBase64 - WriteFile failed, last error code: 112");
  }
  // Nothing named "zqtp.tmp" is left behind after the failed write.
  EXPECT_FALSE(std::filesystem::exists(full + "/zqtp.tmp"));

  // A writer's own failure leaves as it was thrown, after the file.
  EXPECT_THROW(CBase64::TempFileFromWriter(
                   [](CFile& file) {
                     file.Write("part", 4);
                     throw std::runtime_error("the source failed");
                   },
                   "", "", full),
               std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(full + "/zqtp.tmp"));

  // Once the space is free, the same call succeeds and takes "zqtp.tmp" again, which shows that
  // neither failure left a file holding that name.
  disk.Empty();
  const std::string path = CBase64::TempFileFromBase64(Encode(bytes, false), "", "", full);
  EXPECT_EQ(FileUtils::GetFileName(path), "zqtp.tmp");
  EXPECT_EQ(ReadFile(path), bytes);
}

}  // namespace
