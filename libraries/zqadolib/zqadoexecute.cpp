// Running statements: recordsets and statements, timed, with their records-affected total and the provider errors
// cleared.
#include "libraries/zqadolib/zqadoexecute.h"

#include "libraries/zqadolib/commandcache.h"
#include "libraries/zqadolib/zqadocheck.h"
#include "libraries/zqadolib/zqadoconnection.h"
#include "libraries/zqadolib/zqadouserinterface.h"
#include "platform/com/comerror.h"

namespace ZqAdo {

void TuneCacheSize(AdoRecordset& recordset, LONG cursorType) {
  // Only server-side cursors are tuned. Client-side recordsets, and other server cursor types,
  // keep the recordset's existing cache size.
  if (recordset.GetCursorLocation() != adUseServer) {
    return;
  }
  if (cursorType == adOpenForwardOnly) {
    recordset.PutCacheSize(32);
  } else if (cursorType == adOpenStatic) {
    recordset.PutCacheSize(256);
  }
}

void ClearConnectionErrors(AdoConnection* connection) {
  // Count is checked first, so Clear runs only when there is something to clear.
  if (connection != nullptr && connection->Errors().Count() != 0) {
    connection->Errors().Clear();
  }
}

void CreateRecordset(AdoRecordsetPtr& out, const AdoConnectionPtr& connection, const std::string& sql, LONG cursorType,
                     LONG lockType, LONG options, LONG cursorLocation) {
  EnsureConnected(connection, false);
  AdoRecordsetPtr rs = std::make_shared<AdoRecordset>();
  // The cursor location is set before TuneCacheSize, which reads it, and both come before Open.
  rs->PutCursorLocation(cursorLocation);
  TuneCacheSize(*rs, cursorType);
  {
    // The timer's scope ends after Open, so only Open is timed. Its destructor also reports when
    // Open fails and the throw unwinds the scope.
    QueryTimer timer(sql.c_str());
    const HRESULT hr = rs->Open(sql, connection, cursorType, lockType, options);
    if (FAILED(hr)) {
      throw _com_error(hr, rs->GetLastErrorInfo());
    }
  }
  // Errors are cleared only after success; a failure throws first and leaves them on the
  // connection.
  ClearConnectionErrors(connection.get());
  out = std::move(rs);
}

void ExecuteSql(const AdoConnectionPtr& connection, const std::string& sql, LONG* recordsAffected, LONG options) {
  EnsureConnected(connection, false);
  VARIANT affected;
  AdoRecordsetPtr rs;
  {
    QueryTimer timer(sql.c_str());
    ThrowIfFailed(connection->Execute(sql, &affected, options, &rs), connection.get());
  }
  LONG total = 0;
  // Only VT_I4 counts above zero are added. E.g. results reporting 3, -1 and 2 total 5.
  if (affected.vt == VT_I4 && affected.lVal > 0) {
    total += affected.lVal;
  }
  // Without a recordset there are no further results to walk.
  if (rs && ProviderProperties(connection.get()).GetLong("Multiple Results", 0) != 0) {
    // Each NextRecordset moves to the following result; the loop ends when the provider hands back
    // no recordset.
    for (;;) {
      VARIANT count;
      AdoRecordsetPtr next;
      const HRESULT hr = rs->NextRecordset(&count, &next);
      if (FAILED(hr)) {
        throw _com_error(hr, rs->GetLastErrorInfo());
      }
      if (!next) {
        break;
      }
      if (count.vt == VT_I4 && count.lVal > 0) {
        total += count.lVal;
      }
      rs = std::move(next);
    }
  }
  // The total is written only after every result is walked; a throw on the way leaves
  // *recordsAffected untouched.
  if (recordsAffected != nullptr) {
    *recordsAffected = total;
  }
  ClearConnectionErrors(connection.get());
}

namespace {

// Decimals carry their scale; the precision is what 20 digits leave.
void SetDecimalShape(AdoParameter& parameter, const CZqParamSql& p) {
  // Applies only when the parameter is declared adDecimal and the value really is VT_DECIMAL. E.g.
  // scale 4 gives NumericScale 4 and Precision 16.
  if (p.type == adDecimal && p.value.vt == VT_DECIMAL) {
    parameter.PutNumericScale(p.value.decVal.scale);
    parameter.PutPrecision(static_cast<uint8_t>(20 - p.value.decVal.scale));
  }
}

}  // namespace

void OpenParamRecordset(AdoRecordsetPtr& out, const AdoConnectionPtr& connection, const std::string& sql,
                        CZqParamSqlArray& params, VARIANT* recordsAffected, LONG cacheMode, LONG cursorLocation,
                        LONG cursorType, LONG lockType, LONG options) {
  if (!connection) {
    throw _com_error(E_POINTER);
  }
  // The text is finalised before the connection check, so a text or type error raises before any
  // connection work. The finalised text is also what the cache looks commands up by.
  const std::string finalSql = FinalizeParamQuery(sql, params, false, false, connection->Dialect());
  EnsureConnected(connection, false);
  AdoCommandPtr command;
  bool reused = false;
  CommandCache::Instance().GetCommand(command, connection, finalSql, params, &reused, cacheMode);
  if (!command) {
    throw _com_error(E_POINTER);
  }
  for (size_t i = 0; i < params.size(); ++i) {
    const CZqParamSql& p = params[i];
    // A new command gets its parameters appended in params order. A reused one has them fetched by
    // position i and overwritten, so params are matched to the cached command by order.
    if (!reused) {
      AdoParameterPtr parameter = AdoCommand::CreateParameter(p.type, p.direction, p.size, p.value);
      SetDecimalShape(*parameter, p);
      command->Parameters().Append(std::move(parameter));
      continue;
    }
    AdoParameterPtr parameter;
    const HRESULT hr = command->Parameters().Item(static_cast<int32_t>(i), &parameter);
    if (FAILED(hr) || !parameter) {
      throw _com_error(FAILED(hr) ? hr : E_POINTER, command->GetLastErrorInfo());
    }
    parameter->PutType(p.type);
    parameter->PutDirection(p.direction);
    parameter->PutSize(p.size);
    parameter->PutValue(p.value);
    SetDecimalShape(*parameter, p);
  }
  // From here to the end everything is timed, failures included, under the text as written rather
  // than finalSql.
  QueryTimer timer(sql.c_str());
  // This path ignores cursorLocation, cursorType and lockType; out receives whatever recordset
  // Execute returned.
  if (recordsAffected != nullptr) {
    AdoRecordsetPtr rs;
    const HRESULT hr = command->Execute(recordsAffected, options, &rs);
    if (FAILED(hr)) {
      throw _com_error(hr, command->GetLastErrorInfo());
    }
    out = std::move(rs);
    return;
  }
  auto rs = std::make_shared<AdoRecordset>();
  // Cursor location and cache size are set before Open, as in CreateRecordset.
  rs->PutCursorLocation(cursorLocation);
  TuneCacheSize(*rs, cursorType);
  const HRESULT hr = rs->Open(command, cursorType, lockType, options);
  if (FAILED(hr)) {
    throw _com_error(hr, rs->GetLastErrorInfo());
  }
  out = std::move(rs);
}

}  // namespace ZqAdo
