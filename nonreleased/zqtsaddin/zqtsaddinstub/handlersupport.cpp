// What the worker's request handlers share.
#include "nonreleased/zqtsaddin/zqtsaddinstub/handlersupport.h"

#include "libraries/zqwendmarksharedlib/zqxmlutils.h"
#include "libraries/zqwordprocessorlib/genericwordprocessormanager.h"

namespace ZqVirtualChannel {

// Empty or missing text is false before XmlStringToBool sees it, so only non-empty text other than
// a boolean can throw.
bool BoolParameter(const SoapCallInfo& call, const char* name) {
  const std::string text = Parameter(call, name);
  return !text.empty() && XmlStringToBool(text);
}

// Each call asks a new manager for wptMSWord for its application.
std::shared_ptr<CGenericWordProcessorApp> NewWordApplication() {
  return CGenericWordProcessorManager(wptMSWord).GetAppInstance();
}

}  // namespace ZqVirtualChannel
