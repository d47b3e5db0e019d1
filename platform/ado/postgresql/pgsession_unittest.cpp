// Tests of the libpq session against the suite's private PostgreSQL clusters, and of its deadlines on the manual clock.
#include "platform/ado/postgresql/pgsession.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <thread>

#include "platform/ado/backend/connectionstring.h"
#include "platform/ado/postgresql/pgcluster_testing.h"
#include "platform/clock/clock_testing.h"
#include "platform/file/scratchfolder_testing.h"

namespace ZqPg {
namespace {

// A session on the shared cluster; skips the test without one.
#define OPEN_SHARED_SESSION(session)                                                          \
  const std::optional<std::string> cluster = ZqPgTesting::SharedCluster();                    \
  if (!cluster)                                                                               \
    GTEST_SKIP() << ZqPgTesting::kNoClusterMessage;                                           \
  Session session;                                                                            \
  {                                                                                           \
    Error error;                                                                              \
    ASSERT_TRUE(session.Connect(*cluster, Seconds(10), nullptr, error)) << error.description; \
  }

// Returns an absolute deadline rather than a span. The manual-clock tests call it after installing
// ScopedManualClock, so Seconds(15) there is reached after 15000 ms of Advance.
int64_t Seconds(int64_t seconds) { return ZqClock::DeadlineAfterMilliseconds(seconds * 1000); }

// Converts each VARIANT with VariantToParam. A failed conversion is only a non-fatal test failure:
// that entry keeps whatever VariantToParam had set before failing, and the statement still runs.
std::vector<Param> Params(const std::vector<VARIANT>& values) {
  std::vector<Param> params(values.size());
  for (size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(VariantToParam(values[i], params[i]), S_OK);
  return params;
}

// A table name no other test process uses at the same time.
std::string TableName(const char* stem) { return std::string(stem) + "_" + std::to_string(getpid()); }

// Runs sql with a 30-second time-out and no cancel. A failure is recorded with the statement and
// the error text, but whatever results were read are still returned, so callers ASSERT on sizes
// before indexing.
std::vector<ResultSet> Exec(Session& session, const std::string& sql, const std::vector<VARIANT>& params = {}) {
  std::vector<ResultSet> results;
  Error error;
  EXPECT_TRUE(session.Execute(sql, Params(params), 30, nullptr, results, error)) << sql << ": " << error.description;
  return results;
}

// Sets only vt and leaves the value members uninitialised. Each caller fills the one member that
// vt selects.
VARIANT Typed(VARTYPE vt) {
  VARIANT v;
  v.vt = vt;
  return v;
}

// Each case creates a temp table with a column of the given type, binds the value as a "?"
// parameter and reads it back. It checks both the VARTYPE that TextToVariant gives for that
// column's OID and the value itself.
TEST(PgSessionTest, EveryParameterTypeComesBackAsItWent) {
  OPEN_SHARED_SESSION(session);
  struct Case {
    const char* column;
    VARIANT value;
    VARTYPE readBack;
  };
  // This is the lowest 32-bit value. It is written as a subtraction because 2147483648 on its own
  // would not be an int literal.
  VARIANT i4 = MakeVariantLong(-2147483647 - 1);
  VARIANT i8 = Typed(VT_I8);
  i8.llVal = 9007199254740993;
  VARIANT i2 = MakeVariantShort(-32768);
  VARIANT r4 = MakeVariantFloat(0.1f);
  VARIANT r8 = MakeVariantDouble(1.0 / 3);
  VARIANT yes = MakeVariantBool(true);
  VARIANT cy = Typed(VT_CY);
  // INT64_MIN units of 1/10000. CurrencyText must render a magnitude that has no positive int64
  // form, and numeric(19,4) hands it back as the text -922337203685477.5808.
  cy.cyVal.int64 = -9223372036854775807 - 1;
  VARIANT dec = Typed(VT_DECIMAL);
  dec.decVal = DECIMAL{};
  // This is an ASSERT because a failed parse would leave dec at zero and make its case prove
  // nothing.
  ASSERT_TRUE(TextToDecimal("-79228162514264.337593543950335", dec.decVal));
  // Some cases come back under a different VARTYPE or value. Currency is sent as numeric and
  // returns VT_DECIMAL. timestamp(3) keeps milliseconds only. The -1.25 date lies before day 0,
  // where OleDateToText counts whole days down but time forward.
  const Case cases[] = {
      {"integer", i4, VT_I4},
      {"bigint", i8, VT_I8},
      {"smallint", i2, VT_I2},
      {"real", r4, VT_R4},
      {"double precision", r8, VT_R8},
      {"boolean", yes, VT_BOOL},
      {"numeric(19,4)", cy, VT_DECIMAL},
      {"numeric(38,15)", dec, VT_DECIMAL},
      {"timestamp(3)", MakeVariantDate(45000.123456789), VT_DATE},
      {"timestamp(3)", MakeVariantDate(-1.25), VT_DATE},
      {"text", MakeVariantText("caf\xe9 \x80 'quoted' ? \\ end"), VT_BSTR},
      {"varchar(20)", MakeVariantText(""), VT_BSTR},
      {"bytea", MakeVariantBytes("\0\xFF'", 4), VT_ARRAY | VT_UI1},
      {"integer", MakeVariantNull(), VT_NULL},
      {"text", MakeVariantNull(), VT_NULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    // ASSERT_EQ(inserted.size(), 1u) below runs before the DROP, so a failure there ends the test
    // with round_trip still present. Being TEMP, it goes away with the session.
    Exec(session, std::string("CREATE TEMP TABLE round_trip (v ") + c.column + ")");
    const std::vector<ResultSet> inserted = Exec(session, "INSERT INTO round_trip (v) VALUES (?)", {c.value});
    ASSERT_EQ(inserted.size(), 1u);
    EXPECT_EQ(inserted[0].recordsAffected, 1);
    const std::vector<ResultSet> read = Exec(session, "SELECT v FROM round_trip");
    // The table is dropped before the read checks so that a failed ASSERT cannot leave it behind
    // for the next case's CREATE.
    Exec(session, "DROP TABLE round_trip");
    ASSERT_EQ(read.size(), 1u);
    ASSERT_EQ(read[0].rows.size(), 1u);
    const VARIANT& got = read[0].rows[0][0];
    ASSERT_EQ(got.vt, c.readBack);
    // The switch is on the sent type, not the read-back one, so the VT_CY case compares the text
    // of the returned DECIMAL. The NULL cases match no label and are checked by vt alone.
    switch (c.value.vt) {
      case VT_I4:
        EXPECT_EQ(got.lVal, c.value.lVal);
        break;
      case VT_I8:
        EXPECT_EQ(got.llVal, c.value.llVal);
        break;
      case VT_I2:
        EXPECT_EQ(got.iVal, c.value.iVal);
        break;
      case VT_R4:
        EXPECT_EQ(got.fltVal, c.value.fltVal);
        break;
      case VT_R8:
        EXPECT_EQ(got.dblVal, c.value.dblVal);
        break;
      case VT_BOOL:
        EXPECT_EQ(got.boolVal, c.value.boolVal);
        break;
      case VT_CY: {
        std::string text;
        ASSERT_EQ(DecimalToText(got.decVal, &text), S_OK);
        EXPECT_EQ(text, "-922337203685477.5808");
        break;
      }
      case VT_DECIMAL: {
        std::string sent, back;
        ASSERT_EQ(DecimalToText(c.value.decVal, &sent), S_OK);
        ASSERT_EQ(DecimalToText(got.decVal, &back), S_OK);
        EXPECT_EQ(back, sent);
        break;
      }
      case VT_DATE:
        // The tolerance is half a millisecond expressed in days: 0.5 / 86400000.
        EXPECT_NEAR(got.date, c.value.date, 0.5 / 86400000);
        break;
      case VT_BSTR:
        EXPECT_EQ(got.bstrVal, c.value.bstrVal);
        break;
      case VT_ARRAY | VT_UI1:
        // The literal holds three bytes plus its terminating zero, so four bytes are sent. The
        // expected text therefore ends in that zero, and building a std::string with an explicit
        // length keeps zero bytes inside the compare.
        ASSERT_EQ(got.parray->rgsabound[0].cElements, 4u);
        EXPECT_EQ(std::string(static_cast<const char*>(got.parray->pvData), 4), std::string("\0\xff'\0", 4));
        break;
    }
  }
}

// Both directions are checked against psql on its own connection. Text written here must read
// there as its UTF-8 form, and text psql inserted must come back here in Windows-1252.
TEST(PgSessionTest, AccentsAndTheEuroSignReadTheSameThroughPsql) {
  OPEN_SHARED_SESSION(session);
  // A real table is used, named per process, because psql's separate session could not see a TEMP
  // table.
  const std::string table = TableName("accents");
  Exec(session, "CREATE TABLE " + table + " (id integer, v text)");
  // Ours written, psql reading; psql written, ours reading.
  Exec(session, "INSERT INTO " + table + " VALUES (1, ?)", {MakeVariantText("caf\xe9 \x80")});
  ZqPgTesting::RunPsql(*cluster, "INSERT INTO " + table + " VALUES (2, 'na\xc3\xafve \xe2\x82\xac')");
  const std::string psqlRows = ZqPgTesting::RunPsql(*cluster, "SELECT v FROM " + table + " ORDER BY id");
  const std::vector<ResultSet> ours = Exec(session, "SELECT v FROM " + table + " ORDER BY id");
  Exec(session, "DROP TABLE " + table);
  // psql prints each row on its own line, so the expected text is the two values in id order, each
  // followed by a newline.
  EXPECT_EQ(psqlRows, "caf\xc3\xa9 \xe2\x82\xac\nna\xc3\xafve \xe2\x82\xac\n");
  ASSERT_EQ(ours.size(), 1u);
  ASSERT_EQ(ours[0].rows.size(), 2u);
  EXPECT_EQ(ours[0].rows[0][0].bstrVal, "caf\xe9 \x80");
  EXPECT_EQ(ours[0].rows[1][0].bstrVal, "na\xefve \x80");
}

// Each literal is spliced into a statement that also carries one "?" marker. The escaped text must
// therefore not expose a quote, comment or "?" that NumberMarkers would number, and the single
// marker must still bind "m".
TEST(PgSessionTest, EscapedLiteralsReadBackAsWritten) {
  OPEN_SHARED_SESSION(session);
  const std::string texts[] = {"plain", "it's", "back\\slash 'and' quote", "caf\xe9 \x80 ? {?} -- /*", ""};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::string literal;
    Error error;
    ASSERT_TRUE(session.EscapeLiteral(text, literal, error)) << error.description;
    const std::vector<ResultSet> read =
        Exec(session, "SELECT " + literal + " AS v, ? AS marker", {MakeVariantText("m")});
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].rows[0][0].bstrVal, text);
    EXPECT_EQ(read[0].rows[0][1].bstrVal, "m");
  }
  std::string literal;
  Error error;
  // A zero byte cannot go into a server literal, so EscapeLiteral refuses it and returns false.
  EXPECT_FALSE(session.EscapeLiteral(std::string("a\0b", 3), literal, error));
}

// Without parameters the text holds three statements, each with its own result. The table starts
// as 1..5. The first UPDATE changes rows 1 and 2, giving 2,3,3,4,5 and a count of 2. The second
// then matches 3,3,4,5, a count of 4.
TEST(PgSessionTest, BatchesAnswerOneResultPerStatement) {
  OPEN_SHARED_SESSION(session);
  Exec(session, "CREATE TEMP TABLE counts (n integer)");
  Exec(session, "INSERT INTO counts SELECT generate_series(1, 5)");
  const std::vector<ResultSet> results =
      Exec(session, "UPDATE counts SET n = n + 1 WHERE n <= 2; UPDATE counts SET n = n WHERE n >= 3; SELECT 0");
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].recordsAffected, 2);
  EXPECT_EQ(results[1].recordsAffected, 4);
  EXPECT_TRUE(results[2].hasRows);
  // "?column?" is the server's name for an unnamed output column, and a bare 0 is an integer, so
  // it reads as VT_I4.
  EXPECT_EQ(results[2].columnNames[0], "?column?");
  EXPECT_EQ(results[2].rows[0][0].vt, VT_I4);
}

TEST(PgSessionTest, RefusedStatementsAndMismatchedParametersFailCleanly) {
  OPEN_SHARED_SESSION(session);
  std::vector<ResultSet> results;
  Error error;
  // An undefined table gives kErrorsInCommand with the server's SQLSTATE 42P01 and its message,
  // and the session stays open.
  EXPECT_FALSE(session.Execute("SELECT * FROM no_such_table_at_all", {}, 30, nullptr, results, error));
  EXPECT_EQ(error.number, kErrorsInCommand);
  EXPECT_EQ(error.sqlState, "42P01");
  EXPECT_NE(error.description.find("no_such_table_at_all"), std::string::npos);
  EXPECT_EQ(session.Status(), SessionStatus::kOpen);

  // The statement has two markers but only one parameter. This fails with E_INVALIDARG, not the
  // server's refusal number.
  EXPECT_FALSE(session.Execute("SELECT ?, ?", Params({MakeVariantText("one")}), 30, nullptr, results, error));
  EXPECT_EQ(error.number, E_INVALIDARG);
  // The session is still usable after each refusal.
  EXPECT_EQ(Exec(session, "SELECT 1").size(), 1u);
}

// Each case fails in a different way. The description must be non-empty but must never contain the
// password, even when the password sits in the text of a string that cannot be parsed.
TEST(PgSessionTest, ConnectFailuresNameTheCauseButNeverThePassword) {
  const std::optional<std::string> cluster = ZqPgTesting::SharedCluster();
  if (!cluster)
    GTEST_SKIP() << ZqPgTesting::kNoClusterMessage;
  const std::string password = FindConnectionStringValue(*cluster, "Password").value_or("");
  // An empty password would make the find below match at offset 0, so the no-leak check would be
  // meaningless.
  ASSERT_FALSE(password.empty());
  struct Case {
    const char* what;
    std::string connectionString;
  };
  // The malformed case opens a quote just before the password and never closes it. That is the
  // path where TranslateConnectionString's parse error must not echo the text.
  const Case cases[] = {
      {"wrong password", *cluster + ";Password=" + password + "x"},
      {"unknown database", *cluster + ";Initial Catalog=no_such_database"},
      {"no server there", "Data Source=/nonexistent-folder;Password=" + password},
      {"malformed", "Data Source=x;Password='" + password},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session session;
    Error error;
    EXPECT_FALSE(session.Connect(c.connectionString, Seconds(10), nullptr, error));
    EXPECT_EQ(error.number, kConnectFailed);
    EXPECT_FALSE(error.description.empty());
    EXPECT_EQ(error.description.find(password), std::string::npos) << error.description;
    // A failed connect leaves no session behind, so the status is closed, not communication
    // failure.
    EXPECT_EQ(session.Status(), SessionStatus::kClosed);
  }
}

// A Unix socket that takes connections and never says a word, standing in for a hung server.
class SilentServer {
 public:
  // Binds a socket named the way a PostgreSQL client looks for port 5432 in a socket folder, then
  // listens without ever accepting. A connect reaches the queue, but the handshake gets no answer.
  explicit SilentServer(const std::string& folder) {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = folder + "/.s.PGSQL.5432";
    // The copy is capped at one byte short of sun_path. Because the address was zeroed, its name
    // always ends in a zero.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(fd_, 4), 0);
  }
  ~SilentServer() { close(fd_); }

 private:
  int fd_ = -1;
};

// With the manual clock, the connect deadline passes only when the test advances the clock, so the
// timing is exact and needs no real waiting.
TEST(PgSessionTest, ConnectGivesUpAtOurOwnDeadlineOrWhenCancelled) {
  ScratchFolder scratch;
  SilentServer server(scratch.Path());
  ZqClock::ScopedManualClock clock;
  const std::string connectionString = "Data Source=" + scratch.Path() + ";Port=5432;User ID=u;Password=p";
  {
    Session session;
    Error error;
    bool connected = true;
    const int64_t deadline = Seconds(15);
    std::thread connecting([&] { connected = session.Connect(connectionString, deadline, nullptr, error); });
    // Waits until the connecting thread is blocked on the clock, so the Advance cannot land before
    // the wait begins.
    clock.AwaitWaiters(1);
    clock.Advance(14999);
    // After 14999 ms the thread must be waiting again, not finished. The last millisecond then
    // reaches the 15000 ms deadline exactly.
    clock.AwaitWaiters(1);  // still waiting one millisecond before the deadline
    clock.Advance(1);
    connecting.join();
    EXPECT_FALSE(connected);
    EXPECT_EQ(error.number, kTimeoutExpired);
    EXPECT_EQ(error.description, "Login timeout expired");
    EXPECT_EQ(session.Status(), SessionStatus::kClosed);
  }
  {
    Session session;
    Error error;
    bool connected = true;
    AdoCancelSignal cancel;
    std::thread connecting(
        [&] { connected = session.Connect(connectionString, ZqClock::kNoDeadline, &cancel, error); });
    clock.AwaitWaiters(1);
    // The cancel is set from the test thread while the other thread is blocked in the handshake
    // wait.
    cancel.Cancel();
    connecting.join();
    EXPECT_FALSE(connected);
    EXPECT_EQ(error.number, kCanceled);
  }
}

// pg_sleep(60) outlasts both stops. The 30-second time-out is reached purely by advancing the
// manual clock by 30000 ms.
TEST(PgSessionTest, StatementsStopAtTheirTimeOutOrOnCancel) {
  OPEN_SHARED_SESSION(session);
  ZqClock::ScopedManualClock clock;
  {
    std::vector<ResultSet> results;
    Error error;
    bool ran = true;
    std::thread running([&] { ran = session.Execute("SELECT pg_sleep(60)", {}, 30, nullptr, results, error); });
    clock.AwaitWaiters(1);
    clock.Advance(30000);
    running.join();
    EXPECT_FALSE(ran);
    EXPECT_EQ(error.number, kTimeoutExpired);
    EXPECT_EQ(error.description, "Query timeout expired");
  }
  {
    std::vector<ResultSet> results;
    Error error;
    bool ran = true;
    AdoCancelSignal cancel;
    // A timeoutSeconds of 0 waits without limit, so only the cancel stops this statement.
    std::thread running([&] { ran = session.Execute("SELECT pg_sleep(60)", {}, 0, &cancel, results, error); });
    clock.AwaitWaiters(1);
    cancel.Cancel();
    running.join();
    EXPECT_FALSE(ran);
    EXPECT_EQ(error.number, kCanceled);
  }
  // Neither stop cost the session.
  EXPECT_EQ(session.Status(), SessionStatus::kOpen);
  // The session must still run a statement after both stops, which shows that only the statements
  // were cancelled and not the connection.
  EXPECT_EQ(Exec(session, "SELECT 1").size(), 1u);
}

}  // namespace
}  // namespace ZqPg
