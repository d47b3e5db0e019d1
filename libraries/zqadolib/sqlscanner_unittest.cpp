// Tests of the placeholder scanner and the check on text written into a statement as it is.
#include "libraries/zqadolib/sqlscanner.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

constexpr size_t npos = std::string_view::npos;

TEST(SqlScannerTest, FindsOnlyBracesOutsideLiteralsAndComments) {
  struct Case {
    const char* sql;
    size_t from;
    size_t expected;
  };
  const Case cases[] = {
      {"SELECT {INT}", 0, 7},
      {"no placeholder", 0, npos},
      {"{A}{B}", 1, 3},
      {"WHERE a = '{x}' AND b = {STR}", 0, 24},
      {"WHERE a = 'it''s {x}' AND b = {STR}", 0, 30},
      {"SELECT \"{col}\", [{c}]], x]{INT}", 0, 26},
      {"SELECT 1 -- {not}\n{INT}", 0, 18},
      {"SELECT 1 -- {not} to the end", 0, npos},
      {"/* outer /* {inner} */ {still} */{INT}", 0, 33},
      {"/* never closed {INT}", 0, npos},
      {"'never closed {INT}", 0, npos},
      {"a - {INT} / {STR} */", 0, 4},
      {"/*/{INT}", 0, npos},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(FindNextPlaceholder(c.sql, c.from), c.expected);
  }
}

// Bytes above 0x7F pass because the check compares unsigned values. Tab, newline and 0x7F fail,
// and empty text is allowed.
TEST(SqlScannerTest, ConstTextRefusesWhatCouldChangeTheStatement) {
  struct Case {
    const char* text;
    bool safe;
  };
  const Case cases[] = {
      {"", true},
      {"ConfigRT", true},
      {"dbo.Table_1 - 2 / 3 * 4", true},
      {"caf\xe9 \x80", true},
      {"x'; DROP TABLE t", false},
      {"\"quoted\"", false},
      {"a; b", false},
      {"a -- comment", false},
      {"a /* comment", false},
      {"line\nbreak", false},
      {"tab\there", false},
      {"del\x7f", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsSafeConstText(c.text), c.safe);
  }
}

}  // namespace
