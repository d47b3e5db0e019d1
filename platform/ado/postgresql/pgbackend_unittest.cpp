// Tests of the PostgreSQL backend through the ADO-shaped connection, against the suite's private clusters.
#include "platform/ado/postgresql/pgbackend.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/ado/ado_testing.h"
#include "platform/ado/adorecordset.h"
#include "platform/ado/backend/connectionstring.h"
#include "platform/ado/connection.h"
#include "platform/ado/postgresql/pgcluster_testing.h"
#include "platform/debugoutput/debugoutput_testing.h"

namespace {

// A connection opened on a cluster.
class PgConnection {
 public:
  // A failed Open is kept as a flag rather than asserted, so each test asserts IsOpen itself.
  explicit PgConnection(const std::string& connectionString) : connection_(std::make_shared<AdoConnection>()) {
    open_ = SUCCEEDED(connection_->Open(connectionString, "", "", adOptionUnspecified));
  }
  bool IsOpen() const { return open_; }
  AdoConnection& operator*() { return *connection_; }
  AdoConnection* operator->() { return connection_.get(); }

  struct Answer {
    bool ok = false;
    std::vector<AdoResultSet> results;
    std::string error;
  };
  // Runs sql as command text; on failure the description of the last error in Errors becomes the
  // text to show.
  Answer Run(const std::string& sql, const std::vector<AdoParamValue>& params = {}) {
    Answer answer;
    answer.ok = SUCCEEDED(connection_->RunStatement(sql, params, adCmdText, nullptr, nullptr, &answer.results));
    if (!answer.ok && connection_->Errors().Count() > 0)
      answer.error = connection_->Errors().Item(connection_->Errors().Count() - 1)->description;
    return answer;
  }
  // The first column of the first row of sql.
  VARIANT Value(const std::string& sql, const std::vector<AdoParamValue>& params = {}) {
    // A failed run, or one with no rows, returns an empty VARIANT after EXPECT_TRUE has already
    // recorded the failure.
    Answer answer = Run(sql, params);
    EXPECT_TRUE(answer.ok) << sql << ": " << answer.error;
    if (!answer.ok || answer.results.empty() || answer.results[0].rows.empty())
      return VARIANT();
    return answer.results[0].rows[0][0];
  }

 private:
  AdoConnectionPtr connection_;
  bool open_ = false;
};

AdoParamValue Param(int32_t type, VARIANT value) {
  AdoParamValue param;
  param.type = type;
  param.value = std::move(value);
  return param;
}
// A value that is not VT_I4 gives -1, so a wrong type fails the comparison instead of reading a
// stray lVal.
int32_t PropertyLong(AdoConnection& connection, const char* name) {
  VARIANT value;
  EXPECT_EQ(connection.Properties().GetValue(name, &value), S_OK) << name;
  return value.vt == VT_I4 ? value.lVal : -1;
}

// The if has no braces, so each use must stand alone as one statement at the start of the test.
#define SKIP_WITHOUT(cluster) \
  if (!cluster)               \
  GTEST_SKIP() << ZqPgTesting::kNoClusterMessage

// Checks the properties the backend answers: the name, a nonempty version, the Data Source written
// in the connection string, status 1 (open), and one result per statement.
TEST(PgBackendTest, OpensThroughTheProviderAndDescribesItself) {
  const std::optional<std::string> cluster = ZqPgTesting::SharedCluster();
  SKIP_WITHOUT(cluster);
  PgConnection connection(*cluster);
  ASSERT_TRUE(connection.IsOpen());
  VARIANT name, version, source;
  ASSERT_EQ(connection->Properties().GetValue("DBMS Name", &name), S_OK);
  EXPECT_EQ(name.bstrVal, "PostgreSQL");  // never "Microsoft SQL Server": the T-SQL branches stay off
  ASSERT_EQ(connection->Properties().GetValue("DBMS Version", &version), S_OK);
  EXPECT_FALSE(version.bstrVal.empty());
  ASSERT_EQ(connection->Properties().GetValue("Data Source", &source), S_OK);
  EXPECT_EQ(source.bstrVal, FindConnectionStringValue(*cluster, "Data Source").value_or(""));
  EXPECT_EQ(PropertyLong(*connection, "Connection Status"), 1);
  EXPECT_EQ(PropertyLong(*connection, "Multiple Results"), 1);
  EXPECT_EQ(connection->Dialect().Kind(), AdoDialectKind::PostgreSQL);
  EXPECT_EQ(connection->Dialect().NullSafeEquals(), "IS NOT DISTINCT FROM");
}

// Each case sends one parameter and asks the server its type. NULLs of every declared type keep
// it, a long declared adVarWChar becomes text, and the text "7" declared adInteger becomes
// integer.
TEST(PgBackendTest, ParametersKeepTheirDeclaredTypeEvenWhenNull) {
  const std::optional<std::string> cluster = ZqPgTesting::SharedCluster();
  SKIP_WITHOUT(cluster);
  PgConnection connection(*cluster);
  ASSERT_TRUE(connection.IsOpen());
  struct Case {
    int32_t type;
    VARIANT value;
    const char* serverType;
  };
  const Case cases[] = {
      {adInteger, MakeVariantNull(), "integer"},    {adBigInt, MakeVariantNull(), "bigint"},
      {adVarWChar, MakeVariantNull(), "text"},      {adDate, MakeVariantNull(), "timestamp without time zone"},
      {adBoolean, MakeVariantNull(), "boolean"},    {adDouble, MakeVariantNull(), "double precision"},
      {adSingle, MakeVariantNull(), "real"},        {adCurrency, MakeVariantNull(), "numeric"},
      {adVarBinary, MakeVariantNull(), "bytea"},    {adVarWChar, MakeVariantLong(5), "text"},
      {adInteger, MakeVariantText("7"), "integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serverType);
    // "? IS NULL" alone gives the server nothing to infer a type from.
    const VARIANT type = connection.Value("SELECT pg_typeof(?)::text", {Param(c.type, c.value)});
    EXPECT_EQ(type.bstrVal, c.serverType);
  }
  // The typed NULL is accepted and tested as true.
  EXPECT_EQ(connection.Value("SELECT ? IS NULL", {Param(adVarWChar, MakeVariantNull())}).boolVal, VARIANT_TRUE);
  // Markers the caller numbered in the dialect's own form pass unchanged.
  EXPECT_EQ(
      connection.Value("SELECT $2 - $1", {Param(adInteger, MakeVariantLong(2)), Param(adInteger, MakeVariantLong(5))})
          .lVal,
      3);
}

// Quotes each value with the dialect, runs it inline and compares what comes back. The text holds
// a quote, a backslash, high Windows-1252 bytes, a comment opener, a marker and a braced marker,
// none of which may change the statement.
TEST(PgBackendTest, InlineLiteralsReadBackAsTheValues) {
  const std::optional<std::string> cluster = ZqPgTesting::SharedCluster();
  SKIP_WITHOUT(cluster);
  PgConnection connection(*cluster);
  ASSERT_TRUE(connection.IsOpen());
  const AdoDialect& dialect = connection->Dialect();
  VARIANT negative = MakeVariantLong(-5);
  VARIANT nan = MakeVariantDouble(std::nan(""));
  VARIANT yes = MakeVariantBool(true);
  const VARIANT values[] = {
      MakeVariantText("it's a back\\slash, caf\xe9 \x80 -- ? {?} /*"),
      negative,
      nan,
      yes,
      MakeVariantDate(45000.5),
      MakeVariantBytes("'\\", 3),
      MakeVariantNull(),
  };
  for (const VARIANT& value : values) {
    std::string literal;
    ASSERT_EQ(dialect.QuoteLiteral(value, &literal), S_OK);
    SCOPED_TRACE(literal);
    // Written after a minus sign, a negative number must not start a comment.
    const PgConnection::Answer answer =
        connection.Run("SELECT " + literal + (value.vt == VT_I4 ? ", 1-" + literal : std::string()));
    ASSERT_TRUE(answer.ok) << answer.error;
    const VARIANT& got = answer.results[0].rows[0][0];
    switch (value.vt) {
      case VT_BSTR:
        EXPECT_EQ(got.bstrVal, value.bstrVal);
        break;
      case VT_I4:
        EXPECT_EQ(got.lVal, -5);
        break;
      case VT_R8:
        EXPECT_TRUE(std::isnan(got.dblVal));
        break;
      case VT_BOOL:
        EXPECT_EQ(got.boolVal, VARIANT_TRUE);
        break;
      case VT_DATE:
        // The day count must come back unchanged, fraction included, through the timestamp
        // literal.
        EXPECT_DOUBLE_EQ(got.date, 45000.5);
        break;
      case VT_NULL:
        EXPECT_EQ(got.vt, VT_NULL);
        break;
      default:
        ASSERT_EQ(got.vt, VT_ARRAY | VT_UI1);
        // The length 3 takes in the string literal's terminating zero, so the bytes are a quote, a
        // backslash and a zero; the bytea literal must keep all three.
        EXPECT_EQ(std::string(static_cast<const char*>(got.parray->pvData), 3), std::string("'\\\0", 3));
    }
    if (value.vt == VT_I4) {
      EXPECT_EQ(answer.results[0].rows[0][1].lVal, 6);
    }
  }
}

// Four ways to fail a connect, each with the password somewhere in the input. No error
// description, no last error info and nothing written to debug output may hold it.
TEST(PgBackendTest, NoTextOfAFailedConnectHoldsThePassword) {
  const std::optional<std::string> cluster = ZqPgTesting::SharedCluster();
  SKIP_WITHOUT(cluster);
  const std::string password = FindConnectionStringValue(*cluster, "Password").value_or("");
  ASSERT_FALSE(password.empty());
  ScopedDebugOutputCapture debugOutput;
  struct Case {
    const char* what;
    std::string connectionString, userId, passwordArgument;
  };
  // password + "x" is wrong yet starts with the real password, so any text that echoed it would
  // still be caught by the find.
  const Case cases[] = {
      {"wrong password in the string", *cluster + ";Password={" + password + "x}", "", ""},
      {"wrong password as Open's argument", *cluster, "", password + "x"},
      {"no server", "Provider=PostgreSQL;Data Source=/nonexistent;Pwd=" + password, "", ""},
      {"malformed string", "Provider=PostgreSQL;Data Source=x;Password=\"" + password, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AdoConnection connection;
    EXPECT_TRUE(FAILED(connection.Open(c.connectionString, c.userId, c.passwordArgument, adOptionUnspecified)));
    ASSERT_GT(connection.Errors().Count(), 0);
    for (int32_t i = 0; i < connection.Errors().Count(); ++i) {
      const AdoError* error = connection.Errors().Item(i);
      EXPECT_FALSE(error->description.empty());
      EXPECT_EQ(error->description.find(password), std::string::npos) << error->description;
    }
    ASSERT_NE(connection.GetLastErrorInfo(), nullptr);
    EXPECT_EQ(connection.GetLastErrorInfo()->GetDescription().find(password), std::string::npos);
  }
  // Checked after all four cases, so output from any of the connects counts.
  for (const std::string& text : debugOutput.Texts())
    EXPECT_EQ(text.find(password), std::string::npos) << text;
}

// After the cluster restarts under a live connection, the next statement fails, yet the connection
// stays adStateOpen with status 2 until Close. An Open with an empty string then succeeds and
// reads status 1 again.
TEST(PgBackendTest, AServerRestartedUnderALiveConnectionShowsAsLostAndReopens) {
  const std::optional<std::string> cluster = ZqPgTesting::RestartableCluster();
  SKIP_WITHOUT(cluster);
  ZqPgTesting::ScopedRestartLock lock(*cluster);
  PgConnection connection(*cluster);
  ASSERT_TRUE(connection.IsOpen());
  EXPECT_TRUE(connection.Run("SELECT 0").ok);
  EXPECT_EQ(PropertyLong(*connection, "Connection Status"), 1);

  ZqPgTesting::RestartCluster(*cluster);
  EXPECT_FALSE(connection.Run("SELECT 0").ok);
  EXPECT_EQ(connection->GetState(), adStateOpen);
  EXPECT_EQ(PropertyLong(*connection, "Connection Status"), 2);

  EXPECT_EQ(connection->Close(), S_OK);
  ASSERT_EQ(connection->Open("", "", "", adOptionUnspecified), S_OK);
  EXPECT_EQ(PropertyLong(*connection, "Connection Status"), 1);
  EXPECT_TRUE(connection.Run("SELECT 0").ok);
}

// The server only warns of a COMMIT or ROLLBACK with nothing to end; the
// caller hears of it as an error, as it would from SQL Server.
TEST(PgBackendTest, ACommitOrRollbackWithNoTransactionOpenFails) {
  const std::optional<std::string> cluster = ZqPgTesting::SharedCluster();
  SKIP_WITHOUT(cluster);
  PgConnection connection(*cluster);
  ASSERT_TRUE(connection.IsOpen());
  struct Case {
    const char* sql;
    bool ok;
  };
  // The cases run in order on one connection, so the final COMMIT succeeds only because START
  // TRANSACTION just opened a transaction. Every failing case must carry the same text and state
  // 25P01.
  const Case cases[] = {
      {"COMMIT", false},
      {"ROLLBACK", false},
      {"END", false},
      {"ABORT", false},
      {"SELECT 1; COMMIT", false},  // commits the implicit transaction of the batch, as SQL Server would, but says so
      {"BEGIN; SELECT 1; COMMIT", true},
      {"BEGIN; SELECT 1; ROLLBACK", true},
      {"BEGIN; SAVEPOINT a; ROLLBACK TO a; COMMIT", true},
      {"SET LOCAL work_mem = '1MB'", true},  // the same warning, but no transaction is ended
      {"START TRANSACTION", true},
      {"COMMIT", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const PgConnection::Answer answer = connection.Run(c.sql);
    EXPECT_EQ(c.ok, answer.ok) << answer.error;
    if (!c.ok) {
      EXPECT_EQ(answer.error, "There is no transaction to end: there is no transaction in progress");
      // The state comes from the first error, the text from the last, as Run takes it.
      EXPECT_EQ(connection->Errors().Item(0)->sqlState, "25P01");
    }
    // A refused COMMIT must never mark the session as broken.
    EXPECT_EQ(PropertyLong(*connection, "Connection Status"), 1);
  }
}

// A restart under an open transaction loses its work: no statement after it
// may run on a new session as if that work were there.
TEST(PgBackendTest, ATransactionLostWithItsSessionFailsEveryStatementUntilTheReopen) {
  // Opens a transaction, inserts, restarts the server, then expects three statements to fail with
  // the lost-transaction text while the status stays 2.
  const std::optional<std::string> cluster = ZqPgTesting::RestartableCluster();
  SKIP_WITHOUT(cluster);
  ZqPgTesting::ScopedRestartLock lock(*cluster);
  PgConnection connection(*cluster);
  ASSERT_TRUE(connection.IsOpen());
  ASSERT_TRUE(connection.Run("DROP TABLE IF EXISTS lost_work; CREATE TABLE lost_work (a int)").ok);
  ASSERT_TRUE(connection.Run("BEGIN").ok);
  ASSERT_TRUE(connection.Run("INSERT INTO lost_work VALUES (1)").ok);

  ZqPgTesting::RestartCluster(*cluster);
  for (const char* sql : {"INSERT INTO lost_work VALUES (2)", "COMMIT", "SELECT 0"}) {
    SCOPED_TRACE(sql);
    const PgConnection::Answer answer = connection.Run(sql);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error.rfind("The transaction was lost when the connection to the server broke", 0), 0u)
        << answer.error;
    EXPECT_EQ(PropertyLong(*connection, "Connection Status"), 2);
  }
  // Whoever reopens hears of it once.
  EXPECT_TRUE(FAILED(connection->ReportLostTransaction()));
  EXPECT_EQ(connection->GetLastErrorInfo()->GetDescription().rfind("The transaction was lost", 0), 0u);
  EXPECT_EQ(connection->ReportLostTransaction(), S_OK);

  EXPECT_EQ(connection->Close(), S_OK);
  ASSERT_EQ(connection->Open("", "", "", adOptionUnspecified), S_OK);
  EXPECT_EQ(connection->ReportLostTransaction(), S_OK);
  // After the reopen no transaction is open, so COMMIT fails as in the test above; the insert of 1
  // was lost, so the count is 0, read as a bigint.
  EXPECT_FALSE(connection.Run("COMMIT").ok);
  EXPECT_EQ(connection.Value("SELECT count(*) FROM lost_work").llVal, 0);
  // A restart with no transaction open loses nothing and says nothing of one.
  ZqPgTesting::RestartCluster(*cluster);
  const PgConnection::Answer answer = connection.Run("INSERT INTO lost_work VALUES (3)");
  EXPECT_FALSE(answer.ok);
  // A loss outside a transaction must not mention a transaction at all.
  EXPECT_EQ(answer.error.find("transaction"), std::string::npos) << answer.error;
  EXPECT_EQ(connection->ReportLostTransaction(), S_OK);
  EXPECT_EQ(connection->Close(), S_OK);
  ASSERT_EQ(connection->Open("", "", "", adOptionUnspecified), S_OK);
  EXPECT_TRUE(connection.Run("INSERT INTO lost_work VALUES (4)").ok);
  // Only 4 is left: 1 was lost with its transaction, and 2 and 3 were refused.
  EXPECT_EQ(connection.Value("SELECT string_agg(a::text, ',') FROM lost_work").bstrVal, "4");
  EXPECT_TRUE(connection.Run("DROP TABLE lost_work").ok);
}

}  // namespace
