// One libpq connection: an asynchronous connect with our own deadline, statements with their time-out, PQcancel, the
// connection's status.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ado/pgvalues.h"
#include "platform/com/hresult.h"
#include "platform/oleaut/oleauto.h"

struct pg_conn;
struct pg_cancel;

namespace ZqPg {

// The provider error numbers a caller tells apart.
inline constexpr HRESULT kErrorsInCommand = MakeHResult(0x80040E14u);  // the server refused the statement
inline constexpr HRESULT kTimeoutExpired = MakeHResult(0x80040E31u);   // our deadline passed
inline constexpr HRESULT kCanceled = MakeHResult(0x80040E4Eu);         // Cancel stopped it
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

// Status values of the provider property "Connection Status".
enum class SessionStatus : int32_t { kClosed = 0, kOpen = 1, kCommunicationFailure = 2 };

// One libpq session. Owned and used by one thread; only Cancel may be
// called from another.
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
  Progress StartConnect(std::string_view connectionString, Error& error);
  // Advances the handshake, waiting on the socket (through the clock
  // service) until it has something to do, the monotonic deadline passes or
  // Cancel is called. Passing the deadline fails with "Login timeout
  // expired", a cancel with kCanceled; both drop the half-made session.
  Progress PollConnect(int64_t deadlineNanoseconds, Error& error);
  // StartConnect and PollConnect until done; timeoutSeconds 0 waits without limit.
  bool Connect(std::string_view connectionString, int32_t timeoutSeconds, Error& error);

  // Runs sql ("?" markers numbered $1...; params in their order) and reads
  // every result. Without parameters the text may hold several statements,
  // each giving one result. timeoutSeconds 0 waits without limit; passing it
  // cancels the statement on the server. A failure leaves the results read
  // before it in results.
  bool Execute(std::string_view sql, const std::vector<VARIANT>& params, int32_t timeoutSeconds,
               std::vector<ResultSet>& results, Error& error);

  // Stops what the session is doing (thread-safe): a connect in progress
  // fails with kCanceled; a running statement is cancelled on the server
  // (PQcancel). False when there was nothing to stop or the request failed.
  bool Cancel();

  // Closed (no session), open, or communication failure (the server or the
  // socket went away; it stays so until Close).
  SessionStatus Status() const;
  void Close();

  // text as one SQL literal in the server's own escaping (PQescapeLiteral),
  // quotes included; Windows-1252 in and out. False without an open session
  // or for text the server could not take (a zero byte).
  bool EscapeLiteral(std::string_view text, std::string& literal, Error& error);

 private:
  void SetCancelHandle(pg_cancel* handle);
  void DropSession();
  bool WaitForSocket(bool forWrite, int64_t deadlineNanoseconds, bool& cancelled);
  void FillError(Error& error, HRESULT number, std::string_view utf8Message, std::string sqlState = "");

  pg_conn* conn_ = nullptr;
  bool connecting_ = false;
  bool broken_ = false;  // the server went away mid-statement
  int connectPoll_ = 0;  // libpq's last answer while connecting
  int wakeFd_ = -1;      // eventfd Cancel writes to, so waits end at once
  std::atomic<bool> cancelRequested_{false};
  mutable std::mutex cancelLock_;  // guards cancel_
  pg_cancel* cancel_ = nullptr;    // PQgetCancel of the open session
};

}  // namespace ZqPg
