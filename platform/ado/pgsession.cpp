// One libpq connection: an asynchronous connect with our own deadline, statements with their time-out, PQcancel, the
// connection's status.
#include "platform/ado/pgsession.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/clock/clock.h"
#include "platform/codepage/codepage.h"

namespace ZqPg {
namespace {

// After our deadline has cancelled a statement, the server normally answers
// at once; one that stays silent this long is taken as gone.
constexpr int64_t kCancelAnswerMilliseconds = 5000;

// Lets a unique_ptr own a PGresult, so every result taken from PQgetResult is cleared with PQclear
// on every way out of the read loop, including its continue and break branches.
struct ResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

// Removes every trailing newline and carriage return from the view before the one copy, so a libpq
// message ending "...\n" loses its line end; a text of nothing but line ends becomes empty.
std::string TrimLineEnd(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

// Cancel writes to this eventfd so a poll in WaitForSocket ends at once; if eventfd fails, wakeFd_
// is negative, every use below checks for that, and waits then end only on the socket or the
// deadline.
Session::Session() { wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

// Close runs first, so the libpq connection and its cancel handle are freed before the eventfd is
// closed.
Session::~Session() {
  Close();
  if (wakeFd_ >= 0)
    ::close(wakeFd_);
}

// Every error text passes through here: libpq's UTF-8 message loses its line end and is converted
// to Windows-1252, the form Error's texts use; sqlState defaults to empty, meaning unknown.
void Session::FillError(Error& error, HRESULT number, std::string_view utf8Message, std::string sqlState) {
  error.number = number;
  error.description = Utf8ToWindows1252(TrimLineEnd(utf8Message));
  error.sqlState = std::move(sqlState);
}

// The swap happens under cancelLock_, so a Cancel on another thread never uses a handle while it
// is being freed; passing nullptr just frees the old one.
void Session::SetCancelHandle(pg_cancel* handle) {
  std::lock_guard<std::mutex> lock(cancelLock_);
  if (cancel_)
    PQfreeCancel(cancel_);
  cancel_ = handle;
}

// Frees the connection and its cancel handle but keeps broken_, so a lost session goes on
// reporting a communication failure. The handle is dropped first, under the lock, so Cancel finds
// none while the connection is being finished.
void Session::DropSession() {
  SetCancelHandle(nullptr);
  if (conn_)
    PQfinish(conn_);
  conn_ = nullptr;
  connecting_ = false;
}

// Unlike DropSession, this also clears broken_; a communication failure lasts until Close, which
// StartConnect also calls.
void Session::Close() {
  DropSession();
  broken_ = false;
}

// broken_ wins first; then a missing or still-handshaking connection counts as closed; otherwise
// libpq is asked, so a socket libpq has already seen fail reads as a communication failure even
// without broken_.
SessionStatus Session::Status() const {
  if (broken_)
    return SessionStatus::kCommunicationFailure;
  if (!conn_ || connecting_)
    return SessionStatus::kClosed;
  return PQstatus(conn_) == CONNECTION_OK ? SessionStatus::kOpen : SessionStatus::kCommunicationFailure;
}

// The flag and the eventfd write come first, to wake any wait; then the server-side cancel is sent
// under the lock. During a connect there is no handle yet, so this returns false, yet the connect
// still fails with kCanceled because the flag is set.
bool Session::Cancel() {
  cancelRequested_ = true;
  if (wakeFd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
  }
  std::lock_guard<std::mutex> lock(cancelLock_);
  if (!cancel_)
    return false;
  // PQcancel writes its failure text here; the text is not reported.
  char message[256];
  return PQcancel(cancel_, message, sizeof message) == 1;
}

// cancelled is read after the wait, whatever ended it, and ready is true when either descriptor
// fired, including the eventfd alone; that is why callers check cancelled before trusting ready.
bool Session::WaitForSocket(bool forWrite, int64_t deadlineNanoseconds, bool& cancelled) {
  pollfd fds[2] = {};
  fds[0].fd = PQsocket(conn_);
  fds[0].events = forWrite ? POLLOUT : POLLIN;
  fds[1].fd = wakeFd_;
  fds[1].events = POLLIN;
  const int ready = ZqClock::Poll(fds, wakeFd_ >= 0 ? 2 : 1, deadlineNanoseconds);
  cancelled = cancelRequested_.load();
  return ready > 0;
}

Session::Progress Session::StartConnect(std::string_view connectionString, Error& error) {
  // Close frees any earlier connection and clears broken_. The flag and any leftover eventfd count
  // are then cleared, so a Cancel meant for an earlier operation cannot fail this connect.
  Close();
  cancelRequested_ = false;
  if (wakeFd_ >= 0) {
    uint64_t drained = 0;
    // The eventfd is non-blocking, so this read returns at once, failing when nothing is pending.
    [[maybe_unused]] const ssize_t got = ::read(wakeFd_, &drained, sizeof drained);
  }
  ConnectParams params;
  std::string why;
  // A string that cannot be translated fails before libpq is touched, with the translator's reason
  // as the description.
  if (!TranslateConnectionString(connectionString, params, why)) {
    FillError(error, kConnectFailed, why);
    return Progress::kFailed;
  }
  std::vector<const char*> keywords, values;
  // values is indexed by the keywords' count, so the two lists must be the same length. The
  // pointers borrow from params, which outlives PQconnectStartParams. libpq needs the null entries
  // pushed after the loop to end both arrays.
  for (size_t i = 0; i < params.keywords.size(); ++i) {
    keywords.push_back(params.keywords[i].c_str());
    values.push_back(params.values[i].c_str());
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  // expand_dbname 0: a database name is never read as a connection string.
  conn_ = PQconnectStartParams(keywords.data(), values.data(), 0);
  // A null connection from PQconnectStartParams is libpq's out-of-memory case.
  if (!conn_) {
    FillError(error, E_OUTOFMEMORY, "Out of memory");
    return Progress::kFailed;
  }
  // CONNECTION_BAD already at the start means the parameters were refused before any I/O. The
  // message is copied into error before DropSession frees the connection that owns it.
  if (PQstatus(conn_) == CONNECTION_BAD) {
    FillError(error, kConnectFailed, PQerrorMessage(conn_));
    DropSession();
    return Progress::kFailed;
  }
  connecting_ = true;
  // libpq's asynchronous connect first needs the socket writable, so the first PollConnect waits
  // for write.
  connectPoll_ = PGRES_POLLING_WRITING;
  return Progress::kConnecting;
}

// Each pass waits for the direction libpq last asked for, then calls PQconnectPoll once. READING
// or WRITING loops again with the same deadline, so the deadline bounds the whole handshake, not
// one step.
Session::Progress Session::PollConnect(int64_t deadlineNanoseconds, Error& error) {
  if (!conn_ || !connecting_) {
    FillError(error, kConnectFailed, "No connection is being opened");
    return Progress::kFailed;
  }
  for (;;) {
    bool cancelled = false;
    const bool ready = WaitForSocket(connectPoll_ == PGRES_POLLING_WRITING, deadlineNanoseconds, cancelled);
    // This check comes before the readiness check, so a Cancel that woke the wait, or that came
    // while it timed out, fails as kCanceled rather than as a time-out.
    if (cancelled) {
      DropSession();
      FillError(error, kCanceled, "Operation cancelled");
      return Progress::kFailed;
    }
    // Neither ready nor cancelled means the deadline passed; the half-made session is dropped.
    if (!ready) {
      DropSession();
      FillError(error, kTimeoutExpired, "Login timeout expired", "HYT00");
      return Progress::kFailed;
    }
    const PostgresPollingStatusType polled = PQconnectPoll(conn_);
    connectPoll_ = polled;
    if (polled == PGRES_POLLING_OK) {
      connecting_ = false;
      // The cancel handle is taken only now, so from here on Cancel can stop a running statement
      // on the server.
      SetCancelHandle(PQgetCancel(conn_));
      return Progress::kConnected;
    }
    if (polled == PGRES_POLLING_FAILED) {
      // The message is copied before DropSession frees conn_, which owns it.
      FillError(error, kConnectFailed, PQerrorMessage(conn_));
      DropSession();
      return Progress::kFailed;
    }
  }
}

bool Session::Connect(std::string_view connectionString, int32_t timeoutSeconds, Error& error) {
  if (StartConnect(connectionString, error) == Progress::kFailed)
    return false;
  const int64_t deadline =
      timeoutSeconds > 0 ? ZqClock::DeadlineAfterMilliseconds(int64_t{timeoutSeconds} * 1000) : ZqClock::kNoDeadline;
  return PollConnect(deadline, error) == Progress::kConnected;
}

bool Session::Execute(std::string_view sql, const std::vector<VARIANT>& params, int32_t timeoutSeconds,
                      std::vector<ResultSet>& results, Error& error) {
  // Cleared first, so after a failure results holds only the sets read before the failing
  // statement.
  results.clear();
  if (Status() != SessionStatus::kOpen) {
    // A closed or broken session fails without sending anything; if conn_ is still set, the text
    // says the connection was lost.
    FillError(error, kConnectFailed, conn_ ? "The connection to the server was lost" : "The connection is not open");
    return false;
  }
  // libpq takes the statement as a C string, so a zero byte would cut it short.
  if (sql.find('\0') != std::string_view::npos) {
    FillError(error, E_INVALIDARG, "The statement holds a zero byte");
    return false;
  }
  size_t markers = 0;
  // NumberMarkers rewrites the "?" markers and counts them; the count must match params exactly,
  // so "SELECT ?, ?" with one value fails as "2 parameter markers but 1 values".
  const std::string numbered = Windows1252ToUtf8(NumberMarkers(sql, markers));
  if (markers != params.size()) {
    FillError(error, E_INVALIDARG,
              "The statement has " + std::to_string(markers) + " parameter markers but " +
                  std::to_string(params.size()) + " values were given");
    return false;
  }
  // converted owns the strings that values points into and is sized up front so no push moves
  // them; it must live until PQsendQueryParams returns. A null value goes as a null pointer, and
  // format 1 marks a binary value.
  std::vector<Param> converted(params.size());
  std::vector<Oid> types;
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  for (size_t i = 0; i < params.size(); ++i) {
    const HRESULT hr = VariantToParam(params[i], converted[i]);
    if (FAILED(hr)) {
      FillError(error, hr, "Parameter " + std::to_string(i + 1) + " has a value the server cannot take");
      return false;
    }
    types.push_back(converted[i].type);
    values.push_back(converted[i].isNull ? nullptr : converted[i].value.c_str());
    lengths.push_back(static_cast<int>(converted[i].value.size()));
    formats.push_back(converted[i].binary ? 1 : 0);
  }

  // Reset just before the send, so only a Cancel from here on affects this statement.
  cancelRequested_ = false;
  if (wakeFd_ >= 0) {
    uint64_t drained = 0;
    [[maybe_unused]] const ssize_t got = ::read(wakeFd_, &drained, sizeof drained);
  }
  // Without parameters the simple protocol runs every statement of a batch.
  const int sent = params.empty() ? PQsendQuery(conn_, numbered.c_str())
                                  : PQsendQueryParams(conn_, numbered.c_str(), static_cast<int>(params.size()),
                                                      types.data(), values.data(), lengths.data(), formats.data(), 0);
  if (!sent) {
    FillError(error, kConnectFailed, PQerrorMessage(conn_));
    return false;
  }

  int64_t deadline =
      timeoutSeconds > 0 ? ZqClock::DeadlineAfterMilliseconds(int64_t{timeoutSeconds} * 1000) : ZqClock::kNoDeadline;
  // timedOut: the deadline passed once and our own PQcancel went out. cancelled: Cancel woke the
  // wait. lost: the socket failed, or the cancel got no answer either.
  bool timedOut = false;
  bool cancelled = false;
  bool lost = false;
  // Waits until libpq holds every result. On the first deadline the loop sends PQcancel itself and
  // allows kCancelAnswerMilliseconds more; a second silent deadline gives up, so timeoutSeconds 30
  // gives up after about 35 seconds.
  while (PQisBusy(conn_)) {
    bool wokenByCancel = false;
    // Only a wait that neither became ready nor saw a cancel counts as a time-out; a cancel seen
    // during a timed-out wait takes the cancel path.
    if (!WaitForSocket(false, deadline, wokenByCancel) && !wokenByCancel) {
      if (timedOut) {
        // The server did not answer our cancel either.
        lost = true;
        break;
      }
      timedOut = true;
      {
        std::lock_guard<std::mutex> lock(cancelLock_);
        char message[256];
        if (cancel_)
          PQcancel(cancel_, message, sizeof message);
      }
      deadline = ZqClock::DeadlineAfterMilliseconds(kCancelAnswerMilliseconds);
      continue;
    }
    // The eventfd count is drained and the flag reset, so the next wait blocks again. Cancel has
    // already sent the server-side cancel, and the loop keeps reading until the server answers it.
    if (wokenByCancel) {
      cancelled = true;
      uint64_t drained = 0;
      [[maybe_unused]] const ssize_t got = ::read(wakeFd_, &drained, sizeof drained);
      cancelRequested_ = false;
    }
    if (!PQconsumeInput(conn_)) {
      lost = true;
      break;
    }
  }
  // The message is copied before DropSession. A time-out reports kTimeoutExpired with HYT00; any
  // other loss reports kConnectFailed with libpq's text, or a fallback when that is empty.
  if (lost) {
    const std::string message = PQerrorMessage(conn_);
    // A server that stopped answering is dropped; the session reports the
    // failure until Close.
    DropSession();
    broken_ = true;
    FillError(
        error, timedOut ? kTimeoutExpired : kConnectFailed,
        timedOut ? "Query timeout expired" : (message.empty() ? "The connection to the server was lost" : message),
        timedOut ? "HYT00" : "08006");
    return false;
  }

  bool ok = true;
  // Results are read until PQgetResult returns null, even after a failure, since libpq takes no
  // new command before that. Only the first error is recorded, and successful sets after it are
  // dropped.
  for (;;) {
    const ResultPtr result(PQgetResult(conn_));
    if (!result)
      break;
    const ExecStatusType status = PQresultStatus(result.get());
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
      if (!ok)
        continue;
      ResultSet set;
      const char* tuples = PQcmdTuples(result.get());
      // PQcmdTuples is empty for commands without a count, leaving recordsAffected at -1; an
      // UPDATE of three rows gives "3".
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
        // A value TextToVariant cannot convert ends the row loop; that row is still pushed, but
        // the set is not kept because ok is false.
        for (int r = 0; r < rows && ok; ++r) {
          std::vector<VARIANT> row(static_cast<size_t>(columns));
          for (int c = 0; c < columns; ++c) {
            if (PQgetisnull(result.get(), r, c)) {
              row[static_cast<size_t>(c)].vt = VT_NULL;
              continue;
            }
            // The length comes from PQgetlength, so the value is taken by its byte count, not up
            // to a zero byte.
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
    // Only the first failing result sets error. SQLSTATE 57014 after our own deadline becomes
    // kTimeoutExpired with HYT00, and after a Cancel becomes kCanceled. A failure with the
    // connection no longer OK is kConnectFailed, its state defaulting to 08006. Anything else is
    // kErrorsInCommand.
    if (ok) {
      const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
      const std::string sqlState = state ? state : "";
      if (timedOut && sqlState == "57014")
        FillError(error, kTimeoutExpired, "Query timeout expired", "HYT00");
      else if (cancelled && sqlState == "57014")
        FillError(error, kCanceled, "Operation cancelled", sqlState);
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
    // A gone connection, or a first error whose state starts with "57P" or "08" (say "08006"),
    // turns the error into kConnectFailed and sets broken_, so Status reports a communication
    // failure until Close.
    error.number = kConnectFailed;
    broken_ = true;
  }
  return ok;
}

bool Session::EscapeLiteral(std::string_view text, std::string& literal, Error& error) {
  if (Status() != SessionStatus::kOpen) {
    FillError(error, kConnectFailed, "The connection is not open");
    return false;
  }
  if (text.find('\0') != std::string_view::npos) {
    FillError(error, E_INVALIDARG, "The text holds a zero byte");
    return false;
  }
  // PQescapeLiteral works on the open connection, so the text goes to UTF-8 for it and the quoted
  // result comes back as Windows-1252; libpq's buffer is freed with PQfreemem after the copy.
  const std::string utf8 = Windows1252ToUtf8(text);
  char* escaped = PQescapeLiteral(conn_, utf8.data(), utf8.size());
  if (!escaped) {
    // libpq's own message says why escaping failed.
    FillError(error, E_INVALIDARG, PQerrorMessage(conn_));
    return false;
  }
  literal = Utf8ToWindows1252(escaped);
  PQfreemem(escaped);
  return true;
}

}  // namespace ZqPg
