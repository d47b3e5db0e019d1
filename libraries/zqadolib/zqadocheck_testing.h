// Test form of the reconnect window: allows it in a process that cannot show a user interface.
#pragma once

namespace ZqAdo {

void AllowReconnectWindowForTesting(bool allowed);

// Lets the reconnect window run for the life of this object.
class ScopedReconnectWindowAllowed {
 public:
  ScopedReconnectWindowAllowed() { AllowReconnectWindowForTesting(true); }
  ~ScopedReconnectWindowAllowed() { AllowReconnectWindowForTesting(false); }
  ScopedReconnectWindowAllowed(const ScopedReconnectWindowAllowed&) = delete;
  ScopedReconnectWindowAllowed& operator=(const ScopedReconnectWindowAllowed&) = delete;
};

}  // namespace ZqAdo
