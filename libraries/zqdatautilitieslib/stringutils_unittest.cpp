// Tests of fast appending, splitting and number lists.
#include "libraries/zqdatautilitieslib/stringutils.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "libraries/errors/zqexception.h"

namespace {

using namespace std::string_literals;

TEST(GrowFastConcatTest, CapacityGrowsByHalfPlusOneFromNothing) {
  // Each row asks for one byte more than the previous allocation held.
  const size_t steps[] = {0, 1, 3, 6, 10, 16, 25, 39, 60};
  for (size_t i = 1; i < std::size(steps); ++i)
    EXPECT_EQ(GrowFastConcatCapacity(steps[i - 1], steps[i - 1] + 1), steps[i]) << "from " << steps[i - 1];
  EXPECT_EQ(GrowFastConcatCapacity(0, 7), 10u);  // several steps in one call
  EXPECT_EQ(GrowFastConcatCapacity(16, 16), 16u);
}

TEST(GrowFastConcatTest, CapacityStopsAtTheLargestText) {
  EXPECT_EQ(GrowFastConcatCapacity(0x55555554, 0x55555555), 0x7FFFFFFFu);
  EXPECT_EQ(GrowFastConcatCapacity(0x55555555, 0x55555556), 0x7FFFFFFFu);
  EXPECT_EQ(GrowFastConcatCapacity(0x60000000, 0x7FFFFFFF), 0x7FFFFFFFu);
  for (size_t allocated : {size_t{0}, size_t{0x60000000}, size_t{0x7FFFFFFF}}) {
    try {
      GrowFastConcatCapacity(allocated, 0x80000000);
      ADD_FAILURE() << "no exception from " << allocated;
    } catch (const CZqException& e) {
      EXPECT_EQ(e.message, "GrowFastConcat() required more memory than could be allocated!");
    }
  }
}

TEST(GrowFastConcatTest, AppendsBytesWithZerosBehindTheText) {
  std::string buffer = "head";
  GrowFastConcat(buffer, 3, "a\0b");
  GrowFastConcat(buffer, 0, nullptr);
  EXPECT_EQ(buffer, "heada\0b"s);

  std::string grown;
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    const char piece[] = {static_cast<char>('a' + i % 26), static_cast<char>(i & 0xFF)};
    GrowFastConcat(grown, sizeof piece, piece);
    expected.append(piece, sizeof piece);
  }
  EXPECT_EQ(grown, expected);
}

TEST(GrowFastConcatTest, TooLongAnAppendFailsAndKeepsTheText) {
  std::string buffer = "kept";
  const char byte = 'x';
  // The lengths are never read from data: the check comes first.
  for (size_t length : {size_t{0x80000000}, SIZE_MAX}) {
    EXPECT_THROW(GrowFastConcat(buffer, length, &byte), CZqException);
    EXPECT_EQ(buffer, "kept");
  }
}

struct SplitCase {
  const char* text;
  const char* delimiter;
  std::vector<std::string> parts;
};

TEST(SplitStringTest, AppendsThePiecesBetweenDelimiters) {
  const SplitCase cases[] = {
      {"1.2.3.4", ".", {"1", "2", "3", "4"}},
      {"1..2", ".", {"1", "", "2"}},
      {"1.2.", ".", {"1", "2"}},
      {".1", ".", {"", "1"}},
      {"12", ".", {"12"}},
      {"", ".", {}},
      // Only the delimiter's first character is passed over.
      {"1ab2", "ab", {"1", "b2"}},
      {"1.2", "", {"1.2"}},
      {"1.2", nullptr, {"1.2"}},
      {nullptr, ".", {}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.text ? c.text : "(null)") << " at "
                                    << (c.delimiter ? c.delimiter : "(null)"));
    std::vector<std::string> parts;
    SplitString(c.text, c.delimiter, parts);
    EXPECT_EQ(parts, c.parts);
  }
}

TEST(SplitStringTest, KeepsWhatTheArrayHeld) {
  std::vector<std::string> parts = {"old"};
  SplitString("a.b", ".", parts);
  EXPECT_EQ(parts, (std::vector<std::string>{"old", "a", "b"}));
}

struct ParseCase {
  const char* text;
  bool allowEmpty;
  std::vector<int32_t> numbers;
};

TEST(Atol32Test, ReadsLeadingNumberClamped) {
  const struct {
    std::string text;
    int32_t value;
  } cases[] = {
      {"42", 42},
      {"+7", 7},
      {"-5", -5},
      {"-0", 0},
      {"007", 7},
      // Blanks are the C library's: space, tab, line feed, vertical tab, form feed, carriage return.
      {"  \t7", 7},
      {"\n\v\f\r 9", 9},
      {"\xA0"
       "9",
       0},  // a no-break space is not a blank
      {"\0"
       "9"s,
       0},  // a zero byte ends the blanks like any other character
      // The number ends at the first character that is not a digit.
      {"12abc", 12},
      {"09.00.1399", 9},
      {"3 4", 3},
      {"7\r", 7},
      // Nothing that starts a number reads as 0.
      {"", 0},
      {"abc", 0},
      {"-", 0},
      {"+-3", 0},
      {"--5", 0},
      {"- 5", 0},
      {"0x1F", 0},
      // Clamped at both ends, however many digits follow.
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"4294967297", INT32_MAX},
      {"99999999999999999999999", INT32_MAX},
      {"-2147483647", -2147483647},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"-99999999999", INT32_MIN},
      {"-99999999999999999999999", INT32_MIN},
      {"00000000000000000000012", 12},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Atol32(c.text), c.value) << testing::PrintToString(c.text);
}

TEST(ParseLongArrayTest, ReadsEveryRunOfDigitsAndMinus) {
  const ParseCase cases[] = {
      {"3, 7,12", false, {3, 7, 12}},
      {"12-5", false, {12}},
      {"-4x+5", false, {-4, 5}},
      {"--5", false, {0}},
      {"a-b", false, {0}},
      {"99999999999", false, {INT32_MAX}},
      {"-99999999999", false, {INT32_MIN}},
      {"no digits", false, {-1}},
      {"no digits", true, {}},
      {"", false, {-1}},
      {nullptr, false, {-1}},
      {nullptr, true, {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.text ? c.text : "(null)") << ", allowEmpty " << c.allowEmpty);
    std::vector<int32_t> numbers = {42, 43};
    ParseLongArray(c.text, numbers, c.allowEmpty);
    EXPECT_EQ(numbers, c.numbers);
  }
}

}  // namespace
