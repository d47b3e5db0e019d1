// The ADO constants the database layer passes and tests for: states, event statuses, options, data types, error
// numbers.
#pragma once

#include <cstdint>

#include "platform/com/hresult.h"

// ObjectStateEnum: bits of a connection's or recordset's State.
enum : int32_t {
  adStateClosed = 0,
  adStateOpen = 1,
  adStateConnecting = 2,
  adStateExecuting = 4,
  adStateFetching = 8,
};

// EventStatusEnum: what an event reports and what a sink may answer.
enum EventStatusEnum : int32_t {
  adStatusOK = 1,
  adStatusErrorsOccurred = 2,
  adStatusCantDeny = 3,
  adStatusCancel = 4,
  adStatusUnwantedEvent = 5,
};

// CommandTypeEnum, ExecuteOptionEnum and ConnectOptionEnum bits of an options argument.
enum : int32_t {
  adOptionUnspecified = -1,
  adCmdText = 1,
  adAsyncConnect = 16,
  adExecuteNoRecords = 128,
};

// CursorLocationEnum, CursorTypeEnum, LockTypeEnum.
enum : int32_t {
  adUseServer = 2,
  adUseClient = 3,
  adOpenForwardOnly = 0,
  adOpenStatic = 3,
  adLockReadOnly = 1,
};

// DataTypeEnum: the parameter and field types the layer uses.
enum : int32_t {
  adEmpty = 0,
  adSingle = 4,
  adDouble = 5,
  adCurrency = 6,
  adDate = 7,
  adBoolean = 11,
  adDecimal = 14,
  adInteger = 3,
  adBigInt = 20,
  adBinary = 128,
  adVarWChar = 202,
  adVarBinary = 204,
};

// ParameterDirectionEnum.
enum : int32_t { adParamInput = 1 };

// ADO's own error numbers (Error.Number); a call failing with one of them
// answers the matching HRESULT (AdoErrorHResult).
enum : int32_t {
  adErrFeatureNotAvailable = 3251,
  adErrObjectClosed = 3704,
  adErrObjectOpen = 3705,
  adErrProviderNotFound = 3706,
  adErrInvalidConnection = 3709,
  adErrStillExecuting = 3711,
  adErrOperationCancelled = 3712,
  adErrStillConnecting = 3713,
};

// The HRESULT of an ADO error number: 0x800A0000 | number.
constexpr HRESULT AdoErrorHResult(int32_t number) {
  return MakeHResult(0x800A0000u | (static_cast<uint32_t>(number) & 0xFFFFu));
}

// What a provider answers for a failing statement or a failed connect.
constexpr HRESULT DB_E_ERRORSINCOMMAND = MakeHResult(0x80040E14u);
