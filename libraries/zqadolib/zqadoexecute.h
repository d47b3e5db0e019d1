// Running statements: recordsets, statements with a records-affected total, timing, and clearing provider errors.
#pragma once

#include <string>

#include "libraries/zqadolib/paramsql.h"
#include "platform/ado/adorecordset.h"
#include "platform/ado/connection.h"

namespace ZqAdo {

// Checks the connection, then opens sql into out (timed); failures raise _com_error.
void CreateRecordset(AdoRecordsetPtr& out, const AdoConnectionPtr& connection, const std::string& sql, LONG cursorType,
                     LONG lockType, LONG options, LONG cursorLocation);
// Checks the connection, then runs sql (timed). recordsAffected (may be null)
// receives the total of the positive counts: of every result when the
// provider has "Multiple Results", else of the first.
void ExecuteSql(const AdoConnectionPtr& connection, const std::string& sql, LONG* recordsAffected, LONG options);
// Server-side cursors fetch 32 rows at a time forward-only, 256 static.
void TuneCacheSize(AdoRecordset& recordset, LONG cursorType);
// Empties the connection's Errors collection (nothing for null).
void ClearConnectionErrors(AdoConnection* connection);

// Runs an expanded statement of BuildParamQuery: finalises its text for the
// connection's dialect, checks the connection, takes a command from the
// command cache (cacheMode) and sets its parameters, then either executes it
// (recordsAffected not null) or opens a recordset on it. Timed with the text
// as written. Failures raise _com_error; text and type errors CZqException.
void OpenParamRecordset(AdoRecordsetPtr& out, const AdoConnectionPtr& connection, const std::string& sql,
                        CZqParamSqlArray& params, VARIANT* recordsAffected, LONG cacheMode, LONG cursorLocation,
                        LONG cursorType, LONG lockType, LONG options);

}  // namespace ZqAdo

// Expands text with its typed arguments and opens a client-side, forward-only,
// read-only recordset of it.
template <typename... Args>
void CreateParamRecordset(AdoRecordsetPtr& out, const AdoConnectionPtr& connection, const char* text, Args&&... args) {
  std::string sql;
  CZqParamSqlArray params;
  BuildParamQuery(sql, params, text, std::forward<Args>(args)...);
  ZqAdo::OpenParamRecordset(out, connection, sql, params, nullptr, 0, adUseClient, adOpenForwardOnly, adLockReadOnly,
                            adOptionUnspecified);
}
