// The imaging link's manager and the process-wide performance logger.
#include "libraries/zqcanfieldlinklib/genericcanfieldmanager.h"

#include <boost/make_shared.hpp>
#include <mutex>

#include "libraries/errors/zqexception.h"
#include "libraries/zqcanfieldlinklib/czqcanfieldlinkapp_direct.h"
#include "libraries/zqcanfieldlinklib/czqcanfieldlinkapp_tsaddin.h"
#include "libraries/zqdatautilitieslib/variantutils.h"
#include "libraries/zqwtsvirtualchannelutilslib/installedchannel.h"

namespace {

// Guards every read and write of the pointer that ProcessLogger returns.
std::mutex loggerMutex;
// A function-local static is built on first use, so it never depends on the order other statics
// start in; it starts empty.
boost::shared_ptr<CLogger>& ProcessLogger() {
  static boost::shared_ptr<CLogger> logger;
  return logger;
}

}  // namespace

boost::shared_ptr<IZqCanfieldLinkApp> CGenericCanfieldManager::GetCanfieldAppInstance() {
  switch (linkType) {
    case cltDirect:
      return boost::make_shared<CZqCanfieldLinkApp_Direct>(performanceLogger);
    case cltTsAddin: {
      // The installed channel's connection test (it shows its own box or throws).
      auto channel = GetInstalledChannel();
      // A missing channel or a failed test gives an empty pointer, not an exception.
      if (!channel || !channel->InitialTestConnectionSucceeded())
        return {};
      return boost::make_shared<CZqCanfieldLinkApp_TsAddin>(performanceLogger);
    }
    default:
      // Any other value, such as 2 or -1, ends here; the two pieces join into one message.
      ZQ_THROW("%s%s", "CGenericCanfieldManager::GetCanfieldAppInstance", " - Invalid Canfield link type");
  }
}

boost::shared_ptr<IZqCanfieldLinkApp> GetCanfieldApp() {
  // Always the direct link, with the logger set at the moment of the call.
  CGenericCanfieldManager manager(cltDirect, GetCanfieldPerformanceLogger());
  return manager.GetCanfieldAppInstance();
}

void SetCanfieldPerformanceLogger(boost::shared_ptr<CLogger> logger) {
  boost::shared_ptr<CLogger> previous;
  {
    std::lock_guard lock(loggerMutex);
    // Swapping the old logger into previous keeps it alive past the lock. If that is its last
    // reference, its destructor then runs without loggerMutex held, and it can call these
    // functions without relocking a non-recursive mutex.
    previous.swap(ProcessLogger());
    ProcessLogger() = std::move(logger);
  }
  // previous, the old logger's reference, is released here, outside the lock.
}

boost::shared_ptr<CLogger> GetCanfieldPerformanceLogger() {
  std::lock_guard lock(loggerMutex);
  // Returns a copy taken under the lock, so the caller's reference survives a later Set.
  return ProcessLogger();
}

bool HasNonEmptyText(const VARIANT& value) {
  // These two are answered here so they never reach VarString.
  if (value.vt == VT_EMPTY || value.vt == VT_NULL)
    return false;
  return !VarString(value).empty();
}
