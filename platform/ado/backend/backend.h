// The database backend interface behind the ADO-shaped layer: sessions, statements, provider properties and the SQL
// dialect.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ado/backend/adoerrors.h"
#include "platform/oleaut/oleauto.h"

// The dialect a backend's SQL is written in.
enum class AdoDialectKind { SqlServer, SQLite, PostgreSQL };

// The statements that are SQL Server's own, in each backend's own SQL, and
// how statements are written for it. An empty text means the backend has no
// such statement and the caller skips the step.
class AdoDialect {
 public:
  virtual ~AdoDialect() = default;
  virtual AdoDialectKind Kind() const = 0;
  // Run once after each connect so a failing statement rolls its transaction back: "SET XACT_ABORT ON" or empty.
  virtual std::string XactAbortStatement() const = 0;
  // One row, ServerUTCDate (date) and ServerUTCOffset (minutes); empty: the caller takes the local clock.
  virtual std::string ServerTimeQuery() const = 0;
  // Turns on and enters snapshot isolation after a reopen; empty when the backend has none to restore.
  virtual std::string SnapshotIsolationScript() const = 0;
  // The positional marker of parameter index (1-based) in a statement: "?" or "$1", "$2", ...
  virtual std::string ParameterMarker(int32_t index) const = 0;
  // The null-safe equality operator: "=" (SQL Server, whose texts are the system's own), "IS", "IS NOT DISTINCT FROM".
  virtual std::string NullSafeEquals() const = 0;
  // The SQL literal of value written into a statement (inline mode) with the backend's own escaping: S_OK, or
  // E_NOTIMPL for the SQL Server dialect (the layer's own quoting serves it), or a failure for a value it cannot write.
  virtual HRESULT QuoteLiteral(const VARIANT& value, std::string* literal) const = 0;
};

// What a backend needs to open a session.
struct AdoConnectRequest {
  std::string connectionString;  // exactly as set, password included; never logged
  std::string userId;            // Open's arguments (empty when not given)
  std::string password;
  int32_t connectionTimeoutSeconds = 15;  // 0: no limit
  int32_t commandTimeoutSeconds = 30;     // 0: no limit
  // The connection was open on this same database before (same provider and Data Source): a backend that makes a
  // missing database on first open makes none now, since the one it had is gone.
  bool reopen = false;
};

// A typed statement parameter, bound in order.
struct AdoParamValue {
  int32_t type = 0;  // ADO DataTypeEnum
  int32_t size = 0;  // -1: no limit
  VARIANT value;     // VT_NULL or VT_ERROR (missing) bind NULL
  uint8_t precision = 0;
  uint8_t numericScale = 0;
};

// One column of a result.
struct AdoColumn {
  std::string name;  // Windows-1252
  int32_t type = 0;  // ADO DataTypeEnum of the values
};

// One result of a statement batch: rows with columns, or only a count.
struct AdoResultSet {
  std::vector<AdoColumn> columns;          // empty: the statement returned no rows
  std::vector<std::vector<VARIANT>> rows;  // each as long as columns
  int32_t recordsAffected = -1;            // -1: no count
};

// The cancel request of one connect or statement: set from any thread, seen by the running call.
// The descriptor to wait on is made only when a wait first asks for it, so a
// statement that never waits makes no kernel object.
class AdoCancelSignal {
 public:
  AdoCancelSignal();
  ~AdoCancelSignal();
  AdoCancelSignal(const AdoCancelSignal&) = delete;
  AdoCancelSignal& operator=(const AdoCancelSignal&) = delete;
  void Cancel();
  bool IsCancelled() const { return cancelled_.load(); }
  // A descriptor that polls readable once Cancel has been called (to wait on beside a socket); -1 when none
  // could be made.
  int WaitDescriptor() const;

 private:
  std::atomic<bool> cancelled_{false};
  mutable std::mutex mutex_;  // guards making fd_ against a Cancel on another thread
  mutable std::atomic<int> fd_{-1};
  mutable bool fdTried_ = false;
};

// One session with a database. A backend object is used by one thread at a
// time (Connect may run on the connection's helper thread); only the cancel
// signals cross threads.
class AdoBackend {
 public:
  virtual ~AdoBackend() = default;
  // Opens the session, waiting at most until deadline (monotonic nanoseconds of the clock service, kNoDeadline for
  // none); a cancel ends the wait with adErrOperationCancelled. False with error filled on failure.
  virtual bool Connect(const AdoConnectRequest& request, int64_t deadlineNanoseconds, const AdoCancelSignal& cancel,
                       AdoError* error) = 0;
  // Ends the session; safe when not connected and when called twice.
  virtual void Disconnect() = 0;
  // Runs sql (markers as the dialect writes them; it may hold several statements) with params bound in order and
  // answers its results in order (none for a statement that returns nothing). False with error filled on failure.
  virtual bool Execute(const std::string& sql, const std::vector<AdoParamValue>& params, int32_t timeoutSeconds,
                       const AdoCancelSignal& cancel, std::vector<AdoResultSet>* results, AdoError* error) = 0;
  // "Connection Status": 0 not connected, 1 usable, 2 the session was lost (communication failure).
  virtual int32_t ConnectionStatus() = 0;
  // True once the session was lost while a transaction was open on it, so the work of that transaction is gone; false
  // again after Disconnect. error (may be null) receives the error that says so.
  virtual bool TransactionLost(AdoError* error) const {
    (void)error;
    return false;
  }
  // A provider property ("DBMS Name", "DBMS Version", "Multiple Results", "Data Source", ...); false when the
  // backend has none of that name (names compare without regard to case).
  virtual bool GetProperty(std::string_view name, VARIANT* value) = 0;
  virtual const AdoDialect& Dialect() const = 0;
};

using AdoBackendFactory = std::function<std::unique_ptr<AdoBackend>()>;

// The provider name of the embedded SQLite backend.
inline constexpr std::string_view kSQLiteProvider = "SQLite";

// The SQL Server dialect (the system's own T-SQL texts), for backends that speak it.
const AdoDialect& SqlServerDialect();
