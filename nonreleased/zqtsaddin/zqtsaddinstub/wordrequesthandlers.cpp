// The Word requests' handlers that need no save-back, and the pieces every Word handler shares.
#include "nonreleased/zqtsaddin/zqtsaddinstub/wordrequesthandlers.h"

#include "libraries/zqwendmarksharedlib/zqxmlutils.h"
#include "libraries/zqwordprocessorlib/genericwordprocessormanager.h"

namespace ZqVirtualChannel {

bool BoolParameter(const SoapCallInfo& call, const char* name) {
  const std::string text = Parameter(call, name);
  return !text.empty() && XmlStringToBool(text);
}

std::shared_ptr<CGenericWordProcessorApp> NewWordApplication() {
  return CGenericWordProcessorManager(wptMSWord).GetAppInstance();
}

}  // namespace ZqVirtualChannel
