// The test form of the channel log: silenced for the life of a scoped object (fuzzing, benchmarks).
#pragma once

#include "tools/zqwtsvirtualchannel/channellog.h"

class ScopedSilentChannelLog {
 public:
  ScopedSilentChannelLog() { SetChannelLogSilenced(true); }
  ~ScopedSilentChannelLog() { SetChannelLogSilenced(false); }
  ScopedSilentChannelLog(const ScopedSilentChannelLog&) = delete;
  ScopedSilentChannelLog& operator=(const ScopedSilentChannelLog&) = delete;
};
