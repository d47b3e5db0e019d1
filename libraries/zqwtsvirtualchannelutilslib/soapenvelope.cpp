// SOAP envelopes and SOAP faults as the system writes them.
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"

#include <cstring>

#include "libraries/errors/zqexception.h"
#include "libraries/zqdatautilitieslib/base64.h"
#include "libraries/zqwendmarksharedlib/zqxmlutils.h"

namespace {

// The fixed head of each envelope: the declaration, the Envelope with its xsi, xsd and soap
// namespaces, and the opening Body, each line ending in CRLF.
constexpr char kEnvelopeStart[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n"
    "  <soap:Body>\r\n";

// Only a reserve estimate: sizeof counts the terminating nul, the method name appears in both its
// tags, and the 58 fixed characters around the method fit in 64; a low guess only costs a
// reallocation.
size_t EnvelopeLength(const std::string& namespaceUri, const std::string& method, size_t bodyLength) {
  return sizeof kEnvelopeStart + 2 * method.size() + namespaceUri.size() + bodyLength + 64;
}

// The method element sets namespaceUri as the default namespace, so every parameter element
// written inside it belongs to that namespace too.
void StartEnvelope(std::string& envelope, const std::string& namespaceUri, const std::string& method) {
  envelope += kEnvelopeStart;
  envelope += "    <";
  envelope += method;
  envelope += " xmlns=\"";
  envelope += namespaceUri;
  envelope += "\">\r\n";
}

void EndEnvelope(std::string& envelope, const std::string& method) {
  envelope += "    </";
  envelope += method;
  envelope += ">\r\n  </soap:Body>\r\n</soap:Envelope>";
}

// Only the value is escaped; the name is written as given, and each parameter ends its own CRLF
// line.
void AppendParameter(std::string& body, const char* name, const char* value) {
  body += '<';
  body += name;
  body += '>';
  AppendEscapedXml(body, value);
  body += "</";
  body += name;
  body += ">\r\n";
}

// Arguments come as name, value pairs ended by a null name; each value is read right after its
// name.
void AppendSoapParameters(std::string& body, va_list pairs) {
  for (const char* name = va_arg(pairs, const char*); name != nullptr; name = va_arg(pairs, const char*))
    AppendParameter(body, name, va_arg(pairs, const char*));
}

}  // namespace

std::string BuildSoapEnvelope(const std::string& namespaceUri, const char* method, ...) {
  va_list pairs;
  va_start(pairs, method);
  std::string envelope = BuildSoapEnvelopeV(namespaceUri, method, pairs);
  va_end(pairs);
  return envelope;
}

std::string BuildSoapEnvelopeV(const std::string& namespaceUri, const char* method, va_list pairs) {
  // Written in place: the values, escaped, go straight into the envelope, so
  // a large value is copied once.
  const std::string methodText = method != nullptr ? method : "";
  size_t valuesLength = 0;
  va_list sizing;
  // A va_list can be walked once, so sizing walks a copy and pairs is left for
  // AppendSoapParameters.
  va_copy(sizing, pairs);
  for (const char* name = va_arg(sizing, const char*); name != nullptr; name = va_arg(sizing, const char*)) {
    const char* value = va_arg(sizing, const char*);
    // Seven is the tag text around the name: "<", ">", "</" and ">\r\n". For name "text" and value
    // "ab" this gives 2*4+7+2 = 17, before escaping lengthens the value.
    valuesLength += 2 * strlen(name) + 7 + (value != nullptr ? strlen(value) : 0);
  }
  va_end(sizing);
  std::string envelope;
  envelope.reserve(EnvelopeLength(namespaceUri, methodText, valuesLength));
  StartEnvelope(envelope, namespaceUri, methodText);
  AppendSoapParameters(envelope, pairs);
  EndEnvelope(envelope, methodText);
  return envelope;
}

std::string WriteSoapParameters(va_list pairs) {
  std::string body;
  AppendSoapParameters(body, pairs);
  return body;
}

std::string BuildSoapEnvelopeWithBody(const std::string& namespaceUri, const std::string& method,
                                      const std::string& body) {
  std::string envelope;
  envelope.reserve(EnvelopeLength(namespaceUri, method, body.size()));
  StartEnvelope(envelope, namespaceUri, method);
  envelope += body;
  EndEnvelope(envelope, method);
  return envelope;
}

std::string BuildSoapEnvelopeWithBase64(const std::string& namespaceUri, const char* method, const char* child,
                                        const unsigned char* bytes, size_t length) {
  const std::string methodText = method != nullptr ? method : "";
  // Base64 gives 4 characters for each started group of 3 bytes, so 10 bytes reserve (3+1)*4 = 16.
  const size_t encodedLength = (length / 3 + (length % 3 != 0)) * 4;
  std::string envelope;
  envelope.reserve(EnvelopeLength(namespaceUri, methodText, 2 * strlen(child) + 7 + encodedLength));
  StartEnvelope(envelope, namespaceUri, methodText);
  envelope += '<';
  envelope += child;
  envelope += '>';
  CBase64::AppendEncoded(envelope, bytes, length, false);
  envelope += "</";
  envelope += child;
  envelope += ">\r\n";
  EndEnvelope(envelope, methodText);
  return envelope;
}

// The envelope head goes into m_payload at once; parameters are appended in call order, and Finish
// adds the closing tags, so every parameter must come before it.
SoapEnvelopeWriter::SoapEnvelopeWriter(const std::string& namespaceUri, const std::string& method) : m_method(method) {
  std::string start;
  StartEnvelope(start, namespaceUri, method);
  m_payload.Append(start);
}

void SoapEnvelopeWriter::Parameter(const char* name, const char* value) {
  std::string line;
  AppendParameter(line, name, value);
  m_payload.Append(line);
}

void SoapEnvelopeWriter::Base64Parameter(const char* name, const unsigned char* bytes, size_t length) {
  m_payload.Append(std::string("<") + name + ">");
  m_payload.AppendBase64(bytes, length);
  m_payload.Append(std::string("</") + name + ">\r\n");
}

// The file is read and encoded in pieces of kPayloadPieceLength, and the empty AppendBase64 call
// follows the last piece before the closing tag is written.
void SoapEnvelopeWriter::Base64FileParameter(const char* name, const std::string& path) {
  m_payload.Append(std::string("<") + name + ">");
  CBase64::ReadFileInPieces(path, ZqVirtualChannel::kPayloadPieceLength,
                            [&](const BYTE* bytes, size_t length) { m_payload.AppendBase64(bytes, length, true); });
  m_payload.AppendBase64(nullptr, 0);
  m_payload.Append(std::string("</") + name + ">\r\n");
}

ZqVirtualChannel::SoapPayloadBody SoapEnvelopeWriter::Finish() {
  std::string end;
  EndEnvelope(end, m_method);
  m_payload.Append(end);
  return m_payload.Finish();
}

// Faults use LF and tabs rather than the envelopes' CRLF; faultstring holds "type: message" and
// faultactor "source line N", both escaped.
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

// A null e gives "CException" and "Unknown error"; a null class name keeps "CException"; a
// word-processor exception with an inner one adds the inner text after an "Inner exception:" line.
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

// The type name is fixed as "_com_error", with the message taken from FormatComErrorText.
std::string BuildSoapFaultFromComError(const _com_error& e, int32_t line, const char* sourceFile) {
  return BuildSoapFault("_com_error", FormatComErrorText(e, nullptr), line, sourceFile);
}

// The type name is fixed as "std::exception", with what() as the message.
std::string BuildSoapFaultFromStdException(const std::exception& e, int32_t line, const char* sourceFile) {
  return BuildSoapFault("std::exception", e.what(), line, sourceFile);
}
