// Connection checks: when each connection was last seen working, the "SELECT 0" probe, reopening and the reconnect
// window.
#pragma once

#include "platform/ado/connection.h"

namespace ZqAdo {

// A connection seen working within this many milliseconds is not probed again.
inline constexpr DWORD kConnectionCheckIntervalMs = 10000;

// The connection was seen working now.
void RecordConnectionCheck(AdoConnection* connection);
// Forgets the connection (nothing when absent or null).
void ForgetConnectionCheck(AdoConnection* connection);
// False while busy; true when not usable, never seen, or seen more than the
// interval ago. Null raises E_POINTER.
bool IsConnectionCheckDue(AdoConnection* connection);
// Runs "SELECT 0" on a usable connection (closing it when that fails); a
// connection that is not usable is cancelled and closed. Never throws.
void ProbeConnection(AdoConnection* connection);
// Cancels a running operation and closes the connection when it is not closed.
void CloseBrokenConnection(AdoConnection* connection);
// Makes sure the connection is usable: probes it unless it was seen working
// lately (or force), reopens it when broken, and when that fails lets the
// reconnect window wait for the server. A last failure raises _com_error. A
// connection whose session was lost with a transaction open is closed and
// raises that loss instead of reopening (the next check reopens it).
void EnsureConnected(const AdoConnectionPtr& connection, bool force);
// Reopens synchronously with its own connection string; restores snapshot
// isolation of a snapshot connection. Failures raise _com_error.
void ReopenConnection(const AdoConnectionPtr& connection);
// Waits for the database behind connection in a progress window shared by
// every caller of the same (case-insensitive) connection string; false when
// the user cancelled or no user interface can be shown.
bool RunReconnectWindow(const AdoConnectionPtr& connection);

}  // namespace ZqAdo
