// Tests of the reconnect window on the manual clock and the fake progress dialog: countdowns, Cancel and one window
// shared by its callers.
#include "libraries/zqadolib/zqadocheck.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "libraries/zqadolib/zqadocheck_testing.h"
#include "libraries/zqadolib/zqadoconnection.h"
#include "libraries/zqadolib/zqadoexecute.h"
#include "platform/ado/ado_testing.h"
#include "platform/ado/postgresql/pgcluster_testing.h"
#include "platform/clock/clock_testing.h"
#include "platform/com/comerror.h"
#include "platform/debugoutput/debugoutput_testing.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/notifier/notifier_testing.h"
#include "platform/progress/progress_testing.h"

namespace {

AdoError ServerGone() {
  AdoError error;
  error.number = E_FAIL;
  error.description = "Server does not exist or access denied";
  return error;
}

// A thread that makes sure its own connection to connectionString is usable.
class Caller {
 public:
  explicit Caller(std::string connectionString)
      : thread_([this, connectionString] {
          AdoConnectionPtr connection = std::make_shared<AdoConnection>();
          connection->PutConnectionString(connectionString);
          try {
            ZqAdo::EnsureConnected(connection, false);
            connected_ = connection->GetState() == adStateOpen;
          } catch (const _com_error& e) {
            error_ = e.Error();
          }
          done_ = true;
        }) {}
  ~Caller() { thread_.join(); }
  bool done() const { return done_; }
  bool connected() const { return connected_; }
  HRESULT error() const { return error_; }

 private:
  std::atomic<bool> done_{false};
  std::atomic<bool> connected_{false};
  std::atomic<HRESULT> error_{S_OK};
  std::thread thread_;
};

TEST(ReconnectWindowWithoutUserInterfaceTest, DoesNotRun) {
  ScopedFakeAdoProvider fake;
  FakeProgressDialogs dialogs;
  fake.server().FailConnects(1000, ServerGone());
  AdoConnectionPtr connection = std::make_shared<AdoConnection>();
  connection->PutConnectionString(fake.ConnectionString());
  EXPECT_FALSE(ZqAdo::RunReconnectWindow(connection));
  EXPECT_EQ(fake.server().Connects(), 0);
  EXPECT_TRUE(dialogs.Calls().empty());
  // A reopen fails, no window runs, and the last reopen's failure reaches the caller.
  EXPECT_THROW(ZqAdo::EnsureConnected(connection, false), _com_error);
  EXPECT_EQ(fake.server().Connects(), 2);
  EXPECT_TRUE(dialogs.Calls().empty());
}

class ReconnectWindowTest : public ::testing::Test {
 protected:
  // Moves the clock a timer period at a time while something waits on it, until done.
  template <typename Done>
  void DriveUntil(Done done) {
    while (!done()) {
      if (clock_.Waiters() > 0) {
        clock_.Advance(1000);
      } else {
        std::this_thread::yield();
      }
    }
  }

  std::vector<std::string> CallsStartingWith(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& call : dialogs_.Calls()) {
      if (call.rfind(prefix, 0) == 0) {
        out.push_back(call);
      }
    }
    return out;
  }

  ZqClock::ManualClock clock_;
  ZqClock::ScopedClockOverride clockOverride_{clock_};
  ScopedDebugOutputCapture debug_;
  ScopedFakeAdoProvider fake_;
  FakeProgressDialogs dialogs_;
  ScopedUserInterfaceAvailable userInterface_;  // lets the reconnect window run
};

TEST_F(ReconnectWindowTest, CountdownGrowsToThreeMinutesAndCancelEndsInTheLastReopen) {
  fake_.server().FailConnects(1000, ServerGone());
  Caller caller(fake_.ConnectionString());
  // One synchronous reopen, then fourteen attempts of the window.
  DriveUntil([&] { return fake_.server().Connects() >= 15 && CallsStartingWith("SetLine 3").size() >= 14; });
  dialogs_.PressCancel();
  DriveUntil([&] { return caller.done(); });
  EXPECT_FALSE(caller.connected());
  EXPECT_NE(caller.error(), S_OK);

  const std::vector<std::string> calls = dialogs_.Calls();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[0], "SetTitle Pelmora");
  EXPECT_NE(std::find(calls.begin(), calls.end(), "StartProgressDialog 0x2c"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "SetLine 1 Connecting to FakeServer 0"), calls.end());
  // The line after each failure's error line shows where the countdown starts.
  std::vector<std::string> starts;
  for (size_t i = 0; i + 1 < calls.size(); ++i) {
    if (calls[i].rfind("SetLine 3 ", 0) == 0) {
      // An attempt still running when ten seconds of the clock pass times out instead.
      EXPECT_TRUE(calls[i] == "SetLine 3 Server does not exist or access denied 0" ||
                  calls[i] == "SetLine 3 Login timeout expired 0")
          << calls[i];
      starts.push_back(calls[i + 1]);
    }
  }
  starts.resize(14);
  const std::vector<std::string> expected = {
      "SetLine 2 Waiting for server... 0",    "SetLine 2 Waiting for server... 0",
      "SetLine 2 Trying in 2 seconds... 0",   "SetLine 2 Trying in 3 seconds... 0",
      "SetLine 2 Trying in 5 seconds... 0",   "SetLine 2 Trying in 8 seconds... 0",
      "SetLine 2 Trying in 13 seconds... 0",  "SetLine 2 Trying in 21 seconds... 0",
      "SetLine 2 Trying in 34 seconds... 0",  "SetLine 2 Trying in 55 seconds... 0",
      "SetLine 2 Trying in 89 seconds... 0",  "SetLine 2 Trying in 144 seconds... 0",
      "SetLine 2 Trying in 180 seconds... 0", "SetLine 2 Trying in 180 seconds... 0"};
  EXPECT_EQ(starts, expected);
  EXPECT_EQ(dialogs_.LiveDialogs(), 0);
}

TEST_F(ReconnectWindowTest, CallersOfOneDatabaseShareOneWindowAndItsResult) {
  fake_.server().FailConnects(1000, ServerGone());
  const std::string first = fake_.ConnectionString();
  const std::string second = "provider=ZqFake;data source=FakeServer";
  Caller a(first);
  Caller b(second);
  DriveUntil([&] { return ZqAdo::ReconnectWindowWaitersForTesting(first) == 2; });
  fake_.server().FailConnects(0, ServerGone());
  DriveUntil([&] { return a.done() && b.done(); });
  EXPECT_TRUE(a.connected());
  EXPECT_TRUE(b.connected());
  EXPECT_EQ(CallsStartingWith("StartProgressDialog").size(), 1u);
  EXPECT_NE(std::find(dialogs_.Calls().begin(), dialogs_.Calls().end(), "SetLine 2 Connected! 0"),
            dialogs_.Calls().end());
}

}  // namespace

namespace {

// Runs sql as the system does, the connection checked first; answers the error's description, empty on success.
std::string RunChecked(const AdoConnectionPtr& connection, const std::string& sql) {
  try {
    ZqAdo::ExecuteSql(connection, sql, nullptr, adCmdText);
    return "";
  } catch (const _com_error& e) {
    return e.Description().empty() ? "failed" : e.Description();
  }
}

std::string TrimmedPsql(const std::string& cluster, const std::string& sql) {
  std::string out = ZqPgTesting::RunPsql(cluster, sql);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  return out;
}

}  // namespace

// A PostgreSQL restart under an open transaction, with the statements after it
// within the connection check's interval and after it: neither the insert nor
// the commit reports success for work that went with the session, and the
// connection works again afterwards.
TEST(LostTransactionTest, NoStatementAfterALostTransactionSucceedsUntilTheConnectionIsReopened) {
  const std::optional<std::string> cluster = ZqPgTesting::RestartableCluster();
  if (!cluster)
    GTEST_SKIP() << ZqPgTesting::kNoClusterMessage;
  ZqPgTesting::ScopedRestartLock lock(*cluster);
  ZqClock::ManualClock clock;
  ZqClock::ScopedClockOverride clockOverride(clock);
  ScopedDebugOutputCapture debug;
  for (const bool afterTheInterval : {false, true}) {
    SCOPED_TRACE(afterTheInterval ? "after the check interval" : "within the check interval");
    AdoConnectionPtr connection = std::make_shared<AdoConnection>();
    ASSERT_EQ(S_OK, connection->PutConnectionString(*cluster));
    ASSERT_EQ("", RunChecked(connection, "DROP TABLE IF EXISTS lost_check; CREATE TABLE lost_check (a int)"));
    ASSERT_EQ("", RunChecked(connection, "BEGIN"));
    ASSERT_EQ("", RunChecked(connection, "INSERT INTO lost_check VALUES (1)"));

    ZqPgTesting::RestartCluster(*cluster);
    if (afterTheInterval)
      clock.Advance(ZqAdo::kConnectionCheckIntervalMs + 1);
    const std::string insert = RunChecked(connection, "INSERT INTO lost_check VALUES (2)");
    EXPECT_EQ(0u, insert.rfind("The transaction was lost when the connection to the server broke", 0)) << insert;
    const std::string commit = RunChecked(connection, "COMMIT");
    if (afterTheInterval) {
      // The check closed the session with the loss; the commit runs on a new one, with nothing to end.
      EXPECT_EQ("There is no transaction to end: there is no transaction in progress", commit);
    } else {
      // The insert found the loss; the check closes the session and says so again rather than reopen.
      EXPECT_EQ(0u, commit.rfind("The transaction was lost", 0)) << commit;
    }
    EXPECT_EQ("", TrimmedPsql(*cluster, "SELECT string_agg(a::text, ',') FROM lost_check"));

    EXPECT_EQ("", RunChecked(connection, "INSERT INTO lost_check VALUES (3)"));
    EXPECT_EQ(1, ZqAdo::GetConnectionStatus(connection.get()));
    EXPECT_EQ("3", TrimmedPsql(*cluster, "SELECT string_agg(a::text, ',') FROM lost_check"));
  }
  TrimmedPsql(*cluster, "DROP TABLE lost_check");
}

// A SQLite file deleted or replaced under a connection the system holds:
// within the check interval too, the next statement finds it gone; a
// transaction that went with it reaches the caller, a deleted file fails the
// reopen rather than come back empty, and a replacement takes the writes after.
TEST(LostFileTest, TheConnectionCheckReopensOntoAReplacementButMakesNoFileForADeletedOne) {
  struct Case {
    const char* what;
    bool replace;
    bool inTransaction;
  };
  const Case cases[] = {
      {"deleted", false, false},
      {"deleted in a transaction", false, true},
      {"replaced", true, false},
      {"replaced in a transaction", true, true},
  };
  ScopedDebugOutputCapture debug;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder scratch;
    const std::string file = scratch / "data.sqlite";
    AdoConnectionPtr connection = std::make_shared<AdoConnection>();
    ASSERT_EQ(S_OK, connection->PutConnectionString("Provider=SQLite;Data Source=" + file));
    ASSERT_EQ("", RunChecked(connection, "CREATE TABLE T (a INT); INSERT INTO T VALUES (1)"));
    if (c.inTransaction) {
      ASSERT_EQ("", RunChecked(connection, "BEGIN"));
      ASSERT_EQ("", RunChecked(connection, "INSERT INTO T VALUES (2)"));
    }
    if (c.replace) {
      const std::string other = scratch / "other.sqlite";
      AdoConnectionPtr replacement = std::make_shared<AdoConnection>();
      ASSERT_EQ(S_OK, replacement->PutConnectionString("Provider=SQLite;Data Source=" + other));
      ASSERT_EQ("", RunChecked(replacement, "CREATE TABLE T (a INT); INSERT INTO T VALUES (100)"));
      replacement->Close();
      ASSERT_EQ(0, rename(other.c_str(), file.c_str()));
      for (const char* suffix : {"-wal", "-shm"})
        ASSERT_EQ(0, unlink((file + suffix).c_str())) << suffix;
    } else {
      for (const char* suffix : {"", "-wal", "-shm"})
        ASSERT_EQ(0, unlink((file + suffix).c_str())) << suffix;
    }

    const std::string gone = "The database file \"" + file + "\" is gone";
    if (c.inTransaction) {
      const std::string insert = RunChecked(connection, "INSERT INTO T VALUES (3)");
      EXPECT_NE(std::string::npos, insert.find("was deleted or replaced while the connection was open")) << insert;
      EXPECT_NE(std::string::npos, insert.find("the open transaction was lost")) << insert;
    }
    const std::string insert = RunChecked(connection, "INSERT INTO T VALUES (4)");
    if (c.replace) {
      EXPECT_EQ("", insert);
      EXPECT_EQ(1, ZqAdo::GetConnectionStatus(connection.get()));
      AdoRecordsetPtr rows;
      ZqAdo::CreateRecordset(rows, connection, "SELECT group_concat(a) AS a FROM T", adOpenForwardOnly, adLockReadOnly,
                             adCmdText, adUseClient);
      VARIANT value;
      ASSERT_EQ(S_OK, rows->get_Collect("a", &value));
      EXPECT_EQ("100,4", value.bstrVal);
    } else {
      EXPECT_EQ(0u, insert.rfind(gone, 0)) << insert;
      struct stat info {};
      EXPECT_NE(0, stat(file.c_str(), &info));
    }
    connection->Close();
  }
}
