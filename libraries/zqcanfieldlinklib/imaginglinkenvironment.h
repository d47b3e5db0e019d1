// What the forwarding imaging calls need from the calling machine: the caching switch, the thread's database
// connection and the installed host application's version.
#pragma once

#include <string>

#include "platform/ado/connection.h"

// Whether cache lookups are on: the shared property "DisableMirrorCaching"
// (ConfigRT, number 0, user "<None>", created with 0 when missing) is 0.
// Throws what the connection layer throws when the thread has no connection.
bool IsMirrorCachingEnabled();

// The calling thread's database connection; with verify, checked first (a
// probe when a check is due, then a reconnect when needed).
AdoConnectionPtr GetThreadDataConnection(bool verify);

// The installed host application's version as "major.minor"; "0.0" when none
// is installed.
std::string GetWendmarkVersion();
