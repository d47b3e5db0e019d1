// What tests observe of the reconnect window (they let it run with ScopedUserInterfaceAvailable).
#pragma once

#include <string>

#include "platform/wintypes/wintypes.h"

namespace ZqAdo {

// How many callers wait on the reconnect window of connectionString (letter
// case aside); 0 when none runs.
LONG ReconnectWindowWaitersForTesting(const std::string& connectionString);

}  // namespace ZqAdo
