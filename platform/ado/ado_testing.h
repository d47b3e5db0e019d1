// The database layer's test forms: a recordset of named values, a scriptable fake backend and a forced connection
// state.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ado/backend/backend.h"
#include "platform/ado/connection.h"
#include "platform/ado/recordset.h"

// Test form: a row of named values and an injectable provider failure.
class FakeRecordset : public Recordset {
 public:
  void SetField(const std::string& name, VARIANT value);
  // Every later read fails with hr and an error description holding the text
  // (S_OK ends the failures).
  void FailWith(HRESULT hr, const std::string& description);

  HRESULT get_Collect(const std::string& fieldName, VARIANT* value) override;
  std::shared_ptr<IErrorInfo> GetLastErrorInfo() override { return lastError_; }

 private:
  std::map<std::string, VARIANT> fields_;  // keyed by lower-case name
  HRESULT failure_ = S_OK;
  std::string failureText_;
  std::shared_ptr<IErrorInfo> lastError_;
};

// Makes factory the backend of provider (null: removes the test's provider) and answers the one it replaces.
// Tests use ScopedFakeAdoProvider instead.
AdoBackendFactory ReplaceAdoProvider(std::string_view provider, AdoBackendFactory factory);

// What every fake session of one provider shares: the answers a test
// scripts and the log of what the layer sent. Thread-safe.
class FakeAdoServer {
 public:
  // The provider properties the fake reports.
  std::string dbmsName = "Microsoft SQL Server";
  std::string dbmsVersion = "09.00.3042";
  bool multipleResults = false;
  std::string dataSource = "FakeServer";
  // The dialect the fake speaks (SQL Server's unless a test swaps it).
  const AdoDialect* dialect = &SqlServerDialect();

  // The next statement whose text contains fragment answers results (rules are tried in the order added; each
  // answers once unless repeat is set). A statement no rule matches answers one count-only result of 0 rows.
  void Answer(std::string fragment, std::vector<AdoResultSet> results, bool repeat = false);
  // As Answer, failing with error; loseConnection also turns the session's status to 2.
  void Fail(std::string fragment, AdoError error, bool loseConnection = false, bool repeat = false);
  // The next count connects fail with error (a cancelled or timed-out connect reports its own error).
  void FailConnects(int count, AdoError error);
  // While held, connects wait until Release, a cancel or their deadline.
  void HoldConnects();
  void ReleaseConnects();
  // Blocks until a connect is waiting in HoldConnects.
  void AwaitHeldConnect();
  // Turns every live session's "Connection Status" to 2 (the server went away).
  void LoseConnections();

  // Every SQL text sent, in order, and the parameters of each.
  std::vector<std::string> Log();
  std::vector<std::vector<AdoParamValue>> ParamLog();
  // How often text was sent exactly.
  int CountOf(std::string_view text);
  int Connects();
  void ClearLog();

 private:
  friend class FakeAdoBackend;
  struct Rule {
    std::string fragment;
    std::vector<AdoResultSet> results;
    bool fails = false;
    AdoError error;
    bool loseConnection = false;
    bool repeat = false;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Rule> rules_;
  std::vector<std::string> log_;
  std::vector<std::vector<AdoParamValue>> paramLog_;
  int failConnects_ = 0;
  AdoError connectError_;
  bool hold_ = false;
  int held_ = 0;
  int connects_ = 0;
  uint64_t generation_ = 0;  // raised by LoseConnections
};

// Makes provider (default "ZqFake") a fake backend for the life of this object; every session made meanwhile
// talks to server().
class ScopedFakeAdoProvider {
 public:
  explicit ScopedFakeAdoProvider(std::string provider = "ZqFake");
  ~ScopedFakeAdoProvider();
  ScopedFakeAdoProvider(const ScopedFakeAdoProvider&) = delete;
  ScopedFakeAdoProvider& operator=(const ScopedFakeAdoProvider&) = delete;
  FakeAdoServer& server() { return *server_; }
  // "Provider=<provider>;Data Source=FakeServer".
  std::string ConnectionString() const;

 private:
  std::string provider_;
  std::shared_ptr<FakeAdoServer> server_;
  AdoBackendFactory previous_;
};

// Makes a connection report state (adStateConnecting, say: busy) for the life of this object, whatever it does.
class ScopedForcedConnectionState {
 public:
  ScopedForcedConnectionState(AdoConnection& connection, int32_t state);
  ~ScopedForcedConnectionState();
  ScopedForcedConnectionState(const ScopedForcedConnectionState&) = delete;
  ScopedForcedConnectionState& operator=(const ScopedForcedConnectionState&) = delete;

 private:
  AdoConnection& connection_;
  int32_t previous_;
};

// Dispatches the calling thread's messages until done answers true (an asynchronous ConnectComplete arrives that
// way), waiting for more while it answers false.
void PumpAdoMessagesUntil(const std::function<bool()>& done);
