// Test form of the reconnect window: allows it in a process that cannot show a user interface.
#pragma once

#include <string>

#include "platform/wintypes/wintypes.h"

namespace ZqAdo {

void AllowReconnectWindowForTesting(bool allowed);
// How many callers wait on the reconnect window of connectionString (letter
// case aside); 0 when none runs.
LONG ReconnectWindowWaitersForTesting(const std::string& connectionString);

// Lets the reconnect window run for the life of this object.
class ScopedReconnectWindowAllowed {
 public:
  ScopedReconnectWindowAllowed() { AllowReconnectWindowForTesting(true); }
  ~ScopedReconnectWindowAllowed() { AllowReconnectWindowForTesting(false); }
  ScopedReconnectWindowAllowed(const ScopedReconnectWindowAllowed&) = delete;
  ScopedReconnectWindowAllowed& operator=(const ScopedReconnectWindowAllowed&) = delete;
};

}  // namespace ZqAdo
