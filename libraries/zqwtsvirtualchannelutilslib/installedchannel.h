// The process's one installed channel: how the Word and imaging managers reach the call client.
#pragma once

#include <memory>

#include "libraries/zqwtsvirtualchannelutilslib/wtsvirtualchannel.h"

// The call client as the managers use it: the library's four exports.
class IZqInstalledChannel {
 public:
  virtual ~IZqInstalledChannel() = default;
  // CZqWTSVirtualChannel__InitialTestConnectionSucceeded: 1 when the channel
  // can be opened, else 0 after its message box; may throw CZqException.
  virtual int InitialTestConnectionSucceeded() = 0;
  // CZqWTSVirtualChannel__InitialTestConnectionSucceededSilent.
  virtual int InitialTestConnectionSucceededSilent() = 0;
  // CZqVTSCListener__InitGlobalListener: registers the answer decoder, once.
  virtual void InitGlobalListener() = 0;
  // CZqWTSVirtualChannel__GlobalChannel: the process-wide channel.
  virtual IZqWTSVirtualChannel& GlobalChannel() = 0;
};

// The four exports as a host binds them by name.
struct ZqWTSVirtualChannelExports {
  void (*initGlobalListener)() = nullptr;
  IZqWTSVirtualChannel& (*globalChannel)() = nullptr;
  int (*initialTestConnectionSucceeded)() = nullptr;
  int (*initialTestConnectionSucceededSilent)() = nullptr;

  bool Complete() const {
    return initGlobalListener != nullptr && globalChannel != nullptr && initialTestConnectionSucceeded != nullptr &&
           initialTestConnectionSucceededSilent != nullptr;
  }
};

// A channel that calls the bound exports; null unless all four are bound.
std::shared_ptr<IZqInstalledChannel> MakeInstalledChannel(const ZqWTSVirtualChannelExports& exports);

// Installs the process's channel and returns the one it replaces. Until a
// host installs one there is no channel: the managers' channel types answer
// as outside a remote session (no application, not installed).
std::shared_ptr<IZqInstalledChannel> InstallChannel(std::shared_ptr<IZqInstalledChannel> channel);
// The installed channel; null when there is none.
std::shared_ptr<IZqInstalledChannel> GetInstalledChannel();
