// The library's four exports.
#include "libraries/errors/zqexception.h"
#include "tools/zqwtsvirtualchannel/channelobject.h"
#include "tools/zqwtsvirtualchannel/connectiontest.h"
#include "tools/zqwtsvirtualchannel/vtsclistener.h"
#include "tools/zqwtsvirtualchannel/zqwtsvirtualchannel.h"

void CZqVTSCListener__InitGlobalListener() {
  static const bool registered = [] {
    // Never destroyed: the channel thread calls it, and may still be taking
    // an answer while the host application exits and its statics go.
    static CZqVTSCListener* const listener = new CZqVTSCListener;
    CZqWTSVirtualChannel::GlobalChannel().PostChannelMessage(WM_REGISTER_LISTENER, reinterpret_cast<WPARAM>(listener));
    return true;
  }();
  (void)registered;
}

IZqWTSVirtualChannel& CZqWTSVirtualChannel__GlobalChannel() { return CZqWTSVirtualChannel::GlobalChannel(); }

int CZqWTSVirtualChannel__InitialTestConnectionSucceeded() {
  return GlobalConnectionProbe().InitialTestConnectionSucceeded();
}

int CZqWTSVirtualChannel__InitialTestConnectionSucceededSilent() {
  return GlobalConnectionProbe().InitialTestConnectionSucceededSilent();
}
