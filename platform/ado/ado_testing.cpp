// The database layer's test forms: a recordset of named values, the scriptable fake backend and a forced connection
// state.
#include "platform/ado/ado_testing.h"

#include <chrono>

#include "platform/clock/clock.h"
#include "platform/msgqueue/msgqueue.h"
#include "platform/wintypes/asciitext.h"

namespace {}  // namespace

// Names are stored lowercased, so get_Collect finds a field whatever case it is asked in; setting
// the same name again in any case replaces the earlier value.
void FakeRecordset::SetField(const std::string& name, VARIANT value) {
  fields_[ZqAscii::ToLower(name)] = std::move(value);
}

// Every later get_Collect returns hr with this description until FailWith is called again; passing
// S_OK brings back normal field lookups.
void FakeRecordset::FailWith(HRESULT hr, const std::string& description) {
  failure_ = hr;
  failureText_ = description;
}

// lastError_ is cleared on each call, so it only ever describes the latest failure; a successful
// read leaves it empty.
HRESULT FakeRecordset::get_Collect(const std::string& fieldName, VARIANT* value) {
  lastError_.reset();
  HRESULT hr = failure_;
  std::string text = failureText_;
  // With no forced failure, both an unknown field name and a null value pointer end as
  // adErrItemNotFound with the provider's usual text.
  if (hr == S_OK) {
    auto found = fields_.find(ZqAscii::ToLower(fieldName));
    if (found != fields_.end() && value) {
      *value = found->second;
      return S_OK;
    }
    hr = adErrItemNotFound;
    text = "Item cannot be found in the collection corresponding to the requested name or ordinal.";
  }
  // If CreateErrorInfo fails, the error code is still returned but no error info is kept.
  std::shared_ptr<IErrorInfo> info;
  if (SUCCEEDED(CreateErrorInfo(&info)) && info) {
    info->SetDescription(text);
    info->SetSource("Provider");
    lastError_ = info;
  }
  return hr;
}

namespace {

bool ContainsText(const std::string& text, const std::string& fragment) {
  return text.find(fragment) != std::string::npos;
}

}  // namespace

// One session with the fake server.
class FakeAdoBackend : public AdoBackend {
 public:
  explicit FakeAdoBackend(std::shared_ptr<FakeAdoServer> server) : server_(std::move(server)) {}

  // connects_ counts every attempt, including those that are held, cancelled, timed out or
  // scripted to fail.
  bool Connect(const AdoConnectRequest&, int64_t deadline, const AdoCancelSignal& cancel, AdoError* error) override {
    FakeAdoServer& s = *server_;
    std::unique_lock<std::mutex> lock(s.mutex_);
    ++s.connects_;
    // held_ and the notify let AwaitHeldConnect see that this connect has started waiting.
    if (s.hold_) {
      ++s.held_;
      s.changed_.notify_all();
      // The cancel signal and the deadline are checked whenever the test
      // changes something; a held connect ends on release or cancel.
      while (s.hold_ && !cancel.IsCancelled() &&
             (deadline == ZqClock::kNoDeadline || ZqClock::MonotonicNanoseconds() < deadline))
        s.changed_.wait_for(lock, std::chrono::milliseconds(5));
      --s.held_;
    }
    // Cancel and the deadline are checked before scripted failures, so a cancelled or late connect
    // leaves failConnects_ unspent.
    if (cancel.IsCancelled()) {
      error->number = adErrOperationCancelled;
      error->description = "Operation has been cancelled by the user.";
      return false;
    }
    if (deadline != ZqClock::kNoDeadline && ZqClock::MonotonicNanoseconds() >= deadline) {
      error->number = E_FAIL;
      error->description = "Login timeout expired";
      error->sqlState = "HYT00";
      return false;
    }
    // Counts down: after FailConnects(2, e), the next two connects that get this far fail with e
    // and the third succeeds.
    if (s.failConnects_ > 0) {
      --s.failConnects_;
      *error = s.connectError_;
      return false;
    }
    connected_ = true;
    // The server generation at connect time; LoseConnections moves the server past it, which makes
    // this session report status 2.
    generation_ = s.generation_;
    return true;
  }

  void Disconnect() override { connected_ = false; }

  bool Execute(const std::string& sql, const std::vector<AdoParamValue>& params, int32_t, const AdoCancelSignal&,
               std::vector<AdoResultSet>* results, AdoError* error) override {
    FakeAdoServer& s = *server_;
    std::lock_guard<std::mutex> lock(s.mutex_);
    // Statements and their parameters are logged before the status check, so ones refused on a
    // dead link still appear in Log and ParamLog, at matching indexes.
    s.log_.push_back(sql);
    s.paramLog_.push_back(params);
    // Both status 0 (not connected) and status 2 (lost) give the same link failure.
    if (ConnectionStatusLocked() != 1) {
      error->number = E_FAIL;
      error->description = "Communication link failure";
      error->sqlState = "08S01";
      return false;
    }
    // Rules are tried in the order they were added, and the first whose fragment occurs anywhere
    // in the SQL decides the outcome.
    for (auto it = s.rules_.begin(); it != s.rules_.end(); ++it) {
      if (!ContainsText(sql, it->fragment))
        continue;
      // Copied before erase, since erasing invalidates the iterator.
      const FakeAdoServer::Rule rule = *it;
      if (!rule.repeat)
        s.rules_.erase(it);
      // Only this session is marked lost, whether the rule answers or fails.
      if (rule.loseConnection)
        lost_ = true;
      if (rule.fails) {
        *error = rule.error;
        return false;
      }
      if (results != nullptr)
        *results = rule.results;
      return true;
    }
    // With no matching rule, the statement succeeds with one result set that reports 0 records
    // affected.
    if (results != nullptr) {
      results->clear();
      results->emplace_back();
      results->back().recordsAffected = 0;
    }
    return true;
  }

  int32_t ConnectionStatus() override {
    std::lock_guard<std::mutex> lock(server_->mutex_);
    return ConnectionStatusLocked();
  }

  bool GetProperty(std::string_view name, VARIANT* value) override {
    std::lock_guard<std::mutex> lock(server_->mutex_);
    const std::string key = ZqAscii::ToLower(name);
    // Names are compared lowercased; an unknown name returns false and leaves value untouched.
    if (key == "dbms name")
      *value = MakeVariantText(server_->dbmsName);
    else if (key == "dbms version")
      *value = MakeVariantText(server_->dbmsVersion);
    else if (key == "data source")
      *value = MakeVariantText(server_->dataSource);
    else if (key == "multiple results") {
      *value = MakeVariantLong(server_->multipleResults ? 1 : 0);
    } else
      return false;
    return true;
  }

  const AdoDialect& Dialect() const override { return *server_->dialect; }

 private:
  // Gives 0 when disconnected, 2 when lost or behind the server generation, and 1 otherwise. The
  // caller must hold the server mutex.
  int32_t ConnectionStatusLocked() const {
    if (!connected_)
      return 0;
    return lost_ || generation_ != server_->generation_ ? 2 : 1;
  }

  std::shared_ptr<FakeAdoServer> server_;
  bool connected_ = false;
  bool lost_ = false;
  uint64_t generation_ = 0;
};

void FakeAdoServer::Answer(std::string fragment, std::vector<AdoResultSet> results, bool repeat) {
  std::lock_guard<std::mutex> lock(mutex_);
  Rule rule;
  rule.fragment = std::move(fragment);
  rule.results = std::move(results);
  rule.repeat = repeat;
  rules_.push_back(std::move(rule));
}

void FakeAdoServer::Fail(std::string fragment, AdoError error, bool loseConnection, bool repeat) {
  std::lock_guard<std::mutex> lock(mutex_);
  Rule rule;
  rule.fragment = std::move(fragment);
  rule.fails = true;
  rule.error = std::move(error);
  rule.loseConnection = loseConnection;
  rule.repeat = repeat;
  rules_.push_back(std::move(rule));
}

// Replaces any earlier count rather than adding to it.
void FakeAdoServer::FailConnects(int count, AdoError error) {
  std::lock_guard<std::mutex> lock(mutex_);
  failConnects_ = count;
  connectError_ = std::move(error);
}

void FakeAdoServer::HoldConnects() {
  std::lock_guard<std::mutex> lock(mutex_);
  hold_ = true;
}

void FakeAdoServer::ReleaseConnects() {
  std::lock_guard<std::mutex> lock(mutex_);
  hold_ = false;
  changed_.notify_all();
}

// Waits with no time limit until some connect is being held.
void FakeAdoServer::AwaitHeldConnect() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return held_ > 0; });
}

// Every session connected before this reports status 2. Sessions that connect afterwards take the
// new generation and report 1.
void FakeAdoServer::LoseConnections() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++generation_;
}

std::vector<std::string> FakeAdoServer::Log() {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

std::vector<std::vector<AdoParamValue>> FakeAdoServer::ParamLog() {
  std::lock_guard<std::mutex> lock(mutex_);
  return paramLog_;
}

// Counts exact matches of the whole statement, not fragments.
int FakeAdoServer::CountOf(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  int count = 0;
  for (const std::string& sql : log_)
    if (sql == text)
      ++count;
  return count;
}

int FakeAdoServer::Connects() {
  std::lock_guard<std::mutex> lock(mutex_);
  return connects_;
}

// The connect count is kept.
void FakeAdoServer::ClearLog() {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.clear();
  paramLog_.clear();
}

ScopedFakeAdoProvider::ScopedFakeAdoProvider(std::string provider)
    : provider_(std::move(provider)), server_(std::make_shared<FakeAdoServer>()) {
  // The factory captures its own shared pointer, so every backend it makes talks to the same
  // server, and that server lives as long as any of those backends.
  std::shared_ptr<FakeAdoServer> server = server_;
  // The factory that was there before is kept so the destructor can put it back.
  previous_ = ReplaceAdoProvider(
      provider_, [server]() -> std::unique_ptr<AdoBackend> { return std::make_unique<FakeAdoBackend>(server); });
}

ScopedFakeAdoProvider::~ScopedFakeAdoProvider() { ReplaceAdoProvider(provider_, std::move(previous_)); }

std::string ScopedFakeAdoProvider::ConnectionString() const {
  return "Provider=" + provider_ + ";Data Source=FakeServer";
}

// Reaches the connection's forced state for the scoped override.
class AdoConnectionTestAccess {
 public:
  // Hands back the connection's forced state by reference, so the scoped override can both save it
  // and overwrite it.
  static int32_t& ForcedState(AdoConnection& connection) { return connection.forcedState_; }
};

// The old value is saved before the new one is set, so nested overrides undo in reverse order.
ScopedForcedConnectionState::ScopedForcedConnectionState(AdoConnection& connection, int32_t state)
    : connection_(connection), previous_(AdoConnectionTestAccess::ForcedState(connection)) {
  AdoConnectionTestAccess::ForcedState(connection) = state;
}

ScopedForcedConnectionState::~ScopedForcedConnectionState() {
  AdoConnectionTestAccess::ForcedState(connection_) = previous_;
}

// done is tested before each wait and after every dispatched message, so the loop returns as soon
// as a handled message makes it true.
void PumpAdoMessagesUntil(const std::function<bool()>& done) {
  MSG msg;
  while (!done()) {
    while (PeekMessage(&msg, PM_REMOVE)) {
      DispatchMessage(&msg);
      if (done())
        return;
    }
    MsgWaitForMultipleObjects(0, nullptr, INFINITE);
  }
}
