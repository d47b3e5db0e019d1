// The SQL Server dialect: the system's own T-SQL texts, spoken by the test backend.
#include <string>

#include "platform/ado/backend.h"

namespace {

// Supplies fixed T-SQL texts for the ADO layer: session setup, server time, snapshot isolation and
// the ConfigRT settings table. The ConfigRT texts carry {STRING}, {INT} and {SQL} tokens for
// another part to fill. ConfigRTWriteCondition yields an IF line, and ConfigRTWriteBatch has a
// {SQL} slot just before its BEGIN ... END write block. The one shared instance comes from
// SqlServerDialect.
class SqlServerDialectImpl : public AdoDialect {
 public:
  AdoDialectKind Kind() const override { return AdoDialectKind::SqlServer; }
  std::string XactAbortStatement() const override { return "SET XACT_ABORT ON"; }
  std::string ServerTimeQuery() const override {
    // Two columns: the server's UTC time, and the minutes its local clock is ahead of UTC, e.g. 60
    // for a server at UTC+1.
    return "SELECT GetUTCDate() AS ServerUTCDate, DATEDIFF(mi, GetUTCDate(), GetDate()) AS ServerUTCOffset ";
  }
  std::string SnapshotIsolationScript() const override {
    // Snapshot isolation is switched on for the database only when it reads as 0 (off), and the
    // state is then read again. A failing ALTER is swallowed in the CATCH block, which leaves
    // @State as it was. The session moves to SNAPSHOT only when the state is 1 (on).
    return "SET NOCOUNT ON\r\n"
           "DECLARE @State TINYINT\r\n"
           "SELECT @State = snapshot_isolation_state FROM sys.databases WHERE database_id = DB_ID()\r\n"
           "IF @State = 0\r\n"
           "BEGIN\r\n"
           "\tBEGIN TRY\r\n"
           "\t\tDECLARE @Sql NVARCHAR(MAX)\r\n"
           "\t\tSET @Sql = N'ALTER DATABASE ' + QUOTENAME(DB_NAME()) + N' SET ALLOW_SNAPSHOT_ISOLATION ON'\r\n"
           "\t\tEXEC (@Sql)\r\n"
           "\t\tSELECT @State = snapshot_isolation_state FROM sys.databases WHERE database_id = DB_ID()\r\n"
           "\tEND TRY\r\n"
           "\tBEGIN CATCH\r\n"
           "\t\tSET @State = @State\r\n"
           "\tEND CATCH\r\n"
           "END\r\n"
           "IF @State = 1\r\n"
           "\tSET TRANSACTION ISOLATION LEVEL SNAPSHOT\r\n"
           "SET NOCOUNT OFF";
  }
  std::string ConfigRTReadQuery(std::string_view column) const override {
    // The column name is pasted in unquoted, so it must be a plain column name such as IntParam.
    return "SET TRANSACTION ISOLATION LEVEL SNAPSHOT; SELECT " + std::string(column) +
           " FROM ConfigRT WHERE Username = {STRING} AND Name = {STRING} AND Number = {INT}";
  }
  std::string ConfigRTWriteCondition(std::string_view column, std::string_view valueToken, bool memo,
                                     bool alwaysWrite) const override {
    // Yields an always-true condition, so the guarded write always runs and the batch reports
    // HasChanged = 1.
    if (alwaysWrite)
      return "IF (1=1)";
    // Long text compares as text: equality, so "50%" never matches "50% off".
    const std::string compared =
        memo ? "CAST([" + std::string(column) + "] AS NVARCHAR(MAX)) =" : "[" + std::string(column) + "] =";
    // Example: column TextParam and token {STRING} give "... AND Number = {INT} AND [TextParam] =
    // {STRING}))". The write then runs only when no row with that key already holds that value.
    return "IF (NOT EXISTS (SELECT 0 FROM ConfigRT WHERE Username = {STRING} AND Name = {STRING} AND Number = "
           "{INT} AND " +
           compared + " " + std::string(valueToken) + "))";
  }
  std::string ConfigRTWriteBatch(std::string_view column, std::string_view valueToken) const override {
    const std::string c(column), v(valueToken);
    // The write is an update, then an insert when no row matched. This makes it an upsert on
    // (Username, Name, Number). It ends with one row and one column, HasChanged, which is 1 only
    // when the guarding condition let the write run.
    return "SET TRANSACTION ISOLATION LEVEL READ COMMITTED; \r\nSET NOCOUNT ON\r\nDECLARE @Changed BIT \r\nSET "
           "@Changed = 0 \r\n{SQL} \r\nBEGIN \r\n\tUPDATE ConfigRT SET [" +
           c + "] = " + v +
           " WHERE Username = {STRING} AND Name = {STRING} AND Number = {INT}\r\n\tIF @@ROWCOUNT = 0\r\n\tINSERT INTO "
           "ConfigRT(Username, Name, Number, [" +
           c + "]) VALUES({STRING}, {STRING}, {INT}, " + v +
           ")\r\n\tSET @Changed = 1 \r\nEND \r\nSET NOCOUNT OFF \r\nSELECT @Changed AS HasChanged";
  }
  std::string ConfigRTCreateScript() const override {
    // The case-sensitive collation makes "Bob" and "bob" separate keys. The unique index makes a
    // second insert of the same key fail.
    return "IF OBJECT_ID(N'ConfigRT', N'U') IS NULL\r\n"
           "BEGIN\r\n"
           "\tCREATE TABLE ConfigRT (Username NVARCHAR(255) COLLATE Latin1_General_CS_AS NOT NULL, "
           "Name NVARCHAR(255) COLLATE Latin1_General_CS_AS NOT NULL, Number INT NOT NULL, "
           "TextParam NVARCHAR(4000) NULL, MemoParam NVARCHAR(MAX) NULL, IntParam INT NULL, FloatParam REAL NULL, "
           "DateTimeParam DATETIME NULL, ImageParam VARBINARY(MAX) NULL)\r\n"
           "\tCREATE UNIQUE INDEX IX_ConfigRT_Username_Name_Number ON ConfigRT (Username, Name, Number)\r\n"
           "END";
  }
  // Every parameter gets the same positional marker, whatever its index.
  std::string ParameterMarker(int32_t) const override { return "?"; }
  std::string NullSafeEquals() const override { return "="; }
  HRESULT QuoteLiteral(const VARIANT&, std::string*) const override { return E_NOTIMPL; }
};

}  // namespace

// A function-local static is built once, on first call. Every caller gets a reference to that one
// immutable object.
const AdoDialect& SqlServerDialect() {
  static const SqlServerDialectImpl dialect;
  return dialect;
}
