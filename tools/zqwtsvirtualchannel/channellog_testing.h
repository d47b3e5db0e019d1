// The test form of the channel log: silenced for the life of a scoped object (fuzzing, benchmarks), or read back.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "libraries/logging/logfile.h"
#include "tools/zqwtsvirtualchannel/channellog.h"

class ScopedSilentChannelLog {
 public:
  ScopedSilentChannelLog() { SetChannelLogSilenced(true); }
  ~ScopedSilentChannelLog() { SetChannelLogSilenced(false); }
  ScopedSilentChannelLog(const ScopedSilentChannelLog&) = delete;
  ScopedSilentChannelLog& operator=(const ScopedSilentChannelLog&) = delete;
};

// Closes the channel log's file, so that its next line opens it (under the
// same per-process name) in the current folder.
inline void ReopenChannelLogHere() { ChannelLog().GetFile()->Close(); }

// What the channel log's file in the current folder holds; empty before its first line.
inline std::string ChannelLogText() {
  const std::string path = ChannelLog().GetFile()->GetFilePath();
  if (path.empty())
    return {};
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}
