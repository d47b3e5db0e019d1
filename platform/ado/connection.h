// The ADO-shaped connection: settings, open (also asynchronous), close, cancel, statements, errors, properties and
// events.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ado/backend/adodef.h"
#include "platform/ado/backend/adoerrors.h"
#include "platform/ado/backend/backend.h"
#include "platform/ado/connectionevents.h"
#include "platform/com/errorinfo.h"
#include "platform/oleaut/oleauto.h"
#include "platform/wintypes/wintypes.h"

class AdoConnection;
class AdoRecordset;
class AdoCommand;
using AdoConnectionPtr = std::shared_ptr<AdoConnection>;
using AdoRecordsetPtr = std::shared_ptr<AdoRecordset>;
using AdoCommandPtr = std::shared_ptr<AdoCommand>;

// A connection's provider properties (ADO's Properties collection). Besides
// what the backend offers ("DBMS Name", "DBMS Version", "Multiple Results",
// "Data Source", ...) every connection has "Connection Status" and the
// writable "Application Name", which reads and writes the connection string's
// attribute of that name.
class AdoProperties {
 public:
  explicit AdoProperties(AdoConnection& owner) : owner_(owner) {}
  // The property's value: S_OK, or adErrItemNotFound for a name the provider lacks.
  HRESULT GetValue(const std::string& name, VARIANT* value) const;
  // Sets a writable property: S_OK, adErrItemNotFound, or AdoErrorHResult(adErrFeatureNotAvailable) for one that is
  // read-only.
  HRESULT PutValue(const std::string& name, const VARIANT& value);

 private:
  AdoConnection& owner_;
};

// One connection, used by the thread that made it. Every call answers an
// HRESULT (its failure also fills Errors and the last error description)
// rather than throwing; callers raise what they must.
class AdoConnection : public std::enable_shared_from_this<AdoConnection> {
 public:
  AdoConnection();
  // Closes without raising Disconnect and waits for an asynchronous connect to end.
  ~AdoConnection();
  AdoConnection(const AdoConnection&) = delete;
  AdoConnection& operator=(const AdoConnection&) = delete;

  // The text exactly as set (password included); a write of "Application Name" rewrites that attribute in it.
  const std::string& GetConnectionString() const { return connectionString_; }
  // Fails with adErrObjectOpen while open or connecting.
  HRESULT PutConnectionString(const std::string& text);
  // Seconds; 0 is no limit. Defaults 15 and 30.
  int32_t GetConnectionTimeout() const { return connectionTimeout_; }
  HRESULT PutConnectionTimeout(int32_t seconds);
  int32_t GetCommandTimeout() const { return commandTimeout_; }
  HRESULT PutCommandTimeout(int32_t seconds);
  HRESULT PutCursorLocation(int32_t location);
  // adStateClosed, adStateOpen, or adStateConnecting while an asynchronous open runs (a test may force any value).
  int32_t GetState() const;

  // Opens with connectionString (empty: the one set before, which it replaces otherwise). Synchronous: raises
  // WillConnect and ConnectComplete and answers the result. With adAsyncConnect: answers S_OK at once with State
  // adStateConnecting; ConnectComplete comes later through the calling thread's message queue.
  [[nodiscard]] HRESULT Open(const std::string& connectionString, const std::string& userId,
                             const std::string& password, int32_t options);
  // Ends the session (Disconnect when it was open) or cancels a running connect; S_OK also when closed.
  HRESULT Close();
  // Stops a running asynchronous connect (its ConnectComplete reports adErrOperationCancelled); S_OK otherwise.
  HRESULT Cancel();
  // When a session of this connection was lost with a transaction open on it (a statement failed saying so, or the
  // connection was closed after the backend found it), fails with that error once and forgets it, so whoever reopens
  // the connection first tells the caller that the transaction's work is gone; S_OK otherwise. Open forgets it too.
  HRESULT ReportLostTransaction();
  // Runs commandText; recordset (may be null) receives its first result unless options hold adExecuteNoRecords.
  // recordsAffected (may be null) receives the first result's count as VT_I4.
  HRESULT Execute(const std::string& commandText, VARIANT* recordsAffected, int32_t options,
                  AdoRecordsetPtr* recordset);

  AdoErrors& Errors() { return errors_; }
  AdoProperties& Properties() { return properties_; }
  // The description of the last failure, for _com_error; null after a success.
  std::shared_ptr<IErrorInfo> GetLastErrorInfo() const { return lastError_; }
  // The SQL dialect of the provider the connection string names.
  const AdoDialect& Dialect();

  // Attaches a sink to the connection's events; the connection holds a reference until Unadvise. *cookie is
  // never 0.
  HRESULT Advise(std::shared_ptr<ConnectionEventsVt> sink, DWORD* cookie);
  // Detaches the sink of cookie; CONNECT_E_NOCONNECTION (0x80040200) for an unknown cookie.
  HRESULT Unadvise(DWORD cookie);

  // The layer's own path for every statement (Execute, Command.Execute, Recordset.Open): raises WillExecute and
  // ExecuteComplete around the backend's run. Used by AdoCommand and AdoRecordset.
  HRESULT RunStatement(std::string sql, const std::vector<AdoParamValue>& params, int32_t options, AdoCommand* command,
                       AdoRecordset* recordset, std::vector<AdoResultSet>* results);

 private:
  friend class AdoProperties;
  friend class AdoConnectionTestAccess;
  struct AsyncConnect;
  struct Advised {
    DWORD cookie;
    std::shared_ptr<ConnectionEventsVt> sink;
    uint32_t unwanted;  // bit per event
  };

  HRESULT Fail(HRESULT hr, AdoError error);
  // Keeps the error of a transaction the backend's session lost (once per session); statementError is the failing
  // statement's own, or null to ask the backend.
  void TakeLostTransaction(const AdoError* statementError);
  void Succeed();
  HRESULT StartAsyncConnect(AdoConnectRequest request);
  void FinishAsyncConnect(const std::shared_ptr<AsyncConnect>& async);
  HRESULT CompleteConnect(bool ok, AdoError error);
  // Calls call(sink) for every sink that still wants the event; call answers the status the sink left.
  template <typename Call>
  void RaiseEvent(uint32_t eventBit, Call call);

  std::string connectionString_;
  int32_t connectionTimeout_ = 15;
  int32_t commandTimeout_ = 30;
  int32_t cursorLocation_ = adUseServer;
  int32_t state_ = adStateClosed;
  int32_t forcedState_ = -1;  // -1: none
  std::unique_ptr<AdoBackend> backend_;
  std::string backendProvider_;
  std::shared_ptr<AsyncConnect> async_;
  // The provider and Data Source of the last session that opened, and of the connect running.
  std::string openedDatabase_;
  std::string connectingDatabase_;
  std::optional<AdoError> lostTransaction_;
  bool lostTransactionTaken_ = false;  // the open session's loss is in lostTransaction_ or was reported
  AdoErrors errors_;
  AdoProperties properties_{*this};
  std::shared_ptr<IErrorInfo> lastError_;
  std::vector<Advised> sinks_;
  DWORD nextCookie_ = 1;
};
