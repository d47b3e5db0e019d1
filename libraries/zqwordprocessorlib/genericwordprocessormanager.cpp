// The word-processor manager and the remote installed answer of type 2.
#include "libraries/zqwordprocessorlib/genericwordprocessormanager.h"

#include <mutex>

#include "libraries/errors/zqexception.h"
#include "libraries/zqwordprocessorlib/mswordapp.h"
#include "libraries/zqwtsvirtualchannelutilslib/installedchannel.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "platform/notifier/notifier.h"

namespace {

// The remote answer, known once a call was not aborted. Callers on several
// threads of the host may ask at once, so it is kept under a lock.
std::mutex g_remoteMutex;
bool g_remoteKnown = false;
LONG g_remoteValue = 0;

// The worker's answer to "CheckMSWordInstalled", asked over the channel
// until an answer was not aborted.
BOOL CheckRemoteWordInstalled(IZqInstalledChannel& channel) {
  LONG value = 0;
  {
    std::lock_guard<std::mutex> lock(g_remoteMutex);
    if (!g_remoteKnown) {
      channel.InitGlobalListener();
      SoapCallResult answer;
      channel.GlobalChannel().InvokeBlockingSoapCall(&answer, WordProcessorStubNamespace, "CheckMSWordInstalled",
                                                     static_cast<const char*>(nullptr));
      if (answer.aborted)
        return FALSE;
      if (!answer.value)
        ZQ_THROW("%s - null return value", "CVTSCMSWordApp::CheckMSWordInstalled");
      // The decoded "isInstalled": an int.
      g_remoteValue = *std::static_pointer_cast<int>(answer.value);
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
      auto channel = GetInstalledChannel();
      if (!channel || !channel->InitialTestConnectionSucceeded())
        return nullptr;
      // Here the forwarding Word application is made and then the listener
      // registered; that application is not part of this build yet, so a
      // working channel still gives no application.
      return nullptr;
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
      auto channel = GetInstalledChannel();
      if (!channel || !channel->InitialTestConnectionSucceeded())
        return FALSE;
      return CheckRemoteWordInstalled(*channel);
    }
    default:
      ZQ_THROW("CGenericWordProcessorManager::CheckWordProcessorInstalled - Invalid word processor type");
  }
}
