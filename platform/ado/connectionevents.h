// The connection events sink: the nine events a connection raises to the objects advised on it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ado/backend/adodef.h"
#include "platform/ado/backend/adoerrors.h"

class AdoCommand;
class AdoConnection;
class AdoRecordset;

// Implemented by whoever wants a connection's events (ADO's ConnectionEventsVt).
// Every event runs on the thread that owns the connection; pointers are valid
// only during the call. A sink that sets *adStatus to adStatusUnwantedEvent
// gets no more calls of that event on that advise. A sink may call back into
// the connection (a nested Execute from WillExecute, Close or Cancel from
// ConnectComplete). error is null when there is none.
class ConnectionEventsVt {
 public:
  virtual ~ConnectionEventsVt() = default;
  virtual HRESULT InfoMessage(AdoError* error, EventStatusEnum* adStatus, AdoConnection* connection) = 0;
  virtual HRESULT BeginTransComplete(int32_t transactionLevel, AdoError* error, EventStatusEnum* adStatus,
                                     AdoConnection* connection) = 0;
  virtual HRESULT CommitTransComplete(AdoError* error, EventStatusEnum* adStatus, AdoConnection* connection) = 0;
  virtual HRESULT RollbackTransComplete(AdoError* error, EventStatusEnum* adStatus, AdoConnection* connection) = 0;
  // Before a statement runs; source is its text (never null). Setting adStatusCancel stops it with
  // adErrOperationCancelled.
  virtual HRESULT WillExecute(std::string* source, int32_t* cursorType, int32_t* lockType, int32_t* options,
                              EventStatusEnum* adStatus, AdoCommand* command, AdoRecordset* recordset,
                              AdoConnection* connection) = 0;
  virtual HRESULT ExecuteComplete(int32_t recordsAffected, AdoError* error, EventStatusEnum* adStatus,
                                  AdoCommand* command, AdoRecordset* recordset, AdoConnection* connection) = 0;
  // Before a connect; userId and password are Open's arguments. Setting adStatusCancel stops the connect with
  // adErrOperationCancelled.
  virtual HRESULT WillConnect(std::string* connectionString, std::string* userId, std::string* password,
                              int32_t* options, EventStatusEnum* adStatus, AdoConnection* connection) = 0;
  // After a connect, synchronous or not: adStatusOK, or adStatusErrorsOccurred with the error (Number
  // adErrOperationCancelled for a cancelled one).
  virtual HRESULT ConnectComplete(AdoError* error, EventStatusEnum* adStatus, AdoConnection* connection) = 0;
  // After Close of an open connection.
  virtual HRESULT Disconnect(EventStatusEnum* adStatus, AdoConnection* connection) = 0;
};
