// The word-processor manager: the application of each type and whether its word processor is installed.
#include "libraries/zqwordprocessorlib/genericwordprocessormanager.h"

#include "libraries/errors/zqexception.h"
#include "libraries/zqwordprocessorlib/mswordapp.h"
#include "libraries/zqwordprocessorlib/vtscmswordapp.h"
#include "libraries/zqwtsvirtualchannelutilslib/installedchannel.h"

void ResetRemoteWordInstalledCache() { CVTSCMSWordApp::ResetInstalledCheck(); }

std::shared_ptr<CGenericWordProcessorApp> CGenericWordProcessorManager::GetAppInstance() {
  switch (wordProcessorType) {
    case wptMSWord: {
      auto app = std::make_shared<MsWord::CMSWordApp>();
      // The aliasing constructor shares ownership of the concrete object, so releasing the last
      // pointer destroys a CMSWordApp even though the base destructor is protected and not
      // virtual.
      return std::shared_ptr<CGenericWordProcessorApp>(app, app.get());
    }
    case wptVTSCMSWord: {
      auto channel = GetInstalledChannel();
      // The connection test runs before anything else, so a failing channel records only its test
      // event and no listener is registered.
      if (!channel || !channel->InitialTestConnectionSucceeded())
        return nullptr;
      // The application first, then the listener that decodes its answers.
      auto app = std::make_shared<CVTSCMSWordApp>();
      // Making the forwarding application and registering the listener sends no call; the channel
      // sees only the test and then the listener.
      channel->InitGlobalListener();
      return std::shared_ptr<CGenericWordProcessorApp>(app, app.get());
    }
    // Any other type, such as 0 or 3, throws with a message that names this method.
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
      // This is the same gate as GetAppInstance: without a working channel the answer is FALSE, no
      // remote call is made and no box is shown.
      if (!channel || !channel->InitialTestConnectionSucceeded())
        return FALSE;
      // An empty answer or a failed call throws instead of returning FALSE, and neither leaves a
      // cached answer behind.
      return CVTSCMSWordApp::CheckMSWordInstalled();
    }
    default:
      ZQ_THROW("CGenericWordProcessorManager::CheckWordProcessorInstalled - Invalid word processor type");
  }
}
