// The ADO-shaped connection: settings, synchronous and asynchronous open, statements, events and properties.
#include "platform/ado/connection.h"

#include <mutex>
#include <thread>
#include <utility>

#include "platform/ado/adorecordset.h"
#include "platform/ado/backend/connectionstring.h"
#include "platform/ado/providers.h"
#include "platform/clock/clock.h"
#include "platform/msgqueue/msgqueue.h"
#include "platform/wintypes/asciitext.h"

namespace {

// Names used both as connection string keys and as property names. They are always compared
// through AdoNamesEqual, so case does not matter.
constexpr std::string_view kApplicationName = "Application Name";
constexpr std::string_view kDataSource = "Data Source";
constexpr std::string_view kConnectionStatus = "Connection Status";
constexpr std::string_view kProviderKey = "Provider";

// The message that tells the owner's thread that its connect has ended.
constexpr UINT kConnectDoneMessage = WM_APP + 0x0AD0;

// Event bits for the unwanted-event answers.
enum : uint32_t {
  // Bits kept in each sink's unwanted mask. Once a sink answers adStatusUnwantedEvent for an
  // event, RaiseEvent skips that sink for the event.
  kEventWillExecute = 1u << 4,
  kEventExecuteComplete = 1u << 5,
  kEventWillConnect = 1u << 6,
  kEventConnectComplete = 1u << 7,
  kEventDisconnect = 1u << 8,
};

// Builds an error the connection detects by itself, such as open state or cancellation, as opposed
// to one a backend reports.
AdoError AdoOwnError(int32_t number, std::string description) {
  AdoError error;
  error.number = number;
  error.description = std::move(description);
  error.source = "ADODB.Connection";
  return error;
}

// A negative number is already an HRESULT and is returned as is. A number from 1 to 0xFFFF is an
// ADO error code wrapped by AdoErrorHResult. Zero and anything larger become E_FAIL.
HRESULT HResultOf(const AdoError& error) {
  if (error.number < 0)
    return error.number;
  if (error.number > 0 && error.number < 0x10000)
    return AdoErrorHResult(error.number);
  return E_FAIL;
}

// Which database a connection string names: its provider and Data Source.
std::string DatabaseOf(const std::string& connectionString) {
  // Provider lowercased, a newline, then Data Source as written. For example,
  // "Provider=SQLite;Data Source=a.db" gives "sqlite\na.db", and a missing key adds an empty part.
  // Only the provider ignores case.
  return ZqAscii::ToLower(FindConnectionStringValue(connectionString, kProviderKey).value_or("")) + '\n' +
         FindConnectionStringValue(connectionString, kDataSource).value_or("");
}

// A value for a connection string: bare when that reads back the same,
// otherwise quoted with doubled quotes.
std::string ConnectionStringValue(const std::string& value) {
  // A value is plain when it is nonempty, has no space at either end, does not start with a quote
  // or brace, and has no ";". Examples: "a;b" becomes "\"a;b\"", and an empty value is written
  // bare, since "Key=" reads back as "".
  bool plain = !value.empty() && value.front() != ' ' && value.back() != ' ' && value.front() != '\'' &&
               value.front() != '"' && value.front() != '{';
  for (char c : value)
    if (c == ';')
      plain = false;
  if (plain || value.empty())
    return value;
  std::string quoted = "\"";
  for (char c : value) {
    quoted += c;
    if (c == '"')
      quoted += '"';
  }
  return quoted + "\"";
}

}  // namespace

// One asynchronous connect: the helper thread that runs it and the window
// that brings its end back to the owner's thread.
struct AdoConnection::AsyncConnect : public WindowProcedure, public std::enable_shared_from_this<AsyncConnect> {
  // owner is cleared once the connection stops waiting for this connect. cancel is shared with the
  // helper thread. connected and error are written by the helper and read by the owner only after
  // Retire has joined it.
  AdoConnection* owner = nullptr;
  HWND window = nullptr;
  AdoCancelSignal cancel;
  std::thread worker;
  bool connected = false;
  AdoError error;

  // Ignores other messages and any that arrive after the owner detached. self keeps this object
  // alive while FinishAsyncConnect resets the connection's async_.
  LRESULT HandleMessage(HWND hwnd, UINT message, WPARAM, LPARAM) override {
    if (message != kConnectDoneMessage || owner == nullptr)
      return 0;
    std::shared_ptr<AsyncConnect> self = shared_from_this();
    owner->FinishAsyncConnect(self);
    (void)hwnd;
    return 0;
  }

  // Waits for the helper and drops the window; on the owner's thread.
  void Retire() {
    // The join must come first, so the helper is done with the backend and the result fields
    // before either is used or the window goes.
    if (worker.joinable())
      worker.join();
    if (window != nullptr) {
      HWND w = window;
      window = nullptr;
      // Only the owner's thread can drop the window; from another thread the
      // window stays, and so must the procedure it points to.
      if (!DestroyWindow(w)) {
        // A window that cannot be destroyed is kept in a process-wide list that is never emptied,
        // so its procedure pointer stays valid. With owner cleared, any late message is ignored.
        static std::mutex keptMutex;
        static std::vector<std::shared_ptr<AsyncConnect>> kept;
        std::lock_guard<std::mutex> guard(keptMutex);
        owner = nullptr;
        kept.push_back(shared_from_this());
      }
    }
  }
};

// Clears value first, then answers in this order: Application Name from the string, Connection
// Status from an open backend (else 0), any property an open backend knows, and last Data Source
// from the string. So an open backend answers Data Source itself.
HRESULT AdoProperties::GetValue(const std::string& name, VARIANT* value) const {
  if (value == nullptr)
    return E_POINTER;
  VariantClear(value);
  AdoConnection& c = owner_;
  if (AdoNamesEqual(name, kApplicationName)) {
    *value = MakeVariantText(FindConnectionStringValue(c.connectionString_, kApplicationName).value_or(""));
    return S_OK;
  }
  if (AdoNamesEqual(name, kConnectionStatus)) {
    *value = MakeVariantLong(c.state_ == adStateOpen && c.backend_ ? c.backend_->ConnectionStatus() : 0);
    return S_OK;
  }
  if (c.state_ == adStateOpen && c.backend_ && c.backend_->GetProperty(name, value))
    return S_OK;
  if (AdoNamesEqual(name, kDataSource)) {
    *value = MakeVariantText(FindConnectionStringValue(c.connectionString_, kDataSource).value_or(""));
    return S_OK;
  }
  return adErrItemNotFound;
}

// Only Application Name is writable. Other names that GetValue knows get adErrFeatureNotAvailable,
// and unknown names get a bare adErrItemNotFound.
HRESULT AdoProperties::PutValue(const std::string& name, const VARIANT& value) {
  AdoConnection& c = owner_;
  if (!AdoNamesEqual(name, kApplicationName)) {
    VARIANT ignored;
    if (GetValue(name, &ignored) == adErrItemNotFound)
      return adErrItemNotFound;
    return AdoErrorHResult(adErrFeatureNotAvailable);
  }
  // A BSTR sets the text. Empty and Null write an empty value, which reads back as "".
  if (value.vt != VT_BSTR && value.vt != VT_EMPTY && value.vt != VT_NULL)
    return DISP_E_TYPEMISMATCH;
  const std::string text = value.vt == VT_BSTR ? value.bstrVal : std::string();
  // Rewrite the last attribute of that name in place, as the provider reads
  // the last one; every other byte of the string stays as the caller set it.
  const ConnectionStringParse parse = ParseConnectionString(c.connectionString_);
  // When the string does not parse, found stays null and a new attribute is appended. For example,
  // "Provider=SQLite" becomes "Provider=SQLite;Application Name=x y".
  const ConnectionStringAttribute* found = nullptr;
  if (parse.ok())
    for (const ConnectionStringAttribute& a : parse.attributes)
      if (AdoNamesEqual(a.key, kApplicationName))
        found = &a;
  if (found != nullptr) {
    c.connectionString_.replace(found->valueBegin, found->valueEnd - found->valueBegin, ConnectionStringValue(text));
  } else {
    if (!c.connectionString_.empty() && c.connectionString_.back() != ';')
      c.connectionString_ += ';';
    c.connectionString_ += std::string(kApplicationName) + "=" + ConnectionStringValue(text);
  }
  return S_OK;
}

AdoConnection::AdoConnection() = default;

// The async connect is detached, cancelled and joined before the backend is disconnected, because
// the helper thread uses the backend until it is joined.
AdoConnection::~AdoConnection() {
  if (async_) {
    async_->owner = nullptr;
    async_->cancel.Cancel();
    async_->Retire();
    async_.reset();
  }
  if (backend_)
    backend_->Disconnect();
}

// The string can change only while closed. Open also rejects an open connection, so the string and
// the live backend stay in step.
HRESULT AdoConnection::PutConnectionString(const std::string& text) {
  if (state_ != adStateClosed)
    return Fail(AdoErrorHResult(adErrObjectOpen),
                AdoOwnError(adErrObjectOpen, "Operation is not allowed when the object is open."));
  connectionString_ = text;
  return S_OK;
}

// A negative timeout is rejected. Zero means Open sets no deadline.
HRESULT AdoConnection::PutConnectionTimeout(int32_t seconds) {
  if (seconds < 0)
    return E_INVALIDARG;
  connectionTimeout_ = seconds;
  return S_OK;
}

HRESULT AdoConnection::PutCommandTimeout(int32_t seconds) {
  if (seconds < 0)
    return E_INVALIDARG;
  commandTimeout_ = seconds;
  return S_OK;
}

// Only adUseServer and adUseClient are accepted. Any other value leaves cursorLocation_ unchanged.
HRESULT AdoConnection::PutCursorLocation(int32_t location) {
  if (location != adUseServer && location != adUseClient)
    return E_INVALIDARG;
  cursorLocation_ = location;
  return S_OK;
}

// A nonnegative forcedState_ overrides the real state for callers.
int32_t AdoConnection::GetState() const { return forcedState_ >= 0 ? forcedState_ : state_; }

// The backend is replaced only while closed and when the string's provider differs from the one it
// was made for. Without a backend, as with an unknown provider, the SQL Server dialect answers.
const AdoDialect& AdoConnection::Dialect() {
  const std::string provider = FindConnectionStringValue(connectionString_, kProviderKey).value_or("");
  if (!backend_ || !AdoNamesEqual(provider, backendProvider_)) {
    if (state_ == adStateClosed) {
      backend_ = CreateAdoBackend(provider);
      backendProvider_ = provider;
    }
  }
  return backend_ ? backend_->Dialect() : SqlServerDialect();
}

// The errors collection holds only this latest error, and lastError_ describes the same one.
HRESULT AdoConnection::Fail(HRESULT hr, AdoError error) {
  errors_.Clear();
  lastError_ = MakeAdoErrorInfo(error);
  errors_.Add(std::move(error));
  return hr;
}

void AdoConnection::Succeed() { lastError_.reset(); }

// The unwanted bit is set on the live entry found by cookie, so a sink removed during the call
// stays removed. Sinks still in the copy are called this round even if unadvised meanwhile.
template <typename Call>
void AdoConnection::RaiseEvent(uint32_t eventBit, Call call) {
  // A copy, so a sink may advise or unadvise from inside its call.
  std::vector<Advised> sinks = sinks_;
  for (const Advised& advised : sinks) {
    if (advised.unwanted & eventBit)
      continue;
    EventStatusEnum status = call(*advised.sink);
    if (status == adStatusUnwantedEvent)
      for (Advised& live : sinks_)
        if (live.cookie == advised.cookie)
          live.unwanted |= eventBit;
  }
}

HRESULT AdoConnection::Open(const std::string& connectionString, const std::string& userId, const std::string& password,
                            int32_t options) {
  if (state_ != adStateClosed)
    return Fail(AdoErrorHResult(adErrObjectOpen),
                AdoOwnError(adErrObjectOpen, "Operation is not allowed when the object is open."));
  // An empty argument keeps the string set earlier.
  if (!connectionString.empty())
    connectionString_ = connectionString;

  AdoConnectRequest request;
  request.connectionString = connectionString_;
  request.userId = userId;
  request.password = password;
  request.connectionTimeoutSeconds = connectionTimeout_;
  request.commandTimeoutSeconds = commandTimeout_;
  // Each open starts with no recorded lost transaction.
  lostTransaction_.reset();
  lostTransactionTaken_ = false;
  int32_t connectOptions = options == adOptionUnspecified ? 0 : options;

  EventStatusEnum willStatus = adStatusOK;
  // Sinks may rewrite the string, user, password and options before the connect. Once one sink
  // cancels, later sinks see adStatusCancel as their starting status.
  RaiseEvent(kEventWillConnect, [&](ConnectionEventsVt& sink) {
    EventStatusEnum status = willStatus;
    sink.WillConnect(&request.connectionString, &request.userId, &request.password, &connectOptions, &status, this);
    if (status == adStatusCancel)
      willStatus = adStatusCancel;
    return status;
  });

  AdoError error;
  bool ok = false;
  if (willStatus == adStatusCancel) {
    error = AdoOwnError(adErrOperationCancelled, "Operation has been cancelled by the user.");
  } else {
    const std::string provider = FindConnectionStringValue(request.connectionString, kProviderKey).value_or("");
    connectingDatabase_ = DatabaseOf(request.connectionString);
    // reopen is true only when this connect reaches the same provider and Data Source as the last
    // successful open.
    request.reopen = !openedDatabase_.empty() && connectingDatabase_ == openedDatabase_;
    // The old backend is always disconnected and replaced, even for the same provider.
    if (backend_) {
      backend_->Disconnect();
      backend_.reset();
    }
    backend_ = CreateAdoBackend(provider);
    backendProvider_ = provider;
    if (!backend_) {
      error = AdoOwnError(adErrProviderNotFound, "Provider cannot be found. It may not be properly installed.");
    } else if (connectOptions & adAsyncConnect) {
      return StartAsyncConnect(std::move(request));
    } else {
      // With connectionTimeout_ of 15 the deadline is 15000 ms away. Widening to int64_t before
      // multiplying avoids int32 overflow for large timeouts.
      const int64_t deadline = connectionTimeout_ > 0
                                   ? ZqClock::DeadlineAfterMilliseconds(int64_t{connectionTimeout_} * 1000)
                                   : ZqClock::kNoDeadline;
      // This signal is never raised, so Cancel cannot interrupt a synchronous connect.
      AdoCancelSignal cancel;
      ok = backend_->Connect(request, deadline, cancel, &error);
    }
  }
  return CompleteConnect(ok, std::move(error));
}

HRESULT AdoConnection::StartAsyncConnect(AdoConnectRequest request) {
  auto async = std::make_shared<AsyncConnect>();
  async->owner = this;
  // A failure to create the window ends the connect at once as failed, still raising
  // ConnectComplete.
  async->window = CreateMessageWindow(async.get());
  if (async->window == nullptr)
    return CompleteConnect(false, AdoOwnError(adErrInvalidConnection,
                                              "The connection cannot be used to perform "
                                              "this operation."));
  // The state becomes connecting before the thread starts, so RunStatement refuses statements
  // until the connect ends.
  state_ = adStateConnecting;
  async_ = async;
  const int64_t deadline = connectionTimeout_ > 0
                               ? ZqClock::DeadlineAfterMilliseconds(int64_t{connectionTimeout_} * 1000)
                               : ZqClock::kNoDeadline;
  AdoBackend* backend = backend_.get();
  // The helper owns nothing of the connection but the backend, which the
  // owner leaves alone until the helper has been joined.
  async->worker = std::thread([async, backend, deadline, request = std::move(request)]() mutable {
    AsyncConnect& a = *async;
    a.connected = backend->Connect(request, deadline, a.cancel, &a.error);
    request.password.assign(request.password.size(), '\0');
    PostMessage(a.window, kConnectDoneMessage, 0, 0);
  });
  Succeed();
  return S_OK;
}

// A stale message is ignored: one whose connect was closed or superseded no longer matches async_.
// A connect that succeeded after Cancel is undone and reported as cancelled.
void AdoConnection::FinishAsyncConnect(const std::shared_ptr<AsyncConnect>& async) {
  if (async_ != async)
    return;
  async->Retire();
  async_.reset();
  bool ok = async->connected;
  AdoError error = std::move(async->error);
  if (async->cancel.IsCancelled()) {
    if (ok)
      backend_->Disconnect();
    ok = false;
    error = AdoOwnError(adErrOperationCancelled, "Operation has been cancelled by the user.");
  }
  CompleteConnect(ok, std::move(error));
}

// Success records the database for the next reopen check. Failure closes the connection and
// disconnects the backend. reported points into errors_, which Fail has just left with that one
// error.
HRESULT AdoConnection::CompleteConnect(bool ok, AdoError error) {
  HRESULT hr = S_OK;
  if (ok) {
    state_ = adStateOpen;
    openedDatabase_ = connectingDatabase_;
    Succeed();
  } else {
    state_ = adStateClosed;
    if (backend_)
      backend_->Disconnect();
    hr = Fail(HResultOf(error), error);
  }
  AdoError* reported = ok ? nullptr : errors_.Item(errors_.Count() - 1);
  RaiseEvent(kEventConnectComplete, [&](ConnectionEventsVt& sink) {
    EventStatusEnum status = ok ? adStatusOK : adStatusErrorsOccurred;
    sink.ConnectComplete(reported, &status, this);
    return status;
  });
  return hr;
}

// Closing during an async connect detaches, cancels and joins the helper, then disconnects. No
// Disconnect event is raised in this case, nor when already closed.
HRESULT AdoConnection::Close() {
  if (async_) {
    std::shared_ptr<AsyncConnect> async = std::move(async_);
    async->owner = nullptr;
    async->cancel.Cancel();
    async->Retire();
    if (backend_)
      backend_->Disconnect();
    state_ = adStateClosed;
    return S_OK;
  }
  if (state_ != adStateOpen)
    return S_OK;
  if (backend_) {
    // A loss no statement has met yet (a file gone under the session) is kept past the close.
    TakeLostTransaction(nullptr);
    backend_->Disconnect();
  }
  state_ = adStateClosed;
  RaiseEvent(kEventDisconnect, [&](ConnectionEventsVt& sink) {
    EventStatusEnum status = adStatusOK;
    sink.Disconnect(&status, this);
    return status;
  });
  return S_OK;
}

// Cancel affects only an asynchronous connect in progress. Otherwise it does nothing and still
// returns S_OK.
HRESULT AdoConnection::Cancel() {
  if (async_)
    async_->cancel.Cancel();
  return S_OK;
}

// A loss is recorded at most once per open. With a statement error, the backend is only asked
// whether the transaction was lost, and that error is stored. Otherwise the backend fills in its
// own description.
void AdoConnection::TakeLostTransaction(const AdoError* statementError) {
  AdoError lost;
  if (lostTransactionTaken_ || !backend_ || !backend_->TransactionLost(statementError ? nullptr : &lost))
    return;
  lostTransaction_ = statementError ? *statementError : std::move(lost);
  lostTransactionTaken_ = true;
}

// The loss is reported once, through Fail, and then forgotten.
HRESULT AdoConnection::ReportLostTransaction() {
  if (!lostTransaction_)
    return S_OK;
  AdoError error = std::move(*lostTransaction_);
  lostTransaction_.reset();
  return Fail(HResultOf(error), std::move(error));
}

HRESULT AdoConnection::Execute(const std::string& commandText, VARIANT* recordsAffected, int32_t options,
                               AdoRecordsetPtr* recordset) {
  std::vector<AdoResultSet> results;
  const HRESULT hr = RunStatement(commandText, {}, options, nullptr, nullptr, &results);
  if (FAILED(hr))
    return hr;
  AdoRecordset::AnswerExecute(std::move(results), options, recordsAffected, recordset, *this, nullptr);
  return S_OK;
}

HRESULT AdoConnection::RunStatement(std::string sql, const std::vector<AdoParamValue>& params, int32_t options,
                                    AdoCommand* command, AdoRecordset* recordset, std::vector<AdoResultSet>* results) {
  // A connection still connecting and a closed one are refused with different errors.
  if (state_ == adStateConnecting)
    return Fail(AdoErrorHResult(adErrStillConnecting),
                AdoOwnError(adErrStillConnecting, "Operation cannot be performed while connecting asynchronously."));
  if (state_ != adStateOpen || !backend_)
    return Fail(AdoErrorHResult(adErrObjectClosed),
                AdoOwnError(adErrObjectClosed, "Operation is not allowed when the object is closed."));

  int32_t cursorType = adOpenForwardOnly;
  int32_t lockType = adLockReadOnly;
  EventStatusEnum willStatus = adStatusOK;
  // Sinks may rewrite sql and options. cursorType and lockType are offered to them but not used
  // afterwards.
  RaiseEvent(kEventWillExecute, [&](ConnectionEventsVt& sink) {
    EventStatusEnum status = willStatus;
    sink.WillExecute(&sql, &cursorType, &lockType, &options, &status, command, recordset, this);
    if (status == adStatusCancel)
      willStatus = adStatusCancel;
    return status;
  });

  AdoError error;
  bool ok = false;
  std::vector<AdoResultSet> answered;
  if (willStatus == adStatusCancel) {
    error = AdoOwnError(adErrOperationCancelled, "Operation has been cancelled by the user.");
  } else if (state_ != adStateOpen || !backend_) {
    // A sink closed the connection before the statement could run.
    error = AdoOwnError(adErrObjectClosed, "Operation is not allowed when the object is closed.");
  } else {
    AdoCancelSignal cancel;
    ok = backend_->Execute(sql, params, commandTimeout_, cancel, &answered, &error);
    // A failed statement may reveal that the backend lost its transaction, so its error is
    // recorded as the loss.
    if (!ok)
      TakeLostTransaction(&error);
  }

  HRESULT hr = S_OK;
  if (ok)
    Succeed();
  else
    hr = Fail(HResultOf(error), error);
  AdoError* reported = ok ? nullptr : errors_.Item(errors_.Count() - 1);
  // Sinks get the first result's count, or -1 on failure or when there is no result.
  const int32_t affected = ok && !answered.empty() ? answered.front().recordsAffected : -1;
  RaiseEvent(kEventExecuteComplete, [&](ConnectionEventsVt& sink) {
    EventStatusEnum status = ok ? adStatusOK : adStatusErrorsOccurred;
    sink.ExecuteComplete(affected, reported, &status, command, recordset, this);
    return status;
  });
  // results is filled only on success, and only when the caller asked for it.
  if (ok && results != nullptr)
    *results = std::move(answered);
  return hr;
}

HRESULT AdoConnection::Advise(std::shared_ptr<ConnectionEventsVt> sink, DWORD* cookie) {
  if (!sink || cookie == nullptr)
    return E_POINTER;
  *cookie = nextCookie_++;
  // Skips 0 after the counter wraps, so a wrapped counter never hands out 0.
  if (nextCookie_ == 0)
    nextCookie_ = 1;
  sinks_.push_back(Advised{*cookie, std::move(sink), 0});
  return S_OK;
}

// Removes only the first entry with that cookie. An unknown cookie is reported as
// CONNECT_E_NOCONNECTION.
HRESULT AdoConnection::Unadvise(DWORD cookie) {
  for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
    if (it->cookie == cookie) {
      sinks_.erase(it);
      return S_OK;
    }
  }
  return MakeHResult(0x80040200u);  // CONNECT_E_NOCONNECTION
}
