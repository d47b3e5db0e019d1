// Reading a received SOAP envelope: loading it and taking the method element's name and parameters.
#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"

#include "libraries/zqwendmarksharedlib/zqxmlutils.h"
#include "platform/com/comerror.h"
#include "platform/com/hresult.h"

namespace ZqVirtualChannel {

XmlDomDocumentPtr LoadSoapXml(const std::string& soapXml, size_t maxTextLength) {
  XmlDomDocumentPtr document = LoadXmlDocument(soapXml, maxTextLength);
  // The XPath prefix "soap" is bound to the envelope namespace, so the Body lookup matches an
  // envelope under any prefix or a default namespace, and fails when "soap" names another URI.
  document->setProperty("SelectionNamespaces", "xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/'");
  return document;
}

SoapCallInfo GetSoapCallInfo(const XmlDomDocumentPtr& document) {
  if (document == nullptr) {
    _com_raise_error(E_POINTER);
  }
  XmlDomNodePtr body = document->selectSingleNode("//soap:Envelope/soap:Body");
  if (body == nullptr) {
    _com_raise_error(E_POINTER);
  }
  // The Body's first child node is taken as the method element.
  XmlDomNodePtr method = body->firstChild();
  if (method == nullptr) {
    _com_raise_error(E_POINTER);
  }
  SoapCallInfo info;
  info.name = method->nodeName();
  for (const XmlDomNodePtr& child : method->childNodes()) {
    XmlDomNodePtr first = child->firstChild();
    // A child holds elements when it has two or more nodes or its single node has children:
    // <p><x>t</x></p> gives markup, <p><x/></p> gives the text "", <p>a</p> gives "a".
    const bool holdsElements = first != nullptr && (first->nextSibling() != nullptr || first->hasChildNodes());
    // Assigning through operator[] lets a later child of the same name overwrite an earlier one.
    info.parameters[child->nodeName()] = holdsElements ? child->xml() : child->text();
  }
  return info;
}

std::string GetSoapParameter(const std::map<std::string, std::string>& parameters, const std::string& name) {
  const auto found = parameters.find(name);
  return found != parameters.end() ? found->second : std::string();
}

}  // namespace ZqVirtualChannel
