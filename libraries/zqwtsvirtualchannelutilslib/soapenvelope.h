// SOAP envelopes and SOAP faults as the system writes them, and the namespaces of its methods.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <exception>
#include <string>

#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "platform/com/comerror.h"
#include "platform/mfc/cexception.h"

// The web host in every namespace the system puts on its method elements. Both
// ends carry this one value; nobody checks the namespace of what arrives.
#define ZQ_SOAP_NAMESPACE_HOST "www.pelmora.com"
inline constexpr char SoapNamespaceHost[] = ZQ_SOAP_NAMESPACE_HOST;

// The worker's Word answers, "MSWordInstalledResponse" and "SaveDocument".
inline constexpr char WordProcessorListenerNamespace[] =
    "https://" ZQ_SOAP_NAMESPACE_HOST "/unmanaged.libraries.zqwordprocessorlib.ZqVTSCMSWordListener";
// Word calls sent by the calling side.
inline constexpr char WordProcessorStubNamespace[] = "https://" ZQ_SOAP_NAMESPACE_HOST "/unmanaged.zqwordprocessorstub";
// Imaging calls and the worker's imaging answers.
inline constexpr char CanfieldLinkStubNamespace[] = "https://" ZQ_SOAP_NAMESPACE_HOST "/unmanaged.zqcanfieldlinkstub";

// The envelope around one method element in namespaceUri whose children are
// the name/value pairs that follow method, ended by a null name. A null value
// is written as an empty element. Lines end in "\r\n", the last one without.
std::string BuildSoapEnvelope(const std::string& namespaceUri, const char* method, ...) __attribute__((sentinel));
std::string BuildSoapEnvelopeV(const std::string& namespaceUri, const char* method, va_list pairs);

// The body text for name/value pairs ended by a null name: one line
// "<name>value</name>\r\n" per pair, the value escaped, the name as it is.
std::string WriteSoapParameters(va_list pairs);

// The envelope around a method element holding a ready body text.
std::string BuildSoapEnvelopeWithBody(const std::string& namespaceUri, const std::string& method,
                                      const std::string& body);

// BuildSoapEnvelope(namespaceUri, method, child, <base64 of length bytes at
// bytes>, nullptr), the base64 text encoded straight into the envelope (it
// holds nothing to escape).
std::string BuildSoapEnvelopeWithBase64(const std::string& namespaceUri, const char* method, const char* child,
                                        const unsigned char* bytes, size_t length);

// A SOAP envelope coded into its packet body as it is written: the text
// BuildSoapEnvelope makes of the same pairs, written a parameter at a time, so
// that a large value (a document, a bitmap, a list of images) goes from its
// bytes straight into the body and the whole text is never held.
class SoapEnvelopeWriter {
 public:
  // Writes the envelope's start around method in namespaceUri.
  SoapEnvelopeWriter(const std::string& namespaceUri, const std::string& method);

  // "<name>" + EscapeXml(value) + "</name>\r\n"; a null value gives an empty element.
  void Parameter(const char* name, const char* value);
  // "<name>" + the base64 of length bytes + "</name>\r\n".
  void Base64Parameter(const char* name, const unsigned char* bytes, size_t length);
  // The same for the whole file at path, read a piece at a time; fails as
  // CBase64::EncodeFromFile fails.
  void Base64FileParameter(const char* name, const std::string& path);
  // Where a parameter written in parts goes.
  ZqVirtualChannel::SoapPayloadWriter& Payload() { return m_payload; }

  // Writes the envelope's end and gives the body. The writer is done afterwards.
  ZqVirtualChannel::SoapPayloadBody Finish();

 private:
  std::string m_method;
  ZqVirtualChannel::SoapPayloadWriter m_payload;
};

// The SOAP fault the worker answers a failed request with: faultcode
// soap:Server, faultstring "<type name>: <message>" followed by "\n\t\t\t",
// faultactor "<source file> line <line>", an empty detail. Lines end in "\n",
// the last one too.
std::string BuildSoapFault(const std::string& typeName, const std::string& message, int32_t line,
                           const char* sourceFile);

// Faults for a caught exception: the class name and text of e ("CException"
// and "Unknown error" when e is null; a word-processor exception's inner
// exception is added to the text), "_com_error" and the COM error's text, or
// "std::exception" and what().
std::string BuildSoapFaultFromCException(const CException* e, int32_t line, const char* sourceFile);
std::string BuildSoapFaultFromComError(const _com_error& e, int32_t line, const char* sourceFile);
std::string BuildSoapFaultFromStdException(const std::exception& e, int32_t line, const char* sourceFile);
