// Tests of the ADO-shaped connection, command and recordset over the fake backend.
#include "platform/ado/connection.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ado/ado_testing.h"
#include "platform/ado/adorecordset.h"
#include "platform/ado/command.h"
#include "platform/msgqueue/msgqueue.h"

namespace {

// Records every event as a line and lets a test act from inside one.
class RecordingSink : public ConnectionEventsVt {
 public:
  // One line per event in the order raised; the tests compare the whole vector, so any extra or
  // missing event fails them.
  std::vector<std::string> events;
  std::vector<std::string> connectStrings;
  // The error number each ConnectComplete carried, or 0 when it came with no error object; the
  // cancel test expects exactly one entry.
  std::vector<int32_t> connectErrorNumbers;
  // Runs inside ConnectComplete after the line is recorded, so a test can call Cancel or Close on
  // the connection from within the event.
  std::function<void(AdoConnection*)> onConnectComplete;
  // Runs inside WillExecute with the statement text, so a test can run another statement before
  // the announced one reaches the backend.
  std::function<void(AdoConnection*, std::string*)> onWillExecute;
  // Written back into every event's status unless it is adStatusOK, in which case the status the
  // connection passed in is left as it came; adStatusUnwantedEvent here makes the sink refuse each
  // event after hearing it once.
  EventStatusEnum answer = adStatusOK;

  // Events the tests never check answer S_OK and leave the status untouched.
  HRESULT InfoMessage(AdoError*, EventStatusEnum*, AdoConnection*) override { return S_OK; }
  HRESULT BeginTransComplete(int32_t, AdoError*, EventStatusEnum*, AdoConnection*) override { return S_OK; }
  HRESULT CommitTransComplete(AdoError*, EventStatusEnum*, AdoConnection*) override { return S_OK; }
  HRESULT RollbackTransComplete(AdoError*, EventStatusEnum*, AdoConnection*) override { return S_OK; }
  HRESULT WillExecute(std::string* source, int32_t*, int32_t*, int32_t*, EventStatusEnum* status, AdoCommand*,
                      AdoRecordset*, AdoConnection* connection) override {
    // Recorded before the hook runs, so a nested statement's own WillExecute line lands after the
    // outer one.
    events.push_back("WillExecute " + *source);
    if (onWillExecute)
      onWillExecute(connection, source);
    Answer(status);
    return S_OK;
  }
  HRESULT ExecuteComplete(int32_t affected, AdoError* error, EventStatusEnum* status, AdoCommand*, AdoRecordset*,
                          AdoConnection*) override {
    // For example "ExecuteComplete 2 -1 Invalid object name 'Nope'.": the status the connection
    // gave, the count it reported, then the error description only when an error object came.
    events.push_back("ExecuteComplete " + std::to_string(*status) + " " + std::to_string(affected) +
                     (error ? " " + error->description : ""));
    Answer(status);
    return S_OK;
  }
  HRESULT WillConnect(std::string* connectionString, std::string*, std::string*, int32_t*, EventStatusEnum* status,
                      AdoConnection*) override {
    events.push_back("WillConnect");
    connectStrings.push_back(*connectionString);
    Answer(status);
    return S_OK;
  }
  HRESULT ConnectComplete(AdoError* error, EventStatusEnum* status, AdoConnection* connection) override {
    // The status shows the outcome: the tests see 1 after a successful connect and 2 after a
    // failed or cancelled one.
    events.push_back("ConnectComplete " + std::to_string(*status));
    connectErrorNumbers.push_back(error ? error->number : 0);
    if (onConnectComplete)
      onConnectComplete(connection);
    Answer(status);
    return S_OK;
  }
  HRESULT Disconnect(EventStatusEnum* status, AdoConnection*) override {
    events.push_back("Disconnect");
    Answer(status);
    return S_OK;
  }

 private:
  // Leaves the status alone for adStatusOK, so the sink never overwrites what the connection
  // reported.
  void Answer(EventStatusEnum* status) {
    if (answer != adStatusOK)
      *status = answer;
  }
};

// Every column is typed adInteger; the rows are moved in as given and their width is not checked
// against the names.
AdoResultSet Rows(std::vector<std::string> names, std::vector<std::vector<VARIANT>> rows) {
  AdoResultSet result;
  for (std::string& name : names)
    result.columns.push_back(AdoColumn{std::move(name), adInteger});
  result.rows = std::move(rows);
  return result;
}

// A result with no columns that carries only a count, as an UPDATE or a trailing batch result
// would.
AdoResultSet Count(int32_t affected) {
  AdoResultSet result;
  result.recordsAffected = affected;
  return result;
}

// Members initialize in declaration order: fake_ comes first because server_ refers to it, and
// connection_ is destroyed before fake_, so the connection ends while the fake provider still
// exists.
class AdoConnectionTest : public ::testing::Test {
 protected:
  ScopedFakeAdoProvider fake_;
  FakeAdoServer& server_ = fake_.server();
  AdoConnectionPtr connection_ = std::make_shared<AdoConnection>();
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  DWORD cookie_ = 0;

  // Advising in SetUp lets every test see events from the first Open; cookie_ is kept for the
  // Unadvise checks.
  void SetUp() override { ASSERT_EQ(S_OK, connection_->Advise(sink_, &cookie_)); }
};

TEST_F(AdoConnectionTest, SynchronousOpenRaisesWillConnectThenConnectCompleteAndCloseRaisesDisconnect) {
  EXPECT_EQ(adStateClosed, connection_->GetState());
  ASSERT_EQ(S_OK, connection_->Open(fake_.ConnectionString(), "", "", adOptionUnspecified));
  EXPECT_EQ(adStateOpen, connection_->GetState());
  EXPECT_EQ(S_OK, connection_->Close());
  // The second Close on a closed connection raises no second Disconnect, as the event list shows.
  EXPECT_EQ(S_OK, connection_->Close());  // closing twice is harmless
  EXPECT_EQ(adStateClosed, connection_->GetState());
  EXPECT_EQ((std::vector<std::string>{"WillConnect", "ConnectComplete 1", "Disconnect"}), sink_->events);
}

// Both failures raise WillConnect and a failing ConnectComplete, and Errors holds only the latest
// failure, not both.
TEST_F(AdoConnectionTest, FailedAndUnknownProviderOpensReportTheErrorInEventAndErrors) {
  AdoError refused;
  refused.number = E_FAIL;
  refused.description = "Login failed";
  server_.FailConnects(1, refused);
  EXPECT_EQ(E_FAIL, connection_->Open(fake_.ConnectionString(), "", "", 0));
  ASSERT_EQ(1, connection_->Errors().Count());
  EXPECT_EQ("Login failed", connection_->Errors().Item(0)->description);
  ASSERT_TRUE(connection_->GetLastErrorInfo());
  EXPECT_EQ("Login failed", connection_->GetLastErrorInfo()->GetDescription());

  // Open answers the wrapped HRESULT while the Errors item keeps the raw adErrProviderNotFound
  // number.
  EXPECT_EQ(AdoErrorHResult(adErrProviderNotFound), connection_->Open("Provider=NoSuchThing", "", "", 0));
  EXPECT_EQ(adErrProviderNotFound, connection_->Errors().Item(0)->number);
  EXPECT_EQ(adStateClosed, connection_->GetState());
  EXPECT_EQ((std::vector<std::string>{"WillConnect", "ConnectComplete 2", "WillConnect", "ConnectComplete 2"}),
            sink_->events);
}

TEST_F(AdoConnectionTest, AsynchronousOpenCompletesThroughTheOwnersQueue) {
  server_.HoldConnects();
  ASSERT_EQ(S_OK, connection_->Open(fake_.ConnectionString(), "", "", adAsyncConnect));
  EXPECT_EQ(adStateConnecting, connection_->GetState());
  // Waiting until the fake server holds the connect makes sure the background connect has really
  // started before the property is read.
  server_.AwaitHeldConnect();
  // "Data Source" is readable while the connect runs.
  VARIANT source;
  EXPECT_EQ(S_OK, connection_->Properties().GetValue("Data Source", &source));
  EXPECT_EQ("FakeServer", source.bstrVal);
  std::thread::id completedOn;
  // Set before the release so the hook records the thread that actually delivers the completion.
  sink_->onConnectComplete = [&](AdoConnection*) { completedOn = std::this_thread::get_id(); };
  server_.ReleaseConnects();
  // ConnectComplete arrives only while this thread pumps its queue; two events means WillConnect
  // plus ConnectComplete.
  PumpAdoMessagesUntil([&] { return sink_->events.size() == 2; });
  EXPECT_EQ((std::vector<std::string>{"WillConnect", "ConnectComplete 1"}), sink_->events);
  EXPECT_EQ(std::this_thread::get_id(), completedOn);
  EXPECT_EQ(adStateOpen, connection_->GetState());
}

TEST_F(AdoConnectionTest, CancelledAsynchronousOpenReportsOperationCancelled) {
  server_.HoldConnects();
  ASSERT_EQ(S_OK, connection_->Open(fake_.ConnectionString(), "", "", adAsyncConnect));
  server_.AwaitHeldConnect();
  EXPECT_EQ(S_OK, connection_->Cancel());
  // A second Cancel after the connect is already stopped still answers S_OK and adds no second
  // ConnectComplete.
  EXPECT_EQ(S_OK, connection_->Cancel());
  // No ReleaseConnects here: cancelling alone must end the held connect and post its completion.
  PumpAdoMessagesUntil([&] { return sink_->events.size() == 2; });
  EXPECT_EQ("ConnectComplete 2", sink_->events[1]);
  EXPECT_EQ(std::vector<int32_t>{adErrOperationCancelled}, sink_->connectErrorNumbers);
  EXPECT_EQ(adStateClosed, connection_->GetState());
}

// No HoldConnects, so the connect finishes at once; inside ConnectComplete, Cancel has nothing to
// stop, the first Close raises Disconnect and the second does nothing.
TEST_F(AdoConnectionTest, CloseAndCancelAreSafeInsideConnectComplete) {
  sink_->onConnectComplete = [](AdoConnection* c) {
    EXPECT_EQ(S_OK, c->Cancel());
    EXPECT_EQ(S_OK, c->Close());
    EXPECT_EQ(S_OK, c->Close());
  };
  ASSERT_EQ(S_OK, connection_->Open(fake_.ConnectionString(), "", "", adAsyncConnect));
  // At least two, because Disconnect is raised from inside ConnectComplete and may already be in
  // the list.
  PumpAdoMessagesUntil([&] { return sink_->events.size() >= 2; });
  EXPECT_EQ(adStateClosed, connection_->GetState());
  EXPECT_EQ((std::vector<std::string>{"WillConnect", "ConnectComplete 1", "Disconnect"}), sink_->events);
}

TEST_F(AdoConnectionTest, CloseDuringAnAsynchronousOpenEndsItWithoutConnectComplete) {
  server_.HoldConnects();
  ASSERT_EQ(S_OK, connection_->Open(fake_.ConnectionString(), "", "", adAsyncConnect));
  server_.AwaitHeldConnect();
  EXPECT_EQ(S_OK, connection_->Close());
  EXPECT_EQ(adStateClosed, connection_->GetState());
  // The connection can be opened again at once.
  server_.ReleaseConnects();
  // The empty string reuses the stored connection string; the list shows no ConnectComplete for
  // the connect that Close ended.
  ASSERT_EQ(S_OK, connection_->Open("", "", "", 0));
  EXPECT_EQ((std::vector<std::string>{"WillConnect", "WillConnect", "ConnectComplete 1"}), sink_->events);
}

TEST_F(AdoConnectionTest, DroppingAConnectionDuringAnAsynchronousOpenEndsItQuietly) {
  server_.HoldConnects();
  ASSERT_EQ(S_OK, connection_->Open(fake_.ConnectionString(), "", "", adAsyncConnect));
  server_.AwaitHeldConnect();
  // This drops the fixture's reference to the connection while the connect is held; sink_ is still
  // held by the test, so its events stay readable.
  connection_.reset();
  server_.ReleaseConnects();
  // Nothing is left to deliver: the queue holds no completion for a dead connection.
  MSG msg;
  // Drains the whole queue instead of waiting for a condition, since no event is expected to
  // arrive.
  while (PeekMessage(&msg, PM_REMOVE))
    DispatchMessage(&msg);
  EXPECT_EQ((std::vector<std::string>{"WillConnect"}), sink_->events);
}

TEST_F(AdoConnectionTest, WillExecuteMayRunANestedStatementFirst) {
  ASSERT_EQ(S_OK, connection_->Open(fake_.ConnectionString(), "", "", 0));
  bool nested = false;
  sink_->onWillExecute = [&](AdoConnection* c, std::string* source) {
    // The nested statement raises its own WillExecute and calls this hook again; the flag and the
    // text check stop it from nesting forever.
    if (nested || *source != "SELECT 1")
      return;
    nested = true;
    EXPECT_EQ(S_OK, c->Execute("SET XACT_ABORT ON", nullptr, adCmdText | adExecuteNoRecords, nullptr));
  };
  ASSERT_EQ(S_OK, connection_->Execute("SELECT 1", nullptr, adCmdText, nullptr));
  // The server log proves the nested statement reached the backend before the statement whose
  // WillExecute ran it.
  EXPECT_EQ((std::vector<std::string>{"SET XACT_ABORT ON", "SELECT 1"}), server_.Log());
}

TEST_F(AdoConnectionTest, StatementEventsCarryTheCountOrTheError) {
  ASSERT_EQ(S_OK, connection_->Open(fake_.ConnectionString(), "", "", 0));
  // Drops the connect events so only the two statements' events are compared.
  sink_->events.clear();
  // The answer and failure keys are shorter than the statements below that contain them.
  server_.Answer("UPDATE", {Count(3)});
  AdoError bad;
  bad.number = DB_E_ERRORSINCOMMAND;
  bad.description = "Invalid object name 'Nope'.";
  server_.Fail("Nope", bad);
  VARIANT affected;
  EXPECT_EQ(S_OK, connection_->Execute("UPDATE T SET a = 1", &affected, adCmdText, nullptr));
  EXPECT_EQ(3, affected.lVal);
  EXPECT_EQ(DB_E_ERRORSINCOMMAND, connection_->Execute("SELECT * FROM Nope", nullptr, adCmdText, nullptr));
  EXPECT_EQ("Invalid object name 'Nope'.", connection_->GetLastErrorInfo()->GetDescription());
  // The failed statement reports status 2 with count -1 and the backend's error text.
  EXPECT_EQ(
      (std::vector<std::string>{"WillExecute UPDATE T SET a = 1", "ExecuteComplete 1 3",
                                "WillExecute SELECT * FROM Nope", "ExecuteComplete 2 -1 Invalid object name 'Nope'."}),
      sink_->events);
}

TEST_F(AdoConnectionTest, StatementsOnAClosedConnectionFailAsClosed) {
  // The closed check comes before any event: the server runs nothing and the sink hears not even
  // WillExecute.
  EXPECT_EQ(AdoErrorHResult(adErrObjectClosed), connection_->Execute("SELECT 0", nullptr, adCmdText, nullptr));
  EXPECT_TRUE(server_.Log().empty());
  EXPECT_TRUE(sink_->events.empty());
}

TEST_F(AdoConnectionTest, ASinkThatAnswersUnwantedHearsNoMoreOfThatEvent) {
  sink_->answer = adStatusUnwantedEvent;
  ASSERT_EQ(S_OK, connection_->Open(fake_.ConnectionString(), "", "", 0));
  // Results are ignored here; only which events reach the sink matters.
  connection_->Execute("SELECT 0", nullptr, adCmdText, nullptr);
  connection_->Execute("SELECT 0", nullptr, adCmdText, nullptr);
  connection_->Close();
  ASSERT_EQ(S_OK, connection_->Open("", "", "", 0));
  // Each event is heard exactly once: the second Execute is silent, and the reopen raises neither
  // WillConnect nor ConnectComplete again.
  EXPECT_EQ((std::vector<std::string>{"WillConnect", "ConnectComplete 1", "WillExecute SELECT 0", "ExecuteComplete 1 0",
                                      "Disconnect"}),
            sink_->events);
  EXPECT_EQ(S_OK, connection_->Unadvise(cookie_));
  // The cookie is gone after the first Unadvise, so the second must fail.
  EXPECT_NE(S_OK, connection_->Unadvise(cookie_));
}

TEST_F(AdoConnectionTest, ForcedStateIsReportedUntilTheOverrideEnds) {
  ASSERT_EQ(S_OK, connection_->Open(fake_.ConnectionString(), "", "", 0));
  {
    // The forced value wins over the real state only while this scoped object lives.
    ScopedForcedConnectionState busy(*connection_, adStateConnecting);
    EXPECT_EQ(adStateConnecting, connection_->GetState());
  }
  EXPECT_EQ(adStateOpen, connection_->GetState());
}

TEST_F(AdoConnectionTest, ConnectionStringReadsBackAsSetAndReflectsApplicationNameWrites) {
  struct Case {
    std::string set;
    std::string applicationName;
    std::string expected;
  };
  // The cases cover a braced password with a doubled brace kept intact, a quoted value replaced by
  // an unquoted one, a value holding ';' appended in quotes, and a trailing ';' that is not
  // doubled.
  const Case cases[] = {
      {"Provider=ZqFake;Password={p;w}}d};Application Name=Pelmora", "Pelmora___Snapshot",
       "Provider=ZqFake;Password={p;w}}d};Application Name=Pelmora___Snapshot"},
      {"Provider=ZqFake;Application Name=\"A;B\";Pwd=x", "A", "Provider=ZqFake;Application Name=A;Pwd=x"},
      {"Provider=ZqFake;Pwd=secret", "X;Y", "Provider=ZqFake;Pwd=secret;Application Name=\"X;Y\""},
      {"Provider=ZqFake;", "Z", "Provider=ZqFake;Application Name=Z"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(S_OK, connection_->PutConnectionString(c.set));
    // Before the property write the text reads back exactly as set, password included.
    EXPECT_EQ(c.set, connection_->GetConnectionString());
    ASSERT_EQ(S_OK, connection_->Properties().PutValue("Application Name", MakeVariantText(c.applicationName)));
    EXPECT_EQ(c.expected, connection_->GetConnectionString());
    VARIANT name;
    // The lower-case name still finds the property, so lookups ignore case.
    ASSERT_EQ(S_OK, connection_->Properties().GetValue("application name", &name));
    EXPECT_EQ(c.applicationName, name.bstrVal);
  }
}

TEST_F(AdoConnectionTest, PropertiesComeFromTheProviderOnceOpen) {
  VARIANT value;
  // Before any open there are no provider properties, yet "Connection Status" exists and reads 0.
  EXPECT_EQ(adErrItemNotFound, connection_->Properties().GetValue("DBMS Name", &value));
  EXPECT_EQ(S_OK, connection_->Properties().GetValue("Connection Status", &value));
  EXPECT_EQ(0, value.lVal);
  // Set before Open so the session opened below reports this version.
  server_.dbmsVersion = "10.50.1600";
  ASSERT_EQ(S_OK, connection_->Open(fake_.ConnectionString(), "", "", 0));
  EXPECT_EQ(S_OK, connection_->Properties().GetValue("DBMS Name", &value));
  EXPECT_EQ("Microsoft SQL Server", value.bstrVal);
  EXPECT_EQ(S_OK, connection_->Properties().GetValue("DBMS Version", &value));
  EXPECT_EQ("10.50.1600", value.bstrVal);
  EXPECT_EQ(S_OK, connection_->Properties().GetValue("Connection Status", &value));
  EXPECT_EQ(1, value.lVal);
  server_.LoseConnections();
  EXPECT_EQ(S_OK, connection_->Properties().GetValue("Connection Status", &value));
  // After the fake server drops its connections the status reads 2 without any statement being
  // run.
  EXPECT_EQ(2, value.lVal);
  // A provider property that exists but is read-only fails differently from a name that does not
  // exist.
  EXPECT_EQ(AdoErrorHResult(adErrFeatureNotAvailable),
            connection_->Properties().PutValue("DBMS Name", MakeVariantText("x")));
  EXPECT_EQ(adErrItemNotFound, connection_->Properties().PutValue("No Such", MakeVariantText("x")));
}

TEST_F(AdoConnectionTest, ConnectionStringCannotChangeWhileOpen) {
  ASSERT_EQ(S_OK, connection_->Open(fake_.ConnectionString(), "", "", 0));
  EXPECT_EQ(AdoErrorHResult(adErrObjectOpen), connection_->PutConnectionString("Provider=Other"));
  EXPECT_EQ(fake_.ConnectionString(), connection_->GetConnectionString());
}

TEST_F(AdoConnectionTest, RecordsetsWalkRowsAndTheResultsAfterThem) {
  ASSERT_EQ(S_OK, connection_->Open(fake_.ConnectionString(), "", "", 0));
  // Three results: two rows of columns A and B, then a count of 5, then a count of -1.
  server_.Answer(
      "batch", {Rows({"A", "B"}, {{MakeVariantLong(1), MakeVariantLong(2)}, {MakeVariantLong(3), MakeVariantLong(4)}}),
                Count(5), Count(-1)});
  auto rs = std::make_shared<AdoRecordset>();
  ASSERT_EQ(S_OK, rs->Open("batch", connection_, adOpenForwardOnly, adLockReadOnly, adCmdText));
  EXPECT_EQ(adStateOpen, rs->GetState());
  VARIANT v;
  // "b" finds column B, so column names match without regard to case; the first row's B is 2.
  ASSERT_EQ(S_OK, rs->get_Collect("b", &v));
  EXPECT_EQ(2, v.lVal);
  ASSERT_EQ(S_OK, rs->MoveNext());
  ASSERT_EQ(S_OK, rs->get_Collect(0, &v));
  EXPECT_EQ(3, v.lVal);
  EXPECT_EQ(adErrItemNotFound, rs->get_Collect("C", &v));
  // Moving past the second and last row reaches EOF, after which reading a field and moving on
  // both fail.
  ASSERT_EQ(S_OK, rs->MoveNext());
  EXPECT_TRUE(rs->IsEOF());
  EXPECT_TRUE(FAILED(rs->get_Collect(0, &v)));
  EXPECT_TRUE(FAILED(rs->MoveNext()));

  // Rows stay readable once detached from a closed connection.
  rs->PutActiveConnection(nullptr);
  connection_->Close();
  // Moving back to the first row still works after the connection has closed.
  ASSERT_EQ(S_OK, rs->MoveFirst());
  ASSERT_EQ(S_OK, rs->get_Collect("A", &v));
  EXPECT_EQ(1, v.lVal);

  // Walks the results after the rows: each NextRecordset gives that result's count and a closed
  // recordset, because count results carry no rows, and the loop ends when no recordset comes
  // back.
  std::vector<int32_t> counts;
  AdoRecordsetPtr next;
  AdoRecordsetPtr current = rs;
  VARIANT affected;
  while (SUCCEEDED(current->NextRecordset(&affected, &next)) && next) {
    counts.push_back(affected.lVal);
    EXPECT_EQ(adStateClosed, next->GetState());
    current = next;
  }
  EXPECT_EQ((std::vector<int32_t>{5, -1}), counts);
}

TEST_F(AdoConnectionTest, CommandsBindTheirParametersInOrder) {
  ASSERT_EQ(S_OK, connection_->Open(fake_.ConnectionString(), "", "", 0));
  auto command = std::make_shared<AdoCommand>();
  command->PutCommandText("SELECT ? + ?");
  command->Parameters().Append(AdoCommand::CreateParameter(adInteger, adParamInput, 4, MakeVariantLong(7)));
  command->Parameters().Append(AdoCommand::CreateParameter(adVarWChar, adParamInput, 4000, MakeVariantText("x")));
  // Without an active connection the command fails before anything runs.
  EXPECT_EQ(AdoErrorHResult(adErrInvalidConnection), command->Execute(nullptr, adCmdText, nullptr));
  command->PutActiveConnection(connection_);
  server_.Answer("SELECT ? + ?", {Rows({"S"}, {{MakeVariantLong(8)}})});
  AdoRecordsetPtr rs;
  ASSERT_EQ(S_OK, command->Execute(nullptr, adCmdText, &rs));
  ASSERT_TRUE(rs);
  // The recordset a command produces remembers that command as its source.
  EXPECT_EQ(command, rs->GetActiveCommand());
  // The last entry holds the parameters the backend received for the last statement, in the order
  // they were appended, with type, value and size as given.
  const auto params = server_.ParamLog().back();
  ASSERT_EQ(2u, params.size());
  EXPECT_EQ(adInteger, params[0].type);
  EXPECT_EQ(7, params[0].value.lVal);
  EXPECT_EQ("x", params[1].value.bstrVal);
  EXPECT_EQ(4000, params[1].size);
}

}  // namespace
