// Tests of the SQL Server texts of ConfigRT's read and write, byte for byte.
#include "libraries/zqwendmarksharedlib/configrtsql.h"

#include <gtest/gtest.h>

namespace {

// Pins the SQL Server statements byte for byte, so any change in spacing, "\r\n" or tab in those
// forms fails here.
TEST(ConfigRTSqlTest, SqlServerReadAndWriteTexts) {
  EXPECT_EQ(ConfigRTReadSql(ConfigRTDialect::SqlServer, ptInt),
            "SET TRANSACTION ISOLATION LEVEL SNAPSHOT; SELECT IntParam FROM ConfigRT WHERE Username = {STRING} AND "
            "Name = {STRING} AND Number = {INT}");
  // SQLite's read is the same SELECT without the SNAPSHOT isolation prefix that only the SQL
  // Server form carries.
  EXPECT_EQ(ConfigRTReadSql(ConfigRTDialect::SQLite, ptText),
            "SELECT TextParam FROM ConfigRT WHERE Username = {STRING} AND Name = {STRING} AND Number = {INT}");
  // Memo compares through a cast to NVARCHAR(MAX), other types compare the bracketed column, and
  // images get an always-true condition so they always write.
  const struct {
    PropertyType type;
    const char* condition;
  } conditions[] = {
      {ptInt,
       "IF (NOT EXISTS (SELECT 0 FROM ConfigRT WHERE Username = {STRING} AND Name = {STRING} AND Number = {INT} AND "
       "[IntParam] = {VT_I4}))"},
      {ptMemo,
       "IF (NOT EXISTS (SELECT 0 FROM ConfigRT WHERE Username = {STRING} AND Name = {STRING} AND Number = {INT} AND "
       "CAST([MemoParam] AS NVARCHAR(MAX)) = {VT_BSTR}))"},
      {ptDateTime,
       "IF (NOT EXISTS (SELECT 0 FROM ConfigRT WHERE Username = {STRING} AND Name = {STRING} AND Number = {INT} AND "
       "[DateTimeParam] = {VT_DATE}))"},
      {ptImage, "IF (1=1)"},
  };
  for (const auto& c : conditions) {
    // Labels a failure with the type under check, since every loop pass reports from the same
    // line.
    SCOPED_TRACE(c.type);
    EXPECT_EQ(ConfigRTWriteConditionSql(ConfigRTDialect::SqlServer, c.type), c.condition);
  }
  // Column and token appear twice: in the UPDATE, and in the INSERT that runs when @@ROWCOUNT
  // shows no row was updated.
  EXPECT_EQ(ConfigRTWriteSql(ConfigRTDialect::SqlServer, ptFloat),
            "SET TRANSACTION ISOLATION LEVEL READ COMMITTED; \r\nSET NOCOUNT ON\r\nDECLARE @Changed BIT \r\nSET "
            "@Changed = 0 \r\n{SQL} \r\nBEGIN \r\n\tUPDATE ConfigRT SET [FloatParam] = {VT_R4} WHERE Username = "
            "{STRING} AND Name = {STRING} AND Number = {INT}\r\n\tIF @@ROWCOUNT = 0\r\n\tINSERT INTO "
            "ConfigRT(Username, Name, Number, [FloatParam]) VALUES({STRING}, {STRING}, {INT}, {VT_R4})\r\n\tSET "
            "@Changed = 1 \r\nEND \r\nSET NOCOUNT OFF \r\nSELECT @Changed AS HasChanged");
  // 6 lies past ptImage, so Known rejects it and the lookup answers null instead of reading past
  // kTypes.
  EXPECT_EQ(ConfigRTColumn(static_cast<PropertyType>(6)), nullptr);
}

}  // namespace
