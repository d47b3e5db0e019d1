// Tests of connections against the fake backend: first-execute work, checks and reopening, snapshot connections, server
// time, statement totals, event texts and per-thread connections.
#include "libraries/zqadolib/zqadoconnection.h"

#include <gtest/gtest.h>

#include <thread>

#include "libraries/zqadolib/commandcache.h"
#include "libraries/zqadolib/zqadocheck.h"
#include "libraries/zqadolib/zqadoevents.h"
#include "libraries/zqadolib/zqadoexecute.h"
#include "platform/ado/ado_testing.h"
#include "platform/clock/clock_testing.h"
#include "platform/com/comerror.h"
#include "platform/debugoutput/debugoutput_testing.h"

namespace {

using Log = std::vector<std::string>;

// The connect failure the fake reports. Its description is what the reopen test looks for in the
// thrown error.
AdoError ServerGone() {
  AdoError error;
  error.number = E_FAIL;
  error.description = "Server does not exist or access denied";
  error.sqlState = "08001";
  return error;
}

// A result carrying only an affected-row count, used by the totals test.
AdoResultSet CountResult(int32_t count) {
  AdoResultSet result;
  result.recordsAffected = count;
  return result;
}

class ZqAdoConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { clock_.Advance(1); }

  // A connection object with its events, opened on the fake.
  void Open(ZqAdo::ConnectionInstance& c, const std::string& connectionString) {
    c.SetConnectionString(connectionString.c_str());
    // Mode 1 on a fresh object makes and opens the connection. No statement has run yet, so
    // first-execute work waits for the first ExecuteSql.
    c.VerifyConnection(1);
  }

  ZqClock::ManualClock clock_;
  ZqClock::ScopedClockOverride clockOverride_{clock_};
  ScopedDebugOutputCapture debug_;
  ScopedFakeAdoProvider fake_;
  FakeAdoServer& server_ = fake_.server();
};

TEST_F(ZqAdoConnectionTest, XactAbortRunsOnceAfterEachConnectOnSqlServerOnly) {
  const struct {
    const char* dbms;
    bool runs;
  } cases[] = {{"Microsoft SQL Server", true}, {"PostgreSQL", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dbms);
    // Each case builds a new connection, so its first-execute work follows that case's DBMS name.
    server_.dbmsName = c.dbms;
    server_.ClearLog();
    const int connectsBefore = server_.Connects();
    ZqAdo::ConnectionInstance connection;
    Open(connection, fake_.ConnectionString());
    ZqAdo::ExecuteSql(connection.GetConnection(), "UPDATE t SET a = 1", nullptr, adCmdText);
    ZqAdo::ExecuteSql(connection.GetConnection(), "UPDATE t SET a = 2", nullptr, adCmdText);
    // The server goes away; the next statement reopens, and the work runs once more.
    server_.LoseConnections();
    // 10001 passes the check interval (the probe test shows 10000 is not yet due). The next
    // execute therefore probes, finds the lost link and reopens.
    clock_.Advance(10001);
    ZqAdo::ExecuteSql(connection.GetConnection(), "UPDATE t SET a = 3", nullptr, adCmdText);
    if (c.runs) {
      // SQL Server gets SET XACT_ABORT ON before the first statement after each connect. Other
      // DBMS names get none.
      EXPECT_EQ(server_.Log(), (Log{"SET XACT_ABORT ON", "UPDATE t SET a = 1", "UPDATE t SET a = 2",
                                    "SET XACT_ABORT ON", "UPDATE t SET a = 3"}));
    } else {
      EXPECT_EQ(server_.Log(), (Log{"UPDATE t SET a = 1", "UPDATE t SET a = 2", "UPDATE t SET a = 3"}));
    }
    // One initial connect plus one reopen.
    EXPECT_EQ(server_.Connects() - connectsBefore, 2);
  }
}

TEST_F(ZqAdoConnectionTest, ProbeOnlyAfterTheCheckIntervalAndNeverWhileBusy) {
  ZqAdo::ConnectionInstance connection;
  Open(connection, fake_.ConnectionString());
  const AdoConnectionPtr c = connection.GetConnection();
  ZqAdo::ExecuteSql(c, "UPDATE t SET a = 1", nullptr, adCmdText);
  server_.ClearLog();
  clock_.Advance(10000);
  // Exactly 10000 after the last statement, no probe is sent.
  ZqAdo::EnsureConnected(c, false);
  EXPECT_TRUE(server_.Log().empty());
  clock_.Advance(1);
  ZqAdo::EnsureConnected(c, false);
  // One tick later the check is due and the probe sends SELECT 0.
  EXPECT_EQ(server_.Log(), (Log{"SELECT 0"}));

  // A busy connection is left alone, even when lost and long unchecked.
  server_.ClearLog();
  server_.LoseConnections();
  clock_.Advance(20000);
  {
    // While the connection is connecting, the check is not due however long ago it ran, and
    // nothing is sent or reopened.
    ScopedForcedConnectionState busy(*c, adStateConnecting);
    EXPECT_FALSE(ZqAdo::IsConnectionCheckDue(c.get()));
    ZqAdo::EnsureConnected(c, false);
  }
  EXPECT_TRUE(server_.Log().empty());
  EXPECT_EQ(server_.Connects(), 1);
  // Once idle again, the lost connection is closed and reopened.
  ZqAdo::EnsureConnected(c, false);
  EXPECT_EQ(server_.Connects(), 2);
  EXPECT_EQ(ZqAdo::GetConnectionStatus(c.get()), ZqAdo::csInitialized);
}

TEST_F(ZqAdoConnectionTest, ForcedVerificationProbesAtOnce) {
  ZqAdo::ConnectionInstance connection;
  Open(connection, fake_.ConnectionString());
  ZqAdo::ExecuteSql(connection.GetConnection(), "UPDATE t SET a = 1", nullptr, adCmdText);
  server_.ClearLog();
  // Mode 2 probes at once, though no time has passed since the last statement.
  connection.VerifyConnection(2);
  EXPECT_EQ(server_.Log(), (Log{"SELECT 0"}));
}

TEST_F(ZqAdoConnectionTest, WithoutUserInterfaceALostDatabaseFailsAfterOneMoreReopen) {
  ZqAdo::ConnectionInstance connection;
  connection.SetConnectionString(fake_.ConnectionString().c_str());
  // Five failures are queued, but only two attempts happen: the first connect and one reopen,
  // after which the server's description is thrown.
  server_.FailConnects(5, ServerGone());
  try {
    connection.VerifyConnection(1);
    ADD_FAILURE() << "connected";
  } catch (const _com_error& e) {
    EXPECT_NE(e.Description().find("Server does not exist"), std::string::npos) << e.Description();
  }
  EXPECT_EQ(server_.Connects(), 2);
  bool traced = false;
  // The failure is also written to debug output.
  for (const std::string& text : debug_.Texts()) {
    traced = traced || text.find("Could not connect to database") != std::string::npos;
  }
  EXPECT_TRUE(traced);
}

TEST_F(ZqAdoConnectionTest, SnapshotConnectionRestoresIsolationOrDropsItsTag) {
  const struct {
    const char* version;
    bool script;
    int connects;
  } cases[] = {{"09.00.3042", true, 1}, {"10.50.1600", true, 1}, {"08.00.2039", false, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    server_.dbmsVersion = c.version;
    server_.ClearLog();
    const int connectsBefore = server_.Connects();
    AdoConnectionPtr connection = std::make_shared<AdoConnection>();
    // The "___Snapshot" tag on the application name is what ReopenConnection reacts to.
    ASSERT_EQ(connection->PutConnectionString(fake_.ConnectionString() + ";Application Name=Wendmark___Snapshot"),
              S_OK);
    ZqAdo::ReopenConnection(connection);
    const Log log = server_.Log();
    if (c.script) {
      ASSERT_EQ(log.size(), 1u);
      EXPECT_NE(log[0].find("QUOTENAME(DB_NAME())"), std::string::npos);
      EXPECT_NE(log[0].find("SET TRANSACTION ISOLATION LEVEL SNAPSHOT"), std::string::npos);
      EXPECT_TRUE(ZqAdo::ProviderProperties(connection.get()).HasApplicationNameTag("Snapshot"));
    } else {
      EXPECT_TRUE(log.empty());
      // After stripping, only the bare name remains.
      EXPECT_EQ(ZqAdo::ProviderProperties(connection.get()).GetString("Application Name", ""), "Wendmark");
    }
    EXPECT_EQ(server_.Connects() - connectsBefore, c.connects);
  }
}

TEST_F(ZqAdoConnectionTest, ServerTimeFromSqlServerElseTheLocalClock) {
  AdoResultSet row;
  row.columns = {{"ServerUTCDate", adDate}, {"ServerUTCOffset", adInteger}};
  VARIANT date = MakeVariantDate(45352.5 - 1.0 / 24);  // one hour behind the manual clock
  VARIANT offset = MakeVariantLong(60);
  row.rows = {{date, offset}};
  server_.Answer("GetUTCDate()", {row});
  ZqAdo::ConnectionInstance connection;
  Open(connection, fake_.ConnectionString());
  server_.ClearLog();
  connection.RefreshServerTime();
  // The mode-2 probe is the first statement on this connection, so SET XACT_ABORT ON precedes it,
  // followed by the time query.
  EXPECT_EQ(server_.Log(), (Log{"SET XACT_ABORT ON", "SELECT 0",
                                "SELECT GetUTCDate() AS ServerUTCDate, DATEDIFF(mi, GetUTCDate(), "
                                "GetDate()) AS ServerUTCOffset "}));
  // Spans are in days: one hour is 1/24, and the 60-minute offset is 60/1440.
  EXPECT_NEAR(connection.clockDifference.m_span, 1.0 / 24, 1e-6);
  EXPECT_NEAR(connection.serverUtcOffset.m_span, 60.0 / 1440, 1e-9);

  // With a non-SQL Server name only the probe runs, and the local clock gives a zero difference.
  server_.dbmsName = "SQLite";
  server_.ClearLog();
  connection.RefreshServerTime();
  EXPECT_EQ(server_.Log(), (Log{"SELECT 0"}));
  EXPECT_NEAR(connection.clockDifference.m_span, 0, 1e-6);
}

TEST_F(ZqAdoConnectionTest, MajorVersionOfSqlServerOnly) {
  const struct {
    const char* dbms;
    const char* version;
    LONG major;
  } cases[] = {
      {"Microsoft SQL Server", "09.00.3042", 9},
      {"Microsoft SQL Server", "10.50.1600", 10},
      {"Microsoft SQL Server", "08.00.2039", 8},
      {"PostgreSQL", "16.2", -1},
      {"", "09.00", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dbms);
    server_.dbmsName = c.dbms;
    server_.dbmsVersion = c.version;
    ZqAdo::ConnectionInstance connection;
    Open(connection, fake_.ConnectionString());
    EXPECT_EQ(ZqAdo::ProviderProperties(connection.GetConnection().get()).GetSqlServerMajorVersion(), c.major);
  }
  // Null connections give -1 and csClosed without touching the fake.
  EXPECT_EQ(ZqAdo::ProviderProperties(nullptr).GetSqlServerMajorVersion(), -1);
  EXPECT_EQ(ZqAdo::GetConnectionStatus(nullptr), ZqAdo::csClosed);
}

TEST_F(ZqAdoConnectionTest, RecordsAffectedSumsEveryResultOnlyWithMultipleResults) {
  for (bool multiple : {true, false}) {
    SCOPED_TRACE(multiple);
    server_.multipleResults = multiple;
    // Three results with counts 2, 3 and -1.
    server_.Answer("UPDATE a", {CountResult(2), CountResult(3), CountResult(-1)});
    ZqAdo::ConnectionInstance connection;
    Open(connection, fake_.ConnectionString());
    // -7 seeds the output so the test can see it overwritten.
    LONG affected = -7;
    ZqAdo::ExecuteSql(connection.GetConnection(), "UPDATE a SET x = 1; UPDATE b SET y = 2", &affected, adCmdText);
    // With multiple results, 2 and 3 sum to 5 and the -1 adds nothing. Otherwise only the first
    // count, 2, is reported.
    EXPECT_EQ(affected, multiple ? 5 : 2);
  }
}

TEST_F(ZqAdoConnectionTest, EventTextsMaskPasswords) {
  std::vector<std::string> texts;
  auto handler = std::make_shared<ZqAdo::Events::Connection::Handler>();
  handler->willConnect.push_back([&](ZqAdo::Events::WillConnect& e) {
    std::string text;
    texts.push_back(e.ToString(text));
  });
  AdoConnectionPtr connection = std::make_shared<AdoConnection>();
  handler->Advise(connection);
  // Advising the same connection twice is counted once.
  handler->Advise(connection);
  EXPECT_EQ(handler->AdviseCount(), 1u);
  // The braced password contains a semicolon, so masking must cover the whole braced value. The
  // separate password argument must be masked too.
  EXPECT_EQ(connection->Open(fake_.ConnectionString() + ";User ID=sa;PWD={hunter;2}", "sa", "swordfish", 0), S_OK);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].find("hunter"), std::string::npos) << texts[0];
  EXPECT_EQ(texts[0].find("swordfish"), std::string::npos) << texts[0];
  EXPECT_NE(texts[0].find("\r\n\tConnectionString: Provider=ZqFake;Data Source=FakeServer;User ID=sa;PWD=********"),
            std::string::npos)
      << texts[0];
  EXPECT_NE(texts[0].find("\r\n\tUserID: sa\r\n\tPassword: ********\r\n\tOptions: 0"), std::string::npos) << texts[0];
  EXPECT_NE(texts[0].find("]::WillConnect - OK"), std::string::npos) << texts[0];

  // A second connection takes the sink away from the first.
  AdoConnectionPtr second = std::make_shared<AdoConnection>();
  // Advising another connection moves the sink there, and the count stays 1.
  handler->Advise(second);
  EXPECT_EQ(handler->AdviseCount(), 1u);
  connection->Close();
  // Reopening the first connection now produces no WillConnect text.
  EXPECT_EQ(connection->Open("", "", "", 0), S_OK);
  EXPECT_EQ(texts.size(), 1u);
  handler->UnadviseAll();
}

TEST_F(ZqAdoConnectionTest, CachedCommandRunsAgainWithTheNewValues) {
  ZqAdo::ConnectionInstance connection;
  Open(connection, fake_.ConnectionString());
  const AdoConnectionPtr c = connection.GetConnection();
  CommandCache& cache = CommandCache::Instance();
  cache.SetEnabled(true);
  CommandCache::Limits limits;
  // With prepareAfterUses 1, the two runs of the same text leave one prepared command.
  limits.prepareAfterUses = 1;
  limits.preparedTarget = 10;
  limits.trackedLimit = 10;
  cache.RegisterConnection(c.get(), limits);
  // The first-execute work runs here, so ClearLog leaves only the two selects in the log.
  ZqAdo::ExecuteSql(c, "UPDATE t SET a = 1", nullptr, adCmdText);
  server_.ClearLog();
  for (LONG id : {1, 2}) {
    AdoRecordsetPtr rs;
    // {INT} and {STRING} are sent as ? markers, with the values bound as parameters.
    CreateParamRecordset(rs, c, "SELECT a FROM t WHERE id = {INT} AND name = {STRING}", id, "x");
  }
  EXPECT_EQ(cache.PreparedCount(c.get()), 1u);
  // Unregistering and disabling before the checks keeps the singleton cache from carrying state
  // into other tests.
  cache.ForgetConnection(c.get());
  cache.SetEnabled(false);
  EXPECT_EQ(server_.Log(),
            (Log{"SELECT a FROM t WHERE id = ? AND name = ?", "SELECT a FROM t WHERE id = ? AND name = ?"}));
  const auto params = server_.ParamLog();
  ASSERT_EQ(params.size(), 2u);
  ASSERT_EQ(params[1].size(), 2u);
  // Each run sends its own id, 1 then 2.
  EXPECT_EQ(params[0][0].value.lVal, 1);
  EXPECT_EQ(params[1][0].value.lVal, 2);
  EXPECT_EQ(params[1][1].value.bstrVal, "x");
}

TEST(ZqAdoEventTextTest, StatusNamesAndErrorTexts) {
  const struct {
    LONG status;
    const char* name;
  } names[] = {{1, "OK"}, {2, "Errors occurred"}, {3, "Can't deny"}, {4, "Cancelled"}, {5, "Unwanted"}, {7, "Unknown"}};
  for (const auto& n : names) {
    EXPECT_EQ(ZqAdo::Events::GetStatusName(n.status), n.name);
  }
  AdoError error;
  error.number = static_cast<int32_t>(0x80004005);
  error.description = "Login failed";
  error.nativeError = 18456;
  error.sqlState = "28000";
  ZqAdo::Events::ConnectComplete event;
  event.status = adStatusErrorsOccurred;
  EXPECT_EQ(event.GetStatusText(), "Errors occurred");
  event.error = &error;
  // Native error 18456 prints as hex 0x00004818. The error text comes before the status name.
  EXPECT_EQ(event.GetStatusText(),
            "Error 0x80004005: Login failed (Native 0x00004818, SQL State 28000) - Errors occurred");
  EXPECT_EQ(ZqAdo::Events::GetErrorText(nullptr), "No error");
}

TEST(ZqAdoEventSinkTest, BareSinkRefusesEveryEventAndEmptyListsLeaveTheStatus) {
  ZqAdo::Events::Connection::Sink sink;
  EventStatusEnum status = adStatusOK;
  // A bare Sink answers every event as unwanted, while a Handler with no handlers leaves the
  // status unchanged.
  sink.ConnectComplete(nullptr, &status, nullptr);
  EXPECT_EQ(status, adStatusUnwantedEvent);
  ZqAdo::Events::Connection::Handler handler;
  status = adStatusOK;
  handler.ConnectComplete(nullptr, &status, nullptr);
  EXPECT_EQ(status, adStatusOK);
}

// Each thread has its own connection; later ones take the first one's three settings.
TEST_F(ZqAdoConnectionTest, LaterThreadConnectionsCopyTheTemplatesSettings) {
  std::mutex mutex;
  std::condition_variable changed;
  bool templateReady = false;
  bool copied = false;
  ZqAdo::TemplateSettings seen;
  // Starts as "unset" so the check below proves the template's string was actually read.
  std::string firstBefore = "unset";
  std::thread first([&] {
    CZqAdoThreadConnection& c = ZqAdo::GetGlobalConnection();
    EXPECT_TRUE(c.IsTemplate());
    firstBefore = c.GetConnection()->GetConnectionString();
    c.SetConnectionString(fake_.ConnectionString().c_str());
    c.SetConnectionTimeout(7);
    c.SetCommandTimeout(99);
    EXPECT_EQ(&ZqAdo::GetGlobalConnection(), &c);
    std::unique_lock<std::mutex> lock(mutex);
    templateReady = true;
    changed.notify_all();
    // The first thread stays alive until the copy is done. If it exited, its slot destructor would
    // clear the template, and the second connection would become a new template with default
    // settings.
    changed.wait(lock, [&] { return copied; });
  });
  std::thread second([&] {
    {
      std::unique_lock<std::mutex> lock(mutex);
      // The second connection is made only after the template has published its three settings.
      changed.wait(lock, [&] { return templateReady; });
    }
    CZqAdoThreadConnection& c = ZqAdo::GetGlobalConnection();
    EXPECT_FALSE(c.IsTemplate());
    const AdoConnectionPtr adoConnection = c.GetConnection();
    seen.connectionString = adoConnection->GetConnectionString();
    seen.connectionTimeout = adoConnection->GetConnectionTimeout();
    seen.commandTimeout = adoConnection->GetCommandTimeout();
    // Copying only sets the values; the connection stays closed.
    EXPECT_EQ(adoConnection->GetState(), adStateClosed);
    std::lock_guard<std::mutex> lock(mutex);
    copied = true;
    changed.notify_all();
  });
  second.join();
  first.join();
  // A new template's connection starts with the empty published string.
  EXPECT_EQ(firstBefore, "");
  EXPECT_EQ(seen.connectionString, fake_.ConnectionString());
  EXPECT_EQ(seen.connectionTimeout, 7);
  EXPECT_EQ(seen.commandTimeout, 99);
}

}  // namespace
