// One libpq connection: an asynchronous connect with our own deadline, statements with their time-out, PQcancel, the
// connection's status.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ado/backend/adodef.h"
#include "platform/ado/backend/backend.h"
#include "platform/ado/postgresql/pgvalues.h"
#include "platform/com/hresult.h"
#include "platform/oleaut/oleauto.h"

struct pg_conn;
struct pg_cancel;
struct pg_result;
typedef struct pg_result PGresult;

namespace ZqPg {

// The provider error numbers a caller tells apart.
inline constexpr HRESULT kErrorsInCommand = MakeHResult(0x80040E14u);  // the server refused the statement
inline constexpr HRESULT kTimeoutExpired = MakeHResult(0x80040E31u);   // our deadline passed
inline constexpr HRESULT kCanceled = adErrOperationCancelled;          // the caller's cancel stopped it (ADO's number)
inline constexpr HRESULT kConnectFailed = E_FAIL;                      // no session (or it was lost)

// What went wrong, in the form of one provider error record. Texts are
// Windows-1252.
struct Error {
  HRESULT number = S_OK;
  std::string description;
  std::string sqlState;  // the server's SQLSTATE, "HYT00" for our time-outs, empty when unknown
};

// One result of a statement: its columns and rows (already read, as a
// client-side cursor has them) or its count of affected rows.
struct ResultSet {
  bool hasRows = false;                  // the statement returned rows (perhaps none)
  std::vector<std::string> columnNames;  // Windows-1252
  std::vector<Oid> columnTypes;
  std::vector<std::vector<VARIANT>> rows;
  int32_t recordsAffected = -1;  // -1 when the statement reports no count
};

// How a statement on a session lost with a transaction open fails (more may follow).
inline constexpr std::string_view kTransactionLost = "The transaction was lost when the connection to the server broke";

// Status values of the provider property "Connection Status".
enum class SessionStatus : int32_t { kClosed = 0, kOpen = 1, kCommunicationFailure = 2 };

// One libpq session, used by one thread at a time; the cancel signals of its
// calls may be set from any thread.
class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  enum class Progress { kConnecting, kConnected, kFailed };

  // Starts connecting with the keywords of connectionString (TranslateConnectionString);
  // an earlier session is closed first. kFailed with error set when it
  // cannot even start. The handshake then advances in PollConnect.
  // userId and password, when not empty, stand for the string's own (Open's
  // arguments).
  Progress StartConnect(std::string_view connectionString, Error& error, std::string_view userId = {},
                        std::string_view password = {});
  // Advances the handshake, waiting on the socket (through the clock
  // service) until it is done, the monotonic deadline passes or cancel (may
  // be null) is set. Passing the deadline fails with "Login timeout
  // expired", a cancel with kCanceled; both drop the half-made session.
  Progress PollConnect(int64_t deadlineNanoseconds, const AdoCancelSignal* cancel, Error& error);
  // StartConnect and PollConnect until done.
  bool Connect(std::string_view connectionString, int64_t deadlineNanoseconds, const AdoCancelSignal* cancel,
               Error& error, std::string_view userId = {}, std::string_view password = {});
  // The server's version text ("15.4 (Debian ...)"), empty without a session.
  std::string ServerVersion() const;

  // Runs sql with params bound in order and reads every result. Markers are
  // "?" outside literals and comments (numbered $1... here) or already $n.
  // Without parameters the text may hold several statements, each giving
  // one result. timeoutSeconds 0 waits without limit; passing it, or cancel
  // (may be null) being set, cancels the statement on the server
  // (PQcancel). A failure leaves the results read before it in results.
  bool Execute(std::string_view sql, const std::vector<Param>& params, int32_t timeoutSeconds,
               const AdoCancelSignal* cancel, std::vector<ResultSet>& results, Error& error);

  // Closed (no session), open, or communication failure (the server or the
  // socket went away; it stays so until Close).
  SessionStatus Status() const;
  // True when the session went away while a transaction (begun by a statement
  // and not yet ended) was open on it: its work is gone. Every statement
  // then fails saying so, until Close.
  bool TransactionLost() const { return transactionLost_; }
  void Close();

  // text as one SQL literal in the server's own escaping (PQescapeLiteral),
  // quotes included; Windows-1252 in and out. False without an open session
  // or for text the server could not take (a zero byte).
  bool EscapeLiteral(std::string_view text, std::string& literal, Error& error) const;

 private:
  void SetCancelHandle(pg_cancel* handle);
  void DropSession();
  // True when the socket is ready; false when the deadline passed or cancel was set (cancelled tells which).
  bool WaitForSocket(bool forWrite, int64_t deadlineNanoseconds, const AdoCancelSignal* cancel, bool& cancelled);
  static void FillError(Error& error, HRESULT number, std::string_view utf8Message, std::string sqlState = "");
  // Marks the session lost; error (the failure that showed it) then says when a transaction went with it.
  void MarkBroken(Error& error);
  static void OnNotice(void* self, const PGresult* notice);

  pg_conn* conn_ = nullptr;
  bool connecting_ = false;
  bool broken_ = false;           // the server went away mid-statement
  bool inTransaction_ = false;    // a transaction was open after the last statement that ended
  bool transactionLost_ = false;  // broken_ while inTransaction_
  // The server's warning that a COMMIT or ROLLBACK of the running statement found no transaction (its text, UTF-8).
  std::string noTransactionWarning_;
  int connectPoll_ = 0;            // libpq's last answer while connecting
  mutable std::mutex cancelLock_;  // guards cancel_
  pg_cancel* cancel_ = nullptr;    // PQgetCancel of the open session
};

}  // namespace ZqPg
