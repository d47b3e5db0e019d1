// SOAP envelopes and SOAP faults as the system writes them.
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"

#include "libraries/errors/zqexception.h"
#include "libraries/zqwendmarksharedlib/zqxmlutils.h"

namespace {

constexpr char kEnvelopeStart[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n"
    "  <soap:Body>\r\n";

}  // namespace

std::string BuildSoapEnvelope(const std::string& namespaceUri, const char* method, ...) {
  va_list pairs;
  va_start(pairs, method);
  std::string envelope = BuildSoapEnvelopeV(namespaceUri, method, pairs);
  va_end(pairs);
  return envelope;
}

std::string BuildSoapEnvelopeV(const std::string& namespaceUri, const char* method, va_list pairs) {
  return BuildSoapEnvelopeWithBody(namespaceUri, method != nullptr ? method : "", WriteSoapParameters(pairs));
}

std::string WriteSoapParameters(va_list pairs) {
  std::string body;
  for (const char* name = va_arg(pairs, const char*); name != nullptr; name = va_arg(pairs, const char*)) {
    const char* value = va_arg(pairs, const char*);
    body += '<';
    body += name;
    body += '>';
    body += EscapeXml(value);
    body += "</";
    body += name;
    body += ">\r\n";
  }
  return body;
}

std::string BuildSoapEnvelopeWithBody(const std::string& namespaceUri, const std::string& method,
                                      const std::string& body) {
  std::string envelope;
  envelope.reserve(sizeof kEnvelopeStart + 2 * method.size() + namespaceUri.size() + body.size() + 64);
  envelope += kEnvelopeStart;
  envelope += "    <" + method + " xmlns=\"" + namespaceUri + "\">\r\n";
  envelope += body;
  envelope += "    </" + method + ">\r\n  </soap:Body>\r\n</soap:Envelope>";
  return envelope;
}

std::string BuildSoapFault(const std::string& typeName, const std::string& message, int32_t line,
                           const char* sourceFile) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
         "\t<soap:Body>\n"
         "\t\t<soap:Fault>\n"
         "\t\t\t<faultcode>soap:Server</faultcode>\n"
         "\t\t\t<faultstring>" +
         EscapeXml(typeName.c_str()) + ": " + EscapeXml(message.c_str()) +
         "\n\t\t\t</faultstring>\n"
         "\t\t\t<faultactor>" +
         EscapeXml(sourceFile) + " line " + std::to_string(line) +
         "</faultactor>\n"
         "\t\t\t<detail />\n"
         "\t\t</soap:Fault>\n"
         "\t</soap:Body>\n"
         "</soap:Envelope>\n";
}

std::string BuildSoapFaultFromCException(const CException* e, int32_t line, const char* sourceFile) {
  std::string typeName = "CException";
  std::string message = "Unknown error";
  if (e != nullptr) {
    if (const char* className = e->GetRuntimeClassName(); className != nullptr) {
      typeName = className;
    }
    message = FormatCExceptionText(*e, nullptr);
    const auto* wordException = dynamic_cast<const CZqWordProcessorException*>(e);
    if (wordException != nullptr && wordException->inner != nullptr) {
      message = FormatString("%s\r\nInner exception:\r\n%s", message.c_str(),
                             FormatCExceptionText(*wordException->inner, nullptr).c_str());
    }
  }
  return BuildSoapFault(typeName, message, line, sourceFile);
}

std::string BuildSoapFaultFromComError(const _com_error& e, int32_t line, const char* sourceFile) {
  return BuildSoapFault("_com_error", FormatComErrorText(e, nullptr), line, sourceFile);
}

std::string BuildSoapFaultFromStdException(const std::exception& e, int32_t line, const char* sourceFile) {
  return BuildSoapFault("std::exception", e.what(), line, sourceFile);
}
