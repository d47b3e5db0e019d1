// The imaging link's manager and the process-wide performance logger.
#include "libraries/zqcanfieldlinklib/genericcanfieldmanager.h"

#include <mutex>

#include "libraries/errors/zqexception.h"
#include "libraries/zqdatautilitieslib/variantutils.h"

namespace {

std::mutex loggerMutex;
boost::shared_ptr<CLogger>& ProcessLogger() {
  static boost::shared_ptr<CLogger> logger;
  return logger;
}

}  // namespace

boost::shared_ptr<IZqCanfieldLinkApp> CGenericCanfieldManager::GetCanfieldAppInstance() {
  switch (linkType) {
    case cltDirect:
    case cltTsAddin:
      // The direct and forwarding applications are not part of this build yet.
      return {};
    default:
      ZQ_THROW("%s%s", "CGenericCanfieldManager::GetCanfieldAppInstance", " - Invalid Canfield link type");
  }
}

boost::shared_ptr<IZqCanfieldLinkApp> GetCanfieldApp() {
  CGenericCanfieldManager manager(cltDirect, GetCanfieldPerformanceLogger());
  return manager.GetCanfieldAppInstance();
}

void SetCanfieldPerformanceLogger(boost::shared_ptr<CLogger> logger) {
  boost::shared_ptr<CLogger> previous;
  {
    std::lock_guard lock(loggerMutex);
    previous.swap(ProcessLogger());
    ProcessLogger() = std::move(logger);
  }
  // previous, the old logger's reference, is released here, outside the lock.
}

boost::shared_ptr<CLogger> GetCanfieldPerformanceLogger() {
  std::lock_guard lock(loggerMutex);
  return ProcessLogger();
}

bool HasNonEmptyText(const VARIANT& value) {
  if (value.vt == VT_EMPTY || value.vt == VT_NULL)
    return false;
  return !VarString(value).empty();
}
