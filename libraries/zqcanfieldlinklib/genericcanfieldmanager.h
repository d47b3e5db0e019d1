// The imaging link's manager: the application object for a link type, and the process-wide performance logger.
#pragma once

#include <boost/shared_ptr.hpp>

#include "libraries/logging/logger.h"
#include "libraries/zqcanfieldlinklib/canfieldlinkinterfaces.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"  // CanfieldLinkStubNamespace
#include "platform/oleaut/oleauto.h"

class CGenericCanfieldManager {
 public:
  CGenericCanfieldManager(LONG linkType, boost::shared_ptr<CLogger> performanceLogger)
      : linkType(linkType), performanceLogger(std::move(performanceLogger)) {}

  // A new application object for the link type, given a copy of the logger:
  // cltDirect the direct application (czqcanfieldlinkapp_direct.h). cltTsAddin first runs the installed channel's
  // connection test (installedchannel.h); when it passes, the forwarding application (czqcanfieldlinkapp_tsaddin.h),
  // else (or without a channel) an empty pointer. Throws CZqException "CGenericCanfieldManager::GetCanfieldAppInstance
  // - Invalid Canfield link type" for a type that is not a CanfieldLinkType.
  boost::shared_ptr<IZqCanfieldLinkApp> GetCanfieldAppInstance();

 private:
  LONG linkType;
  boost::shared_ptr<CLogger> performanceLogger;
};

// The direct application, with the process-wide performance logger.
boost::shared_ptr<IZqCanfieldLinkApp> GetCanfieldApp();

// Replaces the process-wide performance logger that new application objects
// receive (empty at start); objects made before keep theirs.
void SetCanfieldPerformanceLogger(boost::shared_ptr<CLogger> logger);
boost::shared_ptr<CLogger> GetCanfieldPerformanceLogger();

// False for VT_EMPTY and VT_NULL; otherwise whether the value's text is not
// empty. Raises DISP_E_BADVARTYPE (VarString) for a value that is not text.
bool HasNonEmptyText(const VARIANT& value);
