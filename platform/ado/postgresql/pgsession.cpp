// One libpq connection: an asynchronous connect with our own deadline, statements with their time-out, PQcancel, the
// connection's status.
#include "platform/ado/postgresql/pgsession.h"

#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>

#include "platform/clock/clock.h"
#include "platform/codepage/codepage.h"

namespace ZqPg {
namespace {

// After our deadline has cancelled a statement, the server normally answers
// at once; one that stays silent this long is taken as gone.
constexpr int64_t kCancelAnswerMilliseconds = 5000;

// The server's SQLSTATE of "there is no transaction in progress", a warning only for a COMMIT or ROLLBACK.
constexpr std::string_view kNoActiveTransaction = "25P01";

// Frees each result with PQclear when a ResultPtr leaves scope, so results that Execute's loop
// skips with continue or leaves on break are released too.
struct ResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

// Strips every trailing line feed and carriage return, so a message such as "timeout\r\n" becomes
// "timeout" before it reaches an Error.
std::string TrimLineEnd(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

Session::Session() = default;

// Releases the cancel handle and the libpq connection through Close.
Session::~Session() { Close(); }

// The message is trimmed of its line end and converted from UTF-8 to Windows-1252. Number,
// description and sqlState are all overwritten, so a later call replaces an earlier error.
void Session::FillError(Error& error, HRESULT number, std::string_view utf8Message, std::string sqlState) {
  error.number = number;
  error.description = Utf8ToWindows1252(TrimLineEnd(utf8Message));
  error.sqlState = std::move(sqlState);
}

// Runs under cancelLock_, the same lock askServerToCancel holds while it calls PQcancel. A handle
// is therefore never freed while another thread is using it. Passing nullptr only frees the
// current handle.
void Session::SetCancelHandle(pg_cancel* handle) {
  std::lock_guard<std::mutex> lock(cancelLock_);
  if (cancel_)
    PQfreeCancel(cancel_);
  cancel_ = handle;
}

// Frees the cancel handle before PQfinish. It leaves broken_, inTransaction_ and transactionLost_
// as they are, so Status and Execute keep reporting the failure until Close resets them.
void Session::DropSession() {
  SetCancelHandle(nullptr);
  if (conn_)
    PQfinish(conn_);
  conn_ = nullptr;
  connecting_ = false;
}

// A full reset. StartConnect calls it first, so a new connection never inherits a previous
// session's broken or lost-transaction state.
void Session::Close() {
  DropSession();
  broken_ = false;
  inTransaction_ = false;
  transactionLost_ = false;
}

// Always sets the number to kConnectFailed. The description is prefixed with kTransactionLost only
// when the server reported a transaction open before this statement. From then on Execute refuses
// every statement with that message and SQLSTATE 08006.
void Session::MarkBroken(Error& error) {
  broken_ = true;
  error.number = kConnectFailed;
  if (!inTransaction_)
    return;
  // The server rolls back what the session had not committed; a statement
  // after this must not run on a new session as if that work had been done.
  transactionLost_ = true;
  error.description = Utf8ToWindows1252(std::string(kTransactionLost) + ": its work is not in the database (") +
                      error.description + ")";
}

// A static libpq callback; self is the Session that StartConnect registered. Only the first 25P01
// WARNING seen since Execute cleared noTransactionWarning_ is kept. If that warning has no primary
// text, a fixed message stands in.
void Session::OnNotice(void* self, const PGresult* notice) {
  // Other notices ("already exists, skipping") are no errors; libpq would
  // print them on standard error.
  auto* session = static_cast<Session*>(self);
  const char* state = PQresultErrorField(notice, PG_DIAG_SQLSTATE);
  const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (state && kNoActiveTransaction == state && severity && std::string_view(severity) == "WARNING" &&
      session->noTransactionWarning_.empty()) {
    const char* text = PQresultErrorField(notice, PG_DIAG_MESSAGE_PRIMARY);
    session->noTransactionWarning_ = text && *text ? text : "there is no transaction in progress";
  }
}

// Empty while closed or still connecting, because the server reports its parameters only once the
// handshake is done.
std::string Session::ServerVersion() const {
  const char* version = conn_ && !connecting_ ? PQparameterStatus(conn_, "server_version") : nullptr;
  return version ? Utf8ToWindows1252(version) : std::string();
}

// broken_ is checked first: a dropped session has no conn_, but it must read as a communication
// failure, not as closed.
SessionStatus Session::Status() const {
  if (broken_)
    return SessionStatus::kCommunicationFailure;
  if (!conn_ || connecting_)
    return SessionStatus::kClosed;
  return PQstatus(conn_) == CONNECTION_OK ? SessionStatus::kOpen : SessionStatus::kCommunicationFailure;
}

// Answers true only when the socket is ready in the asked direction and no cancel is set. It
// answers false on the deadline, a poll failure or a cancel, and cancelled tells the caller which.
// The cancel is checked before polling and again after, and the signal's descriptor is polled as
// well so a cancel wakes the wait early.
bool Session::WaitForSocket(bool forWrite, int64_t deadlineNanoseconds, const AdoCancelSignal* cancel,
                            bool& cancelled) {
  cancelled = cancel && cancel->IsCancelled();
  if (cancelled)
    return false;
  pollfd fds[2] = {};
  fds[0].fd = PQsocket(conn_);
  fds[0].events = forWrite ? POLLOUT : POLLIN;
  const bool watchCancel = cancel && cancel->WaitDescriptor() >= 0;
  if (watchCancel) {
    fds[1].fd = cancel->WaitDescriptor();
    fds[1].events = POLLIN;
  }
  const int ready = ZqClock::Poll(fds, watchCancel ? 2 : 1, deadlineNanoseconds);
  cancelled = cancel && cancel->IsCancelled();
  return ready > 0 && !cancelled;
}

// Only begins a non-blocking connect. On kConnecting the caller must drive PollConnect until it
// answers kConnected or kFailed. userId and password, when not empty, replace the connection
// string's own values.
Session::Progress Session::StartConnect(std::string_view connectionString, Error& error, std::string_view userId,
                                        std::string_view password) {
  Close();
  ConnectParams params;
  std::string why;
  if (!TranslateConnectionString(connectionString, params, why)) {
    FillError(error, kConnectFailed, why);
    return Progress::kFailed;
  }
  // Puts the value first and erases any later entry with the same keyword. For example, {host,
  // user=al} with userId "bob" becomes {user=bob, host, user=al} and then {user=bob, host}. An
  // empty value keeps the string's own.
  const auto override = [&params](const char* keyword, std::string_view value) {
    if (value.empty())
      return;
    params.keywords.insert(params.keywords.begin(), keyword);
    params.values.insert(params.values.begin(), std::string(value));
    // libpq takes the last value given for a keyword; drop the string's own.
    for (size_t i = 1; i < params.keywords.size(); ++i) {
      if (params.keywords[i] == keyword) {
        params.keywords.erase(params.keywords.begin() + static_cast<std::ptrdiff_t>(i));
        params.values.erase(params.values.begin() + static_cast<std::ptrdiff_t>(i));
        --i;
      }
    }
  };
  override("user", userId);
  override("password", password);
  // These pointers point into params' strings, so params must outlive the PQconnectStartParams
  // call. Both arrays end with a null entry.
  std::vector<const char*> keywords, values;
  for (size_t i = 0; i < params.keywords.size(); ++i) {
    keywords.push_back(params.keywords[i].c_str());
    values.push_back(params.values[i].c_str());
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  // expand_dbname 0: a database name is never read as a connection string.
  conn_ = PQconnectStartParams(keywords.data(), values.data(), 0);
  if (!conn_) {
    FillError(error, E_OUTOFMEMORY, "Out of memory");
    return Progress::kFailed;
  }
  // libpq can reject the parameters at once; the half-made connection is then freed rather than
  // polled.
  if (PQstatus(conn_) == CONNECTION_BAD) {
    FillError(error, kConnectFailed, PQerrorMessage(conn_));
    DropSession();
    return Progress::kFailed;
  }
  // Registered before the handshake finishes, so the receiver is in place for every statement this
  // session later runs.
  PQsetNoticeReceiver(conn_, &Session::OnNotice, this);
  connecting_ = true;
  // The first wait is for the socket to become writable; after that each wait follows what
  // PQconnectPoll last asked for.
  connectPoll_ = PGRES_POLLING_WRITING;
  return Progress::kConnecting;
}

// One deadline covers the whole handshake, however many read and write turns it takes. A cancel, a
// deadline or a failure drops the session, so a retry must start again with StartConnect.
Session::Progress Session::PollConnect(int64_t deadlineNanoseconds, const AdoCancelSignal* cancel, Error& error) {
  if (!conn_ || !connecting_) {
    FillError(error, kConnectFailed, "No connection is being opened");
    return Progress::kFailed;
  }
  for (;;) {
    bool cancelled = false;
    const bool ready = WaitForSocket(connectPoll_ == PGRES_POLLING_WRITING, deadlineNanoseconds, cancel, cancelled);
    if (cancelled) {
      DropSession();
      FillError(error, kCanceled, "Operation has been cancelled by the user.");
      return Progress::kFailed;
    }
    if (!ready) {
      DropSession();
      FillError(error, kTimeoutExpired, "Login timeout expired", "HYT00");
      return Progress::kFailed;
    }
    const PostgresPollingStatusType polled = PQconnectPoll(conn_);
    connectPoll_ = polled;
    if (polled == PGRES_POLLING_OK) {
      connecting_ = false;
      SetCancelHandle(PQgetCancel(conn_));
      return Progress::kConnected;
    }
    if (polled == PGRES_POLLING_FAILED) {
      FillError(error, kConnectFailed, PQerrorMessage(conn_));
      DropSession();
      return Progress::kFailed;
    }
  }
}

// StartConnect and PollConnect in one blocking call; the deadline and cancel apply only to the
// polling part.
bool Session::Connect(std::string_view connectionString, int64_t deadlineNanoseconds, const AdoCancelSignal* cancel,
                      Error& error, std::string_view userId, std::string_view password) {
  if (StartConnect(connectionString, error, userId, password) == Progress::kFailed)
    return false;
  return PollConnect(deadlineNanoseconds, cancel, error) == Progress::kConnected;
}

bool Session::Execute(std::string_view sql, const std::vector<Param>& params, int32_t timeoutSeconds,
                      const AdoCancelSignal* cancel, std::vector<ResultSet>& results, Error& error) {
  // Cleared first, so a failure leaves the caller no results from an earlier call.
  results.clear();
  if (Status() != SessionStatus::kOpen) {
    FillError(error, kConnectFailed,
              transactionLost_ ? std::string(kTransactionLost)
                               : (conn_ ? "The connection to the server was lost" : "The connection is not open"),
              transactionLost_ ? "08006" : "");
    return false;
  }
  if (sql.find('\0') != std::string_view::npos) {
    FillError(error, E_INVALIDARG, "The statement holds a zero byte");
    return false;
  }
  size_t markers = 0;
  // If NumberMarkers reports no markers, the statement goes out unchanged. Otherwise its marker
  // count must equal the number of values, and a mismatch fails before anything is sent.
  std::string numbered = NumberMarkers(sql, markers);
  // Markers the caller numbered already ($n) are left as they are.
  if (markers == 0) {
    numbered.assign(sql);
  } else if (markers != params.size()) {
    FillError(error, E_INVALIDARG,
              "The statement has " + std::to_string(markers) + " parameter markers but " +
                  std::to_string(params.size()) + " values were given");
    return false;
  }
  numbered = Windows1252ToUtf8(numbered);
  std::vector<Oid> types;
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  for (const Param& param : params) {
    // libpq takes a value's length as an int.
    if (param.value.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
      FillError(error, E_INVALIDARG, "A parameter value is too long for the server");
      return false;
    }
    types.push_back(param.type);
    // A null pointer is how libpq sends SQL NULL; the recorded length is then unused.
    values.push_back(param.isNull ? nullptr : param.value.c_str());
    lengths.push_back(static_cast<int>(param.value.size()));
    formats.push_back(param.binary ? 1 : 0);
  }
  // Read before sending, so a failure during this statement can tell MarkBroken whether
  // uncommitted work existed.
  const PGTransactionStatusType before = PQtransactionStatus(conn_);
  inTransaction_ = before == PQTRANS_INTRANS || before == PQTRANS_INERROR;
  noTransactionWarning_.clear();
  // Without parameters the simple protocol runs every statement of a batch.
  const int sent = params.empty() ? PQsendQuery(conn_, numbered.c_str())
                                  : PQsendQueryParams(conn_, numbered.c_str(), static_cast<int>(params.size()),
                                                      types.data(), values.data(), lengths.data(), formats.data(), 0);
  if (!sent) {
    FillError(error, kConnectFailed, PQerrorMessage(conn_));
    if (PQstatus(conn_) != CONNECTION_OK)
      MarkBroken(error);
    return false;
  }

  // A timeout of zero or less means no deadline; 30 seconds, for example, becomes a deadline 30000
  // ms from now.
  int64_t deadline =
      timeoutSeconds > 0 ? ZqClock::DeadlineAfterMilliseconds(int64_t{timeoutSeconds} * 1000) : ZqClock::kNoDeadline;
  bool timedOut = false;
  bool cancelled = false;
  bool lost = false;
  const auto askServerToCancel = [this] {
    std::lock_guard<std::mutex> lock(cancelLock_);
    char message[256];
    if (cancel_)
      PQcancel(cancel_, message, sizeof message);
  };
  // The first deadline or cancel sends PQcancel and allows the server 5000 ms to answer. A second
  // silent expiry counts the server as lost. With a 30-second timeout, a server still silent at 35
  // seconds is dropped.
  while (PQisBusy(conn_)) {
    bool cancelSet = false;
    // Once the server has been asked to cancel, only its answer is awaited.
    const bool ready = WaitForSocket(false, deadline, cancelled || timedOut ? nullptr : cancel, cancelSet);
    if (cancelSet) {
      cancelled = true;
      askServerToCancel();
      deadline = ZqClock::DeadlineAfterMilliseconds(kCancelAnswerMilliseconds);
      continue;
    }
    if (!ready) {
      if (timedOut || cancelled) {
        // The server did not answer our cancel either.
        lost = true;
        break;
      }
      timedOut = true;
      askServerToCancel();
      deadline = ZqClock::DeadlineAfterMilliseconds(kCancelAnswerMilliseconds);
      continue;
    }
    // False here means reading from the socket failed, and the connection is treated as gone.
    if (!PQconsumeInput(conn_)) {
      lost = true;
      break;
    }
  }
  if (lost) {
    const std::string message = PQerrorMessage(conn_);
    // A server that stopped answering is dropped; the session reports the
    // failure until Close.
    DropSession();
    const bool silent = timedOut || cancelled;
    FillError(
        error, kConnectFailed,
        silent ? "The server did not answer" : (message.empty() ? "The connection to the server was lost" : message),
        "08006");
    MarkBroken(error);
    // MarkBroken set kConnectFailed; a timeout that went unanswered is still reported as a
    // timeout.
    if (timedOut)
      error.number = kTimeoutExpired;
    return false;
  }

  // Every result is drained until PQgetResult answers null, so the connection is free for the next
  // statement. After the first failure, later results are still read but dropped, and only that
  // first error is kept.
  bool ok = true;
  bool endsTransaction = false;  // a COMMIT or ROLLBACK ran
  for (;;) {
    const ResultPtr result(PQgetResult(conn_));
    if (!result)
      break;
    const ExecStatusType status = PQresultStatus(result.get());
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
      if (!ok)
        continue;
      const std::string_view tag = PQcmdStatus(result.get());
      if (tag == "COMMIT" || tag == "ROLLBACK")
        endsTransaction = true;
      ResultSet set;
      const char* tuples = PQcmdTuples(result.get());
      // An empty count leaves recordsAffected at its default.
      if (tuples && *tuples)
        set.recordsAffected = static_cast<int32_t>(std::strtol(tuples, nullptr, 10));
      if (status == PGRES_TUPLES_OK) {
        set.hasRows = true;
        const int columns = PQnfields(result.get());
        for (int c = 0; c < columns; ++c) {
          set.columnNames.push_back(Utf8ToWindows1252(PQfname(result.get(), c)));
          set.columnTypes.push_back(PQftype(result.get(), c));
        }
        const int rows = PQntuples(result.get());
        set.rows.reserve(static_cast<size_t>(rows));
        // A conversion failure stops the rows. The partly filled row is still appended, but the
        // whole set is discarded because ok is then false.
        for (int r = 0; r < rows && ok; ++r) {
          std::vector<VARIANT> row(static_cast<size_t>(columns));
          for (int c = 0; c < columns; ++c) {
            if (PQgetisnull(result.get(), r, c)) {
              row[static_cast<size_t>(c)].vt = VT_NULL;
              continue;
            }
            const std::string_view text(PQgetvalue(result.get(), r, c),
                                        static_cast<size_t>(PQgetlength(result.get(), r, c)));
            const HRESULT hr =
                TextToVariant(set.columnTypes[static_cast<size_t>(c)], text, row[static_cast<size_t>(c)]);
            if (FAILED(hr)) {
              FillError(error, hr,
                        "Column \"" + std::string(PQfname(result.get(), c)) + "\" holds a value out of range");
              ok = false;
              break;
            }
          }
          set.rows.push_back(std::move(row));
        }
      }
      if (ok)
        results.push_back(std::move(set));
      continue;
    }
    if (ok) {
      const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
      const std::string sqlState = state ? state : "";
      // 57014 is the server's answer to PQcancel. It becomes a timeout or a user cancel depending
      // on which one this loop sent.
      if (timedOut && sqlState == "57014")
        FillError(error, kTimeoutExpired, "Query timeout expired", "HYT00");
      else if (cancelled && sqlState == "57014")
        FillError(error, kCanceled, "Operation has been cancelled by the user.", sqlState);
      else if (PQstatus(conn_) != CONNECTION_OK)
        FillError(error, kConnectFailed, PQresultErrorMessage(result.get()), sqlState.empty() ? "08006" : sqlState);
      else
        FillError(error, kErrorsInCommand, PQresultErrorMessage(result.get()), sqlState);
    }
    ok = false;
  }
  // The server's goodbye (an administrator's shutdown, a crash) arrives as an
  // error before the socket closes; either way the session is gone.
  if (!ok &&
      (PQstatus(conn_) != CONNECTION_OK || error.sqlState.rfind("57P", 0) == 0 || error.sqlState.rfind("08", 0) == 0)) {
    MarkBroken(error);
    return false;
  }
  // Refreshed only when the session survived, so the next statement's failure knows whether a
  // transaction is open.
  const PGTransactionStatusType after = PQtransactionStatus(conn_);
  inTransaction_ = after == PQTRANS_INTRANS || after == PQTRANS_INERROR;
  // The server only warns of a COMMIT or ROLLBACK with no transaction open,
  // where the caller must learn that there was nothing to end (its work may
  // have been lost, or never been in a transaction).
  if (ok && endsTransaction && !noTransactionWarning_.empty()) {
    FillError(error, kErrorsInCommand, "There is no transaction to end: " + noTransactionWarning_,
              std::string(kNoActiveTransaction));
    ok = false;
  }
  return ok;
}

// The text is quoted by libpq as UTF-8 and converted back to Windows-1252. libpq's buffer is
// released with PQfreemem once it has been copied into literal.
bool Session::EscapeLiteral(std::string_view text, std::string& literal, Error& error) const {
  if (Status() != SessionStatus::kOpen) {
    FillError(error, kConnectFailed, "The connection is not open");
    return false;
  }
  if (text.find('\0') != std::string_view::npos) {
    FillError(error, E_INVALIDARG, "The text holds a zero byte");
    return false;
  }
  const std::string utf8 = Windows1252ToUtf8(text);
  char* escaped = PQescapeLiteral(conn_, utf8.data(), utf8.size());
  if (!escaped) {
    FillError(error, E_INVALIDARG, PQerrorMessage(conn_));
    return false;
  }
  literal = Utf8ToWindows1252(escaped);
  PQfreemem(escaped);
  return true;
}

}  // namespace ZqPg
