// The process's installed channel and the channel over the call client's bound exports.
#include "libraries/zqwtsvirtualchannelutilslib/installedchannel.h"

#include <mutex>
#include <utility>

namespace {

// Guards the pointer that Installed() returns; InstallChannel and GetInstalledChannel both lock
// it, so neither sees a half-done swap.
std::mutex g_installedMutex;
std::shared_ptr<IZqInstalledChannel>& Installed() {
  static std::shared_ptr<IZqInstalledChannel> channel;
  return channel;
}

// Forwards each call to its bound export; MakeInstalledChannel builds one only when Complete()
// holds, so no pointer called here is null.
class ExportedChannel : public IZqInstalledChannel {
 public:
  explicit ExportedChannel(const ZqWTSVirtualChannelExports& exports) : m_exports(exports) {}

  int InitialTestConnectionSucceeded() override { return m_exports.initialTestConnectionSucceeded(); }
  int InitialTestConnectionSucceededSilent() override { return m_exports.initialTestConnectionSucceededSilent(); }
  void InitGlobalListener() override { m_exports.initGlobalListener(); }
  IZqWTSVirtualChannel& GlobalChannel() override { return m_exports.globalChannel(); }

 private:
  ZqWTSVirtualChannelExports m_exports;
};

}  // namespace

std::shared_ptr<IZqInstalledChannel> MakeInstalledChannel(const ZqWTSVirtualChannelExports& exports) {
  // One unbound export gives no channel at all.
  if (!exports.Complete())
    return nullptr;
  return std::make_shared<ExportedChannel>(exports);
}

std::shared_ptr<IZqInstalledChannel> InstallChannel(std::shared_ptr<IZqInstalledChannel> channel) {
  {
    std::lock_guard<std::mutex> lock(g_installedMutex);
    // After the swap, channel holds the replaced one, which is returned so a caller can put it
    // back.
    std::swap(Installed(), channel);
  }
  return channel;
}

std::shared_ptr<IZqInstalledChannel> GetInstalledChannel() {
  std::lock_guard<std::mutex> lock(g_installedMutex);
  // Returns a copy made under the lock, so the channel stays alive if it is replaced meanwhile.
  return Installed();
}
