// The call client's channel log and its file.
#include "tools/zqwtsvirtualchannel/channellog.h"

#include <atomic>

#include "libraries/logging/logfile.h"
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"

namespace {

struct ChannelLogObjects {
  CBoundlessThreadsafeLogFile file{"ZqWTSVirtualChannel.log", TRUE};
  CLogger logger{&file, 0x80010007};
  // No file and no debugger output: its lines go nowhere and are never built.
  CLogger quiet{nullptr, 0};
  std::atomic<bool> silenced{false};

  ChannelLogObjects() { ZqVirtualChannel::SetChannelLogger(&logger); }
  ~ChannelLogObjects() { ZqVirtualChannel::SetChannelLogger(nullptr); }
};

ChannelLogObjects& Objects() {
  static ChannelLogObjects objects;
  return objects;
}

}  // namespace

CLogger& ChannelLog() {
  ChannelLogObjects& objects = Objects();
  return objects.silenced ? objects.quiet : objects.logger;
}

void SetChannelLogSilenced(bool silenced) {
  ChannelLogObjects& objects = Objects();
  objects.silenced = silenced;
  ZqVirtualChannel::SetChannelLogger(silenced ? &objects.quiet : &objects.logger);
}
