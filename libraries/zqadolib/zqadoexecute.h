// Running statements: recordsets, statements with a records-affected total, timing, and clearing provider errors.
#pragma once

#include <string>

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

}  // namespace ZqAdo
