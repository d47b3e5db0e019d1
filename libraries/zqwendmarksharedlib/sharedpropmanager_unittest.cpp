// Tests of shared properties: the exact SQL Server texts against the fake backend, and ConfigRT over SQLite (read,
// create, unchanged and changed writes, memo equality, user case, cached defaults, 8 writers at once).
#include "libraries/zqwendmarksharedlib/sharedpropmanager.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "libraries/zqadolib/zqadoexecute.h"
#include "libraries/zqdatautilitieslib/variantutils.h"
#include "libraries/zqwendmarksharedlib/configrtsql.h"
#include "platform/ado/ado_testing.h"
#include "platform/ado/adorecordset.h"
#include "platform/ado/postgresql/pgcluster_testing.h"
#include "platform/debugoutput/debugoutput_testing.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/process/processrunner_testing.h"

namespace {

// Builds the single-row, single-column answer the fake server returns for the write batch's final
// SELECT, which the manager reads to learn whether the batch changed anything.
AdoResultSet HasChangedRow(bool changed) {
  AdoResultSet result;
  result.columns = {{"HasChanged", adBoolean}};
  result.rows = {{MakeVariantBool(changed)}};
  return result;
}

// True when any captured debug text contains part as a substring; tests use it to look for one
// specific report, and with "Error" to show that nothing was reported.
bool ReportsHold(const ScopedDebugOutputCapture& debug, const std::string& part) {
  for (const std::string& text : debug.Texts()) {
    if (text.find(part) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// One write and then one read of the same key go through the fake SQL Server backend; the test
// checks the exact statement texts and the parameters bound to each placeholder in order.
TEST(SharedPropManagerFakeTest, SqlServerTextsAndArgumentOrder) {
  ScopedDebugOutputCapture debug;
  ScopedFakeAdoProvider fake;
  auto templateConnection = std::make_shared<AdoConnection>();
  templateConnection->PutConnectionString(fake.ConnectionString());
  CSharedPropManager manager;
  manager.SetConnection(templateConnection);
  // Only the write batch's final SELECT gets an answer, so the later read finds no row; with no
  // default and createIfMissing false it yields VT_EMPTY.
  fake.server().Answer("SELECT @Changed AS HasChanged", {HasChangedRow(true)});
  manager.SetRemoteProperty("Color", ptInt, MakeVariantLong(7), 3, "bob");
  manager.ClearCache(false);
  EXPECT_EQ(manager.GetRemoteProperty("Color", ptInt, nullptr, 3, nullptr, false).vt, VT_EMPTY);

  std::vector<std::string> statements;
  std::vector<std::vector<AdoParamValue>> params;
  const auto log = fake.server().Log();
  const auto paramLog = fake.server().ParamLog();
  // Log and ParamLog are index-aligned, so filtering both on "ConfigRT" keeps each statement next
  // to its own parameters and drops the other statements the connection logs.
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i].find("ConfigRT") != std::string::npos) {
      statements.push_back(log[i]);
      params.push_back(paramLog[i]);
    }
  }
  ASSERT_EQ(statements.size(), 2u);
  // The batch sets @Changed only when no row already holds this value; it first tries UPDATE and
  // falls back to INSERT when @@ROWCOUNT is 0.
  EXPECT_EQ(statements[0],
            "SET TRANSACTION ISOLATION LEVEL READ COMMITTED; \r\nSET NOCOUNT ON\r\nDECLARE @Changed BIT \r\nSET "
            "@Changed = 0 \r\nIF (NOT EXISTS (SELECT 0 FROM ConfigRT WHERE Username = ? AND Name = ? AND Number = ? "
            "AND [IntParam] = ?)) \r\nBEGIN \r\n\tUPDATE ConfigRT SET [IntParam] = ? WHERE Username = ? AND Name = ? "
            "AND Number = ?\r\n\tIF @@ROWCOUNT = 0\r\n\tINSERT INTO ConfigRT(Username, Name, Number, [IntParam]) "
            "VALUES(?, ?, ?, ?)\r\n\tSET @Changed = 1 \r\nEND \r\nSET NOCOUNT OFF \r\nSELECT @Changed AS HasChanged");
  // Text parameters are shown as their string and all others through lVal, which is enough here
  // because every non-text value is an integer.
  std::vector<std::string> shown;
  for (const AdoParamValue& p : params[0]) {
    shown.push_back(p.value.vt == VT_BSTR ? p.value.bstrVal : std::to_string(p.value.lVal));
  }
  // There are twelve values, one per placeholder in order: the key and value for the existence
  // check ("bob", "Color", "3", "7"), then the value and key for UPDATE, then the key and value
  // for INSERT.
  EXPECT_EQ(shown,
            (std::vector<std::string>{"bob", "Color", "3", "7", "7", "bob", "Color", "3", "bob", "Color", "3", "7"}));
  // Username is bound as adVarWChar of size 4000 and Number as adInteger.
  EXPECT_EQ(params[0][0].type, adVarWChar);
  EXPECT_EQ(params[0][0].size, 4000);
  EXPECT_EQ(params[0][2].type, adInteger);
  // The read runs under SNAPSHOT isolation and binds only the three key columns.
  EXPECT_EQ(statements[1],
            "SET TRANSACTION ISOLATION LEVEL SNAPSHOT; SELECT IntParam FROM ConfigRT WHERE Username = ? AND Name = ? "
            "AND Number = ?");
  ASSERT_EQ(params[1].size(), 3u);
  // The null username of the read is sent as "<None>".
  EXPECT_EQ(params[1][0].value.bstrVal, "<None>");
  EXPECT_FALSE(ReportsHold(debug, "Error"));
}

TEST(SharedPropManagerFakeTest, FailuresAreReportedNotThrown) {
  ScopedDebugOutputCapture debug;
  CSharedPropManager manager;
  // No template connection has been set, so GetDataConnection throws; the failure is reported as
  // Error 500 together with the exception text, and the int getter turns the empty result into 0.
  // Nothing can be created with createIfMissing.
  EXPECT_EQ(manager.GetRemotePropertyInt("DisableMirrorCaching", 0, 0, "<None>", true), 0);
  EXPECT_TRUE(ReportsHold(debug, "GetRemoteProperty Error 500"));
  EXPECT_TRUE(ReportsHold(debug, "GetDataConnection called with no connection object"));

  ScopedFakeAdoProvider fake;
  auto templateConnection = std::make_shared<AdoConnection>();
  templateConnection->PutConnectionString(fake.ConnectionString());
  manager.SetConnection(templateConnection);
  // Both an out-of-range type above the enum (9) and a negative one (-1) are reported as Error 125
  // instead of being thrown.
  manager.GetRemoteProperty("x", static_cast<PropertyType>(9), nullptr, 0, nullptr, false);
  EXPECT_TRUE(
      ReportsHold(debug, "GetRemoteProperty Error 125: Unexpected property type (9) given in GetRemoteProperty"));
  manager.SetRemoteProperty("x", static_cast<PropertyType>(-1), MakeVariantLong(1), 0, nullptr);
  EXPECT_TRUE(
      ReportsHold(debug, "SetRemoteProperty Error 125: Unexpected property type (-1) given in SetRemoteProperty"));
  AdoError error;
  error.number = static_cast<int32_t>(0x80040E14);
  error.description = "Invalid object name 'ConfigRT'.";
  // Any statement containing "HasChanged" now fails with a SQL Server style error.
  // SetRemoteProperty reports this as Error 299 and lists the username, the property and the
  // value.
  fake.server().Fail("HasChanged", error);
  manager.SetRemoteProperty("Color", ptText, MakeVariantText("red"), 0, "bob");
  EXPECT_TRUE(ReportsHold(debug, "SetRemoteProperty Error 299.\n\nUsername = bob\nProperty = Color\nValue = red"));
}

// ConfigRT over each backend: SQLite always, PostgreSQL when the run has a
// cluster (each test in a database of its own).
class SharedPropManagerBackendTest : public ::testing::TestWithParam<std::string> {
 protected:
  // SQLite uses a file in the test's scratch folder. PostgreSQL uses a fresh database on the
  // shared cluster, and GTEST_SKIP ends SetUp when no cluster is available.
  void SetUp() override {
    if (GetParam() == "SQLite") {
      connectionString_ = "Provider=SQLite;Data Source=" + folder_ / "config.db";
    } else {
      const std::optional<std::string> cluster = ZqPgTesting::SharedCluster();
      if (!cluster) {
        GTEST_SKIP() << ZqPgTesting::kNoClusterMessage;
      }
      // The process id together with a per-process counter gives every test its own database name,
      // even when several test processes share one cluster.
      static int counter = 0;
      database_ = "zqsharedprops_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
      ZqPgTesting::RunPsql(*cluster, "CREATE DATABASE " + database_);
      cluster_ = *cluster;
      connectionString_ = *cluster;
      // The cluster's connection string must name the catalog "postgres"; that catalog is replaced
      // with the new database, and the ASSERT stops the test when it is absent.
      const size_t at = connectionString_.find("Initial Catalog=postgres");
      ASSERT_NE(at, std::string::npos);
      connectionString_.replace(at, std::strlen("Initial Catalog=postgres"), "Initial Catalog=" + database_);
    }
    // ConfigRT is created once on a separate connection, which is closed before the manager
    // receives its template, so the manager itself never creates the table.
    auto setup = std::make_shared<AdoConnection>();
    setup->PutConnectionString(connectionString_);
    EnsureConfigRTTable(setup);
    setup->Close();
    templateConnection_ = std::make_shared<AdoConnection>();
    templateConnection_->PutConnectionString(connectionString_);
    manager_.SetConnection(templateConnection_);
  }

  void TearDown() override {
    // Only the PostgreSQL path sets database_. WITH (FORCE) drops the database even if connections
    // opened during the test are still attached.
    if (!database_.empty()) {
      ZqPgTesting::RunPsql(cluster_, "DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
    }
  }

  bool IsSQLite() const { return GetParam() == "SQLite"; }

  // Rows of a query, each value as text.
  std::vector<std::vector<std::string>> Query(const std::string& sql) {
    // Every call opens its own connection, independent of the manager, and reads through a
    // forward-only, read-only client cursor. SQL NULL becomes the text "NULL" and every other
    // value goes through AsString.
    auto connection = std::make_shared<AdoConnection>();
    connection->PutConnectionString(connectionString_);
    AdoRecordsetPtr rs;
    ZqAdo::CreateRecordset(rs, connection, sql, adOpenForwardOnly, adLockReadOnly, adCmdText, adUseClient);
    std::vector<std::vector<std::string>> rows;
    for (; !rs->IsEOF(); rs->MoveNext()) {
      std::vector<std::string> row;
      for (int32_t i = 0; i < rs->FieldCount(); ++i) {
        VARIANT v;
        rs->get_Collect(i, &v);
        row.push_back(v.vt == VT_NULL ? "NULL" : AsString(v));
      }
      rows.push_back(row);
    }
    connection->Close();
    return rows;
  }

  ScratchFolder folder_;
  std::string cluster_;
  std::string database_;
  std::string connectionString_;
  AdoConnectionPtr templateConnection_;
  CSharedPropManager manager_;
  ScopedDebugOutputCapture debug_;
};

TEST_P(SharedPropManagerBackendTest, CreateMissingReadBackAndUnchangedWrites) {
  int fds[2];
  // The manager sends on fds[0]. The lambda reads fds[1] without blocking and returns how many
  // bytes one recv got (at most 4096), or 0 when nothing was waiting.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  manager_.serverSocket = fds[0];
  auto packets = [&] {
    char buffer[4096];
    const ssize_t n = recv(fds[1], buffer, sizeof buffer, MSG_DONTWAIT);
    return n > 0 ? static_cast<size_t>(n) : 0u;
  };

  // A missing row is created with the default 0 because createIfMissing is true.
  EXPECT_EQ(manager_.GetRemotePropertyInt("DisableMirrorCaching", 0, 0, "<None>", true), 0);
  EXPECT_EQ(Query("SELECT Username, Name, Number, IntParam FROM ConfigRT"),
            (std::vector<std::vector<std::string>>{{"<None>", "DisableMirrorCaching", "0", "0"}}));
  // The creation is announced as one 54-byte packet: a 14-byte header (8 zero bytes, a 2-byte
  // length, a 4-byte type), "<None>" plus terminator (7), "DisableMirrorCaching" plus terminator
  // (21), number and type (8), and the int value (4).
  EXPECT_EQ(packets(), 14u + 7 + 21 + 8 + 4);

  // The value that is stored already changes nothing and announces nothing.
  manager_.SetRemoteProperty("DisableMirrorCaching", ptInt, MakeVariantLong(0), 0, nullptr);
  EXPECT_EQ(packets(), 0u);
  // A changed value is written and announced.
  manager_.SetRemoteProperty("DisableMirrorCaching", ptInt, MakeVariantLong(1), 0, nullptr);
  // Writing 1 sends the same 54-byte layout, because only the int value differs.
  EXPECT_EQ(packets(), 54u);
  // A second manager starts with an empty cache, so it has to read the stored 1 from the table;
  // kNoDefaultInt means there is no default.
  CSharedPropManager reader;
  reader.SetConnection(templateConnection_);
  EXPECT_EQ(reader.GetRemotePropertyInt("DisableMirrorCaching", kNoDefaultInt, 0, nullptr, false), 1);
  // The own user's changes are not announced.
  manager_.ownUsername = "<None>";
  manager_.SetRemoteProperty("DisableMirrorCaching", ptInt, MakeVariantLong(2), 0, nullptr);
  EXPECT_EQ(packets(), 0u);
  EXPECT_FALSE(ReportsHold(debug_, "Error"));
  close(fds[0]);
  close(fds[1]);
}

TEST_P(SharedPropManagerBackendTest, ValuesOfEveryTypeRoundTrip) {
  VARIANT real = MakeVariantFloat(2.5f);
  const struct {
    PropertyType type;
    // The string literal is split so that "5" is not taken as part of the \x80 hex escape.
    VARIANT value;
  } cases[] = {{ptText, MakeVariantText("Caf\xE9 \x80"
                                        "5")},
               {ptMemo, MakeVariantText(std::string(5000, 'm'))},
               {ptInt, MakeVariantLong(-42)},
               {ptFloat, real},
               {ptDateTime, MakeVariantDate(45352.75)},
               {ptImage, MakeVariantBytes("\x01\x00\x02", 3)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // All cases share one key ("carol", "Value", 1), so each type's write lands in its own column
    // of the same row.
    manager_.SetRemoteProperty("Value", c.type, c.value, 1, "carol");
    manager_.ClearCache(false);
    const VARIANT back = manager_.GetRemoteProperty("Value", c.type, nullptr, 1, "carol", false);
    // The VARIANT type must come back the same as it was written, for example VT_R4 for ptFloat.
    ASSERT_EQ(back.vt, c.value.vt);
    switch (c.type) {
      case ptText:
      case ptMemo:
        EXPECT_EQ(back.bstrVal, c.value.bstrVal);
        break;
      case ptInt:
        EXPECT_EQ(back.lVal, -42);
        break;
      case ptFloat:
        EXPECT_EQ(back.fltVal, 2.5f);
        break;
      case ptDateTime:
        // The date only has to match within 1e-6 days.
        EXPECT_NEAR(back.date, 45352.75, 1e-6);
        break;
      // The image comes back as a SAFEARRAY of exactly 3 elements, including the zero byte in the
      // middle.
      case ptImage:
        ASSERT_NE(back.parray, nullptr);
        ASSERT_EQ(back.parray->rgsabound[0].cElements, 3u);
        EXPECT_EQ(std::memcmp(back.parray->pvData, "\x01\x00\x02", 3), 0);
        break;
    }
  }
  EXPECT_FALSE(ReportsHold(debug_, "Error"));
  // Another program reads the text as UTF-8, é and € included.
  if (!IsSQLite()) {
    // On PostgreSQL, psql reads the stored text back as UTF-8 hex, and the return skips the SQLite
    // check that follows.
    EXPECT_EQ(ZqPgTesting::RunPsql(connectionString_,
                                   "SELECT encode(convert_to(TextParam, 'UTF8'), 'hex') FROM ConfigRT WHERE TextParam "
                                   "IS NOT NULL"),
              "436166c3a920e282ac35\n");
    return;
  }
  // The SQLite file is opened by Python's sqlite3 module, outside the ADO layer, and must yield
  // the same UTF-8 bytes.
  const ZqTesting::ProcessEnd read = ZqTesting::RunCommand(
      {ZQ_PYTHON, "-c",
       "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); sys.stdout.write(c.execute('SELECT TextParam FROM "
       "ConfigRT WHERE TextParam IS NOT NULL').fetchone()[0].encode('utf-8').hex())",
       folder_ / "config.db"});
  ASSERT_EQ(read.Code(), 0) << read.errors;
  EXPECT_EQ(read.output, "436166c3a920e282ac35");  // "Café €5"
}

// Both backends hold user names and names of 255 characters and text values
// of 4000; a longer one fails the write alike, is reported and writes nothing.
TEST_P(SharedPropManagerBackendTest, TextColumnsHaveTheSameLimitsOnEveryBackend) {
  // Counts every Error 299 report captured so far, so each case can check that it added exactly
  // one report or none.
  const auto errors = [&] {
    size_t count = 0;
    for (const std::string& text : debug_.Texts())
      count += text.find("SetRemoteProperty Error 299") != std::string::npos ? 1 : 0;
    return count;
  };
  // The limits come from kConfigRTNameMaxLength and kConfigRTTextMaxLength; each failing case goes
  // one character beyond the limit.
  const std::string longest(kConfigRTNameMaxLength, 'n');
  const std::string longestText(kConfigRTTextMaxLength, 't');
  const struct {
    const char* name;
    std::string property;
    std::string user;
    std::string text;
    bool written;
  } cases[] = {
      {"longest name", longest, "u", "v", true},
      {"longest user name", "p1", longest, "v", true},
      {"longest text", "p2", "u", longestText, true},
      {"name too long", longest + "n", "u", "v", false},
      {"user name too long", "p3", longest + "u", "v", false},
      {"text too long", "p4", "u", longestText + "t", false},
      {"text grown too long", "p2", "u", longestText + "t", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = errors();
    manager_.SetRemoteProperty(c.property.c_str(), ptText, MakeVariantText(c.text), 0, c.user.c_str());
    EXPECT_EQ(errors(), before + (c.written ? 0 : 1));
    const auto rows = Query("SELECT TextParam FROM ConfigRT WHERE Name = '" + c.property + "'");
    // Key p2 was first written with the longest allowed text, so the failed "grown" write must
    // leave that one row unchanged rather than leave no row.
    if (c.written || c.property == "p2") {
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0][0], c.property == "p2" ? longestText : c.text);
    } else {
      EXPECT_TRUE(rows.empty());
    }
  }
}

// Read as a LIKE pattern, "50%" would match the stored "50% off", so the write would count as
// unchanged; compared by equality it is a change, and the row ends up holding "50%".
TEST_P(SharedPropManagerBackendTest, MemoComparesByEqualityNotPattern) {
  manager_.SetRemoteProperty("Note", ptMemo, MakeVariantText("50% off"), 0, nullptr);
  manager_.SetRemoteProperty("Note", ptMemo, MakeVariantText("50%"), 0, nullptr);
  EXPECT_EQ(Query("SELECT MemoParam FROM ConfigRT WHERE Name = 'Note'"),
            (std::vector<std::vector<std::string>>{{"50%"}}));
}

// The manager reads past the answer's type, so the batch's own contract is
// looked at here: one recordset, one "HasChanged" row, a VT_BOOL.
TEST_P(SharedPropManagerBackendTest, SQLiteWriteAnswersOneBooleanRow) {
  // The SQLite batch is executed directly, without the manager, to check the shape of its answer.
  if (!IsSQLite()) {
    GTEST_SKIP() << "the SQLite batch";
  }
  const struct {
    PropertyType type;
    VARIANT value;
    bool changed;
  } cases[] = {{ptInt, MakeVariantLong(3), true},        {ptInt, MakeVariantLong(3), false},
               {ptInt, MakeVariantLong(4), true},        {ptMemo, MakeVariantText("50% off"), true},
               {ptMemo, MakeVariantText("50%"), true},   {ptMemo, MakeVariantText("50%"), false},
               {ptImage, MakeVariantBytes("", 1), true}, {ptImage, MakeVariantBytes("", 1), true}};
  // Int 3 counts as a change the first time and not the second; memo "50%" differs from "50% off".
  // The same one-byte image counts as changed both times, because images are always written.
  int step = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(step++);
    auto connection = std::make_shared<AdoConnection>();
    connection->PutConnectionString(connectionString_);
    const std::string condition = ConfigRTWriteConditionSql(ConfigRTDialect::SQLite, c.type);
    // The image condition is built without bound values, while the other types bind the key and
    // value for the existence check; the batch parameters follow as the key and then the value.
    const CSqlFragment fragment = c.type == ptImage ? CSqlFragment(condition.c_str())
                                                    : CSqlFragment(condition.c_str(), "<None>", "Key", 0, c.value);
    AdoRecordsetPtr rs;
    CreateParamRecordset(rs, connection, ConfigRTWriteSql(ConfigRTDialect::SQLite, c.type).c_str(), fragment, "<None>",
                         "Key", 0, c.value);
    // The batch must answer with exactly one row whose HasChanged is a VT_BOOL, and must have no
    // further recordset.
    ASSERT_TRUE(rs && !rs->IsEOF());
    VARIANT changed;
    ASSERT_EQ(rs->get_Collect("HasChanged", &changed), S_OK);
    EXPECT_EQ(changed.vt, VT_BOOL);
    EXPECT_EQ(changed.boolVal != VARIANT_FALSE, c.changed);
    rs->MoveNext();
    EXPECT_TRUE(rs->IsEOF());
    AdoRecordsetPtr next;
    rs->NextRecordset(nullptr, &next);
    EXPECT_FALSE(next);
    connection->Close();
  }
  // Every write went to the one row, each to its own column.
  EXPECT_EQ(Query("SELECT IntParam, MemoParam, length(ImageParam) FROM ConfigRT"),
            (std::vector<std::vector<std::string>>{{"4", "50%", "1"}}));
}

TEST_P(SharedPropManagerBackendTest, UserNamesDifferingInCaseAreTwoRowsAndOneCacheEntry) {
  // ConfigRT's key is case-sensitive, so "Alice" and "alice" become two separate rows.
  manager_.SetRemoteProperty("Theme", ptText, MakeVariantText("dark"), 0, "Alice");
  manager_.SetRemoteProperty("Theme", ptText, MakeVariantText("light"), 0, "alice");
  EXPECT_EQ(Query("SELECT Username, TextParam FROM ConfigRT ORDER BY Username"),
            (std::vector<std::vector<std::string>>{{"Alice", "dark"}, {"alice", "light"}}));
  // Both writes went to one cache entry; the later one stands for both spellings.
  EXPECT_EQ(manager_.GetProperty("Theme", ptText, nullptr, 0, "ALICE", false).bstrVal, "light");
  EXPECT_EQ(manager_.GetProperty("Theme", ptText, nullptr, 0, "Alice", false).bstrVal, "light");
}

TEST_P(SharedPropManagerBackendTest, CachedDefaultHoldsUntilClearCache) {
  const VARIANT fallback = MakeVariantLong(5);
  // The default 5 is returned and cached as a default; createIfMissing is false, so no row is
  // written.
  EXPECT_EQ(manager_.GetProperty("Limit", ptInt, &fallback, 0, "dave", false).lVal, 5);
  EXPECT_TRUE(Query("SELECT * FROM ConfigRT WHERE Name = 'Limit'").empty());
  CSharedPropManager other;
  other.SetConnection(templateConnection_);
  // A separate manager writes 9. The first manager keeps answering from its cached default until
  // ClearCache, and then reads 9 from the table.
  other.SetRemoteProperty("Limit", ptInt, MakeVariantLong(9), 0, "dave");
  EXPECT_EQ(manager_.GetProperty("Limit", ptInt, &fallback, 0, "dave", false).lVal, 5);
  // The cached default answers with the caller's default of the moment.
  EXPECT_EQ(manager_.GetProperty("Limit", ptInt, nullptr, 0, "dave", false).vt, VT_EMPTY);
  manager_.ClearCache(false);
  EXPECT_EQ(manager_.GetProperty("Limit", ptInt, &fallback, 0, "dave", false).lVal, 9);
}

TEST_P(SharedPropManagerBackendTest, EightThreadsReadAndWriteAtOnce) {
  // The expected total is 25 rows: one shared row (<None>, Shared, 0) plus, for each of the 8
  // threads, its own rows for Number 0, 1 and 2, which round % 3 produces over 10 rounds.
  constexpr int kThreads = 8;
  constexpr int kRounds = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      const std::string own = "user" + std::to_string(t);
      for (int round = 0; round < kRounds; ++round) {
        // Every thread writes one shared row and one of its own, and reads both back.
        manager_.SetRemoteProperty("Shared", ptInt, MakeVariantLong(round), 0, nullptr);
        manager_.SetRemoteProperty("Own", ptInt, MakeVariantLong(round), round % 3, own.c_str());
        manager_.ClearCache(false);
        // The shared value is not checked because other threads keep overwriting it. The thread's
        // own key is written by that thread alone, so its value must equal round.
        manager_.GetRemoteProperty("Shared", ptInt, nullptr, 0, nullptr, false);
        EXPECT_EQ(manager_.GetRemotePropertyInt("Own", kNoDefaultInt, round % 3, own.c_str(), false), round);
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_FALSE(ReportsHold(debug_, "Error"));
  // Writers running at the same time must never leave two rows with the same key.
  EXPECT_TRUE(
      Query("SELECT Username, Name, Number FROM ConfigRT GROUP BY Username, Name, Number HAVING COUNT(*) > 1").empty());
  EXPECT_EQ(Query("SELECT COUNT(*) FROM ConfigRT"), (std::vector<std::vector<std::string>>{{"25"}}));
}

// The test names get the backend name as their suffix.
INSTANTIATE_TEST_SUITE_P(Backends, SharedPropManagerBackendTest, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(SharedPropDefaultConnectionTest, NamesAPrivateFileInTheUserDataFolder) {
  ScratchFolder folder;
  // The value is copied because a later setenv may overwrite the string that getenv returned.
  const char* previous = getenv("XDG_DATA_HOME");
  const std::string saved = previous != nullptr ? previous : "";
  // Pointing XDG_DATA_HOME at a scratch folder makes the user's data folder predictable; the old
  // value is restored, or unset, at the end.
  setenv("XDG_DATA_HOME", folder.Path().c_str(), 1);
  const std::string connectionString = DefaultSharedPropConnectionString();
  EXPECT_EQ(connectionString, "Provider=SQLite;Data Source=" + folder / "ZqTSAddin/SharedProperties.db");
  struct stat info {};
  ASSERT_EQ(stat((folder / "ZqTSAddin").c_str(), &info), 0);
  // The folder is created with mode 0700. The database file exists only after EnsureConfigRTTable
  // opens it, and it must then have mode 0600.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  auto connection = std::make_shared<AdoConnection>();
  connection->PutConnectionString(connectionString);
  EnsureConfigRTTable(connection);
  connection->Close();
  ASSERT_EQ(stat((folder / "ZqTSAddin/SharedProperties.db").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  if (previous != nullptr) {
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

}  // namespace
