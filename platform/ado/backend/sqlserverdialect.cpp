// The SQL Server dialect: the system's own T-SQL texts, spoken by the test backend.
#include <string>

#include "platform/ado/backend/backend.h"

namespace {

// Answers every AdoDialect question with a fixed T-SQL text or value. It holds no state, so a
// single shared instance serves every caller.
class SqlServerDialectImpl : public AdoDialect {
 public:
  AdoDialectKind Kind() const override { return AdoDialectKind::SqlServer; }
  std::string XactAbortStatement() const override { return "SET XACT_ABORT ON"; }
  std::string ServerTimeQuery() const override {
    // DATEDIFF in minutes from UTC time to local time gives the server's offset. For example, a
    // server two hours ahead of UTC yields 120.
    return "SELECT GetUTCDate() AS ServerUTCDate, DATEDIFF(mi, GetUTCDate(), GetDate()) AS ServerUTCOffset ";
  }
  // The script reads the current database's snapshot_isolation_state. If it is 0, it tries to turn
  // snapshot isolation on through dynamic SQL with the name run through QUOTENAME, then reads the
  // state again. A failure is swallowed by the CATCH block's no-op assignment. Snapshot isolation
  // is set only when the state ends at 1. NOCOUNT suppresses row counts while the script runs.
  std::string SnapshotIsolationScript() const override {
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
  // Every marker is "?" whatever its position, so parameters bind by order alone. QuoteLiteral is
  // not provided for this dialect.
  std::string ParameterMarker(int32_t) const override { return "?"; }
  std::string NullSafeEquals() const override { return "="; }
  HRESULT QuoteLiteral(const VARIANT&, std::string*) const override { return E_NOTIMPL; }
};

}  // namespace

// A function-local static, built once on the first call and returned by reference thereafter.
const AdoDialect& SqlServerDialect() {
  static const SqlServerDialectImpl dialect;
  return dialect;
}
