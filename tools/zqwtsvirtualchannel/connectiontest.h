// The connection test behind the library's two test exports, and the host program's version.
#pragma once

#include <atomic>

#include "platform/wintypes/wintypes.h"

// Whether the channel can be opened; a success is remembered for the life of
// the object (the process, for the exports' one instance).
class ConnectionProbe {
 public:
  // 0 on success, else the open's error (110 when the open gave none).
  DWORD Probe();
  // 1 on success; 0 after the message box for error 1 (not in a remote
  // session) and 50 (no add-in on the user's machine); any other error throws
  // CZqException with its Windows error text.
  int InitialTestConnectionSucceeded();
  // 1 on success, 0 on any error; nothing shown, nothing thrown.
  int InitialTestConnectionSucceededSilent() { return Probe() == 0 ? 1 : 0; }

 private:
  std::atomic<bool> testSucceeded{false};
};

// The process's one probe.
ConnectionProbe& GlobalConnectionProbe();

// Registers the version the host program exports as the C data symbol
// "ZqHostProgramVersion" ("a.b.c.d"); nothing when it has none. false when
// the symbol's text is malformed (refused) or missing.
bool RegisterHostProgramVersionFromSymbol();
