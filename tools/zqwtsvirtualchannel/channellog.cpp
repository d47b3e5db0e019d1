// The call client's channel log and its file.
#include "tools/zqwtsvirtualchannel/channellog.h"

#include "libraries/logging/logfile.h"
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"

namespace {

struct ChannelLogObjects {
  CBoundlessThreadsafeLogFile file{"ZqWTSVirtualChannel.log", TRUE};
  CLogger logger{&file, 0x80010007};

  ChannelLogObjects() { ZqVirtualChannel::SetChannelLogger(&logger); }
  ~ChannelLogObjects() { ZqVirtualChannel::SetChannelLogger(nullptr); }
};

}  // namespace

CLogger& ChannelLog() {
  static ChannelLogObjects objects;
  return objects.logger;
}
