// What the worker's request handlers share: their parameters, the answer's booleans, a new local Word, the silent
// failure and the local file a handler makes.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "libraries/errors/zqexception.h"
#include "libraries/zqwordprocessorlib/genericwordprocessorapp.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/localfiles.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstubutils.h"

namespace ZqVirtualChannel {

// A request parameter's text; a parameter missing from the request reads as
// the empty text.
inline std::string Parameter(const SoapCallInfo& call, const char* name) {
  return GetSoapParameter(call.parameters, name);
}

// A request boolean: "true" or "false"; empty (or missing) counts as false and
// any other text throws CZqException "Unexpected bool XML string: %s".
bool BoolParameter(const SoapCallInfo& call, const char* name);

// An answer's boolean: "true" or "false".
inline const char* BoolText(bool value) { return value ? "true" : "false"; }

// A new local Word application (type wptMSWord). It quits Word when the last
// owner lets it go, unless it was handed to the user.
std::shared_ptr<CGenericWordProcessorApp> NewWordApplication();

// Runs a Word call that answers true or false. A silent word-processor
// failure (CZqWordProcessorException of kind 0) counts as false; every other
// exception passes on to the dispatcher, which answers with a fault.
template <class Call>
bool FalseOnSilentFailure(Call&& call) {
  try {
    return call();
  } catch (const CZqWordProcessorException& e) {
    if (e.kind != CZqWordProcessorException::kindSilent)
      throw;
    return false;
  }
}

// Runs fill with the record whose local file is already made; a failed
// request returns no record, so its local file is deleted here.
template <class Fill>
SoapRequestResult WithLocalFile(std::string localFile, Fill&& fill) {
  SoapRequestResult result;
  result.localFile = std::move(localFile);
  try {
    fill(result);
  } catch (...) {
    DeleteLocalFile(result.localFile);
    throw;
  }
  return result;
}

}  // namespace ZqVirtualChannel
