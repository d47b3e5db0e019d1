// The request dispatcher: the worker's method table and the hand-over of one request to its handler.
#pragma once

#include <string>
#include <vector>

#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstubutils.h"
#include "platform/msxml/xmldomdocument.h"

namespace ZqVirtualChannel {

// A request handler: the request's method element (its name and
// parameters) and its "X-ZqVersion", already checked to have four parts.
using SoapMethodHandler = SoapRequestResult (*)(const SoapCallInfo& call, const std::string& version);

struct SoapMethodEntry {
  const char* methodName;
  SoapMethodHandler handler;
};

// The worker's methods and their handlers, in the order they are matched
// (exact, letter case included); every row has a handler.
const std::vector<SoapMethodEntry>& SoapMethodTable();

// Prepares the performance log on its first successful call, names the
// request's log lines by logId, reads the method element, checks that the
// version has four dotted parts (CZqException "Invalid version string: %s"
// otherwise, for every method) and hands the request to the first handler of
// its method in the table. A method that matches none gives an empty result,
// and the loop answers with "idle" alone. Throws what reading the method
// element, the version check or the handler throws. Its reference to doc is
// let go once the method element is read, before the handler runs: a caller
// that hands over its own (std::move) has the tree freed then.
SoapRequestResult ProcessSoapRequest(const char* logId, XmlDomDocumentPtr doc, const std::string& version);

}  // namespace ZqVirtualChannel
