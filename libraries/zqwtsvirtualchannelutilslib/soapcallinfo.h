// Reading a received SOAP envelope: loading it and taking the method element's name and parameters.
#pragma once

#include <map>
#include <string>

#include "platform/msxml/xmldomdocument.h"

// The first element under the SOAP Body: its name as written (with a prefix
// when the text has one) and each child's name mapped to its value.
struct SoapCallInfo {
  std::string name;
  std::map<std::string, std::string> parameters;
};

namespace ZqVirtualChannel {

// LoadXmlDocument of the text, with the prefix "soap" bound for XPath to the
// SOAP envelope namespace whatever prefix the text uses. Throws the
// CZqException of LoadXmlDocument when the text does not load, also when it is
// longer than maxTextLength: each side states how large a SOAP text it takes.
[[nodiscard]] XmlDomDocumentPtr LoadSoapXml(const std::string& soapXml, size_t maxTextLength);

// The method element of a document that LoadSoapXml loaded. A child that holds
// elements gives its whole markup, tags included; any other child gives its
// text. A later child of the same name replaces an earlier one. Raises
// _com_error E_POINTER for a null document, no Body or an empty Body.
SoapCallInfo GetSoapCallInfo(const XmlDomDocumentPtr& document);

// The value stored under name (names compare case-sensitively), or the empty
// text. The map is not changed.
std::string GetSoapParameter(const std::map<std::string, std::string>& parameters, const std::string& name);

}  // namespace ZqVirtualChannel
