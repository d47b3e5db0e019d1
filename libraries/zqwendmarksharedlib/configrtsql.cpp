// ConfigRT's statement texts per dialect, the SQL Server ones byte for byte as the system has always sent them.
#include "libraries/zqwendmarksharedlib/configrtsql.h"

#include "libraries/errors/zqformat.h"

namespace {

struct TypeInfo {
  const char* column;
  const char* token;
};

constexpr TypeInfo kTypes[] = {
    {"TextParam", "{VT_BSTR}"}, {"MemoParam", "{VT_BSTR}"},     {"IntParam", "{VT_I4}"},
    {"FloatParam", "{VT_R4}"},  {"DateTimeParam", "{VT_DATE}"}, {"ImageParam", "{VARBINARY}"},
};

bool Known(PropertyType type) { return type >= ptText && type <= ptImage; }

}  // namespace

const char* ConfigRTColumn(PropertyType type) { return Known(type) ? kTypes[type].column : nullptr; }
const char* ConfigRTToken(PropertyType type) { return Known(type) ? kTypes[type].token : nullptr; }

std::string ConfigRTDefinitionSql(ConfigRTDialect dialect) {
  switch (dialect) {
    case ConfigRTDialect::SqlServer:
      return "IF OBJECT_ID(N'ConfigRT', N'U') IS NULL\r\n"
             "BEGIN\r\n"
             "\tCREATE TABLE ConfigRT (Username NVARCHAR(255) COLLATE Latin1_General_CS_AS NOT NULL, "
             "Name NVARCHAR(255) COLLATE Latin1_General_CS_AS NOT NULL, Number INT NOT NULL, "
             "TextParam NVARCHAR(4000) NULL, MemoParam NVARCHAR(MAX) NULL, IntParam INT NULL, FloatParam REAL NULL, "
             "DateTimeParam DATETIME NULL, ImageParam VARBINARY(MAX) NULL)\r\n"
             "\tCREATE UNIQUE INDEX IX_ConfigRT_Username_Name_Number ON ConfigRT(Username, Name, Number)\r\n"
             "END";
    case ConfigRTDialect::SQLite: {
      // The bounds PostgreSQL's VARCHAR columns hold, enforced on every
      // insert and update (an upsert runs both).
      const std::string tooLong = FormatString(
          "WHEN length(NEW.Username) > %d OR length(NEW.Name) > %d OR length(NEW.TextParam) > %d BEGIN SELECT "
          "RAISE(ABORT, 'value too long for ConfigRT: Username and Name hold at most %d characters, TextParam %d'); "
          "END",
          kConfigRTNameMaxLength, kConfigRTNameMaxLength, kConfigRTTextMaxLength, kConfigRTNameMaxLength,
          kConfigRTTextMaxLength);
      return "CREATE TABLE IF NOT EXISTS ConfigRT (Username TEXT COLLATE BINARY NOT NULL, "
             "Name TEXT COLLATE BINARY NOT NULL, Number INTEGER NOT NULL, TextParam TEXT, MemoParam TEXT, "
             "IntParam INTEGER, FloatParam REAL, DateTimeParam DATETIME, ImageParam BLOB); "
             "CREATE UNIQUE INDEX IF NOT EXISTS IX_ConfigRT_Username_Name_Number ON ConfigRT(Username, Name, Number); "
             "CREATE TRIGGER IF NOT EXISTS ConfigRT_Limits_Insert BEFORE INSERT ON ConfigRT " +
             tooLong + "; CREATE TRIGGER IF NOT EXISTS ConfigRT_Limits_Update BEFORE UPDATE ON ConfigRT " + tooLong;
    }
    case ConfigRTDialect::PostgreSQL:
      // The statements of one simple query share a transaction, and the
      // advisory lock keeps two connections from creating the table at once
      // (CREATE TABLE IF NOT EXISTS alone can still collide).
      return "SELECT pg_advisory_xact_lock(hashtext('ConfigRT')); " +
             FormatString(
                 "CREATE TABLE IF NOT EXISTS ConfigRT (Username VARCHAR(%d) COLLATE \"C\" NOT NULL, "
                 "Name VARCHAR(%d) COLLATE \"C\" NOT NULL, Number INTEGER NOT NULL, TextParam VARCHAR(%d), ",
                 kConfigRTNameMaxLength, kConfigRTNameMaxLength, kConfigRTTextMaxLength) +
             "MemoParam TEXT, IntParam INTEGER, FloatParam REAL, DateTimeParam TIMESTAMP, ImageParam BYTEA); "
             "CREATE UNIQUE INDEX IF NOT EXISTS IX_ConfigRT_Username_Name_Number ON ConfigRT(Username, Name, Number)";
  }
  return std::string();
}

std::string ConfigRTReadSql(ConfigRTDialect dialect, PropertyType type) {
  const char* column = ConfigRTColumn(type);
  if (dialect == ConfigRTDialect::SqlServer) {
    return FormatString(
        "SET TRANSACTION ISOLATION LEVEL SNAPSHOT; SELECT %s FROM ConfigRT WHERE Username = {STRING} AND Name = "
        "{STRING} AND Number = {INT}",
        column);
  }
  return FormatString("SELECT %s FROM ConfigRT WHERE Username = {STRING} AND Name = {STRING} AND Number = {INT}",
                      column);
}

std::string ConfigRTWriteConditionSql(ConfigRTDialect dialect, PropertyType type) {
  if (dialect == ConfigRTDialect::SQLite) {
    if (type == ptImage) {
      return "SELECT 1 AS \"HasChanged [BIT]\";";
    }
    return FormatString(
        "SELECT NOT EXISTS (SELECT 0 FROM ConfigRT WHERE Username = {STRING} AND Name = {STRING} AND Number = {INT} "
        "AND %s IS %s) AS \"HasChanged [BIT]\";",
        ConfigRTColumn(type), ConfigRTToken(type));
  }
  if (type == ptImage) {
    return "IF (1=1)";
  }
  // Memo columns may be of a legacy text type that has no "="; LIKE would
  // read "%" and "_" in the value as wildcards, so the cast it is.
  const std::string compared = type == ptMemo ? FormatString("CAST([%s] AS NVARCHAR(MAX))", ConfigRTColumn(type))
                                              : FormatString("[%s]", ConfigRTColumn(type));
  return FormatString(
      "IF (NOT EXISTS (SELECT 0 FROM ConfigRT WHERE Username = {STRING} AND Name = {STRING} AND Number = {INT} AND %s "
      "= "
      "%s))",
      compared.c_str(), ConfigRTToken(type));
}

std::string ConfigRTWriteSql(ConfigRTDialect dialect, PropertyType type) {
  const char* column = ConfigRTColumn(type);
  const char* token = ConfigRTToken(type);
  switch (dialect) {
    case ConfigRTDialect::SqlServer:
      return FormatString(
          "SET TRANSACTION ISOLATION LEVEL READ COMMITTED; \r\nSET NOCOUNT ON\r\nDECLARE @Changed BIT \r\nSET @Changed "
          "= 0 \r\n{SQL} \r\nBEGIN \r\n\tUPDATE ConfigRT SET [%s] = %s WHERE Username = {STRING} AND Name = {STRING} "
          "AND Number = {INT}\r\n\tIF @@ROWCOUNT = 0\r\n\tINSERT INTO ConfigRT(Username, Name, Number, [%s]) "
          "VALUES({STRING}, {STRING}, {INT}, %s)\r\n\tSET @Changed = 1 \r\nEND \r\nSET NOCOUNT OFF \r\nSELECT "
          "@Changed AS HasChanged",
          column, token, column, token);
    case ConfigRTDialect::SQLite: {
      // BEGIN IMMEDIATE takes the write lock before the condition is read, so
      // two writers of one row take turns and the answer the condition gives
      // is the one the upsert acts on.
      const std::string unchanged =
          type == ptImage ? std::string() : FormatString(" WHERE ConfigRT.%s IS NOT excluded.%s", column, column);
      return FormatString(
          "BEGIN IMMEDIATE;\r\n{SQL}\r\nINSERT INTO ConfigRT(Username, Name, Number, %s) VALUES({STRING}, {STRING}, "
          "{INT}, %s) ON CONFLICT(Username, Name, Number) DO UPDATE SET %s = excluded.%s%s;\r\nCOMMIT;",
          column, token, column, column, unchanged.c_str());
    }
    case ConfigRTDialect::PostgreSQL: {
      // One statement: the unique key serialises two writers of one row, and
      // the row it answers says whether the insert or update took place.
      const std::string unchanged =
          type == ptImage ? std::string()
                          : FormatString(" WHERE ConfigRT.%s IS DISTINCT FROM EXCLUDED.%s", column, column);
      return FormatString(
          "WITH written AS (INSERT INTO ConfigRT(Username, Name, Number, %s) VALUES({STRING}, {STRING}, {INT}, %s) ON "
          "CONFLICT (Username, Name, Number) DO UPDATE SET %s = EXCLUDED.%s%s RETURNING 1) SELECT EXISTS (SELECT 1 "
          "FROM written) AS HasChanged",
          column, token, column, column, unchanged.c_str());
    }
  }
  return std::string();
}
