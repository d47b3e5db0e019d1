// The word-processor manager and the remote installed answer of type 2.
#include "libraries/zqwordprocessorlib/genericwordprocessormanager.h"

#include <mutex>

#include "libraries/errors/zqexception.h"
#include "libraries/zqwordprocessorlib/mswordapp.h"
#include "libraries/zqwordprocessorlib/wordprocessorchannel.h"
#include "platform/notifier/notifier.h"

namespace {

std::mutex g_channelMutex;
std::shared_ptr<IWordProcessorChannel> g_channel;

// The remote answer, known once a call was not aborted. Callers on several
// threads of the host may ask at once, so it is kept under a lock.
std::mutex g_remoteMutex;
bool g_remoteKnown = false;
LONG g_remoteValue = 0;

BOOL CheckRemoteWordInstalled(IWordProcessorChannel& channel) {
  LONG value = 0;
  {
    std::lock_guard<std::mutex> lock(g_remoteMutex);
    if (!g_remoteKnown) {
      channel.InitGlobalListener();
      const RemoteInstalledAnswer answer = channel.CheckMSWordInstalled();
      if (answer.aborted)
        return FALSE;
      if (!answer.value)
        ZQ_THROW("%s - null return value", "CVTSCMSWordApp::CheckMSWordInstalled");
      g_remoteValue = *answer.value;
      g_remoteKnown = true;
    }
    value = g_remoteValue;
  }
  if (!value)
    ShowAppMessageBox(
        "Pelmora could not initialize Microsoft Word. This is most likely because Microsoft Word is not installed on "
        "your local computer.\nPlease install Microsoft Word to use this feature.",
        MB_OK);
  return value;
}

}  // namespace

std::shared_ptr<IWordProcessorChannel> SetWordProcessorChannel(std::shared_ptr<IWordProcessorChannel> channel) {
  std::lock_guard<std::mutex> lock(g_channelMutex);
  std::swap(g_channel, channel);
  return channel;
}

std::shared_ptr<IWordProcessorChannel> GetWordProcessorChannel() {
  std::lock_guard<std::mutex> lock(g_channelMutex);
  return g_channel;
}

void ResetRemoteWordInstalledCache() {
  std::lock_guard<std::mutex> lock(g_remoteMutex);
  g_remoteKnown = false;
  g_remoteValue = 0;
}

std::shared_ptr<CGenericWordProcessorApp> CGenericWordProcessorManager::GetAppInstance() {
  switch (wordProcessorType) {
    case wptMSWord: {
      auto app = std::make_shared<MsWord::CMSWordApp>();
      return std::shared_ptr<CGenericWordProcessorApp>(app, app.get());
    }
    case wptVTSCMSWord: {
      auto channel = GetWordProcessorChannel();
      if (!channel || !channel->InitialTestConnectionSucceeded())
        return nullptr;
      // In its shared pointer before the listener can hand anything to it.
      std::shared_ptr<CGenericWordProcessorApp> app = channel->CreateForwardingApp();
      channel->InitGlobalListener();
      return app;
    }
    default:
      ZQ_THROW("CGenericWordProcessorManager::GetAppInstance - Invalid word processor type");
  }
}

BOOL CGenericWordProcessorManager::CheckWordProcessorInstalled() {
  switch (wordProcessorType) {
    case wptMSWord:
      return MsWord::CMSWordApp::CheckMSWordInstalled();
    case wptVTSCMSWord: {
      auto channel = GetWordProcessorChannel();
      if (!channel || !channel->InitialTestConnectionSucceeded())
        return FALSE;
      return CheckRemoteWordInstalled(*channel);
    }
    default:
      ZQ_THROW("CGenericWordProcessorManager::CheckWordProcessorInstalled - Invalid word processor type");
  }
}
