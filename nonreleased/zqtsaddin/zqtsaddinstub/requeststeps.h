// The request loop's calls into the pieces that serve a request: payload decoding, SOAP reading, faults and the
// save-back.
#pragma once

#include <memory>
#include <string>

#include "platform/msxml/xmldomdocument.h"
#include "platform/wintypes/wintypes.h"

class CGenericWordProcessorApp;

namespace RequestSteps {

// A loaded SOAP request, as the dispatcher reads it.
using SoapDocumentPtr = XmlDomDocumentPtr;

// The SOAP text carried by a deflated packet body; throws when it cannot be
// decoded or claims a text longer than kMaxRequestSoapLength.
std::string DecodeAndDecompressSoapCall(const std::string& body);

// The SOAP text as a document; throws when the text is not well-formed XML or
// is longer than kMaxRequestSoapLength.
SoapDocumentPtr LoadSoapXml(const std::string& soapXml);

// Called in a catch block: the SOAP fault that answers the exception in
// flight (a CException, a _com_error or a std::exception), naming line and
// sourceFile as the catch site; empty for an exception of any other type.
std::string BuildSoapFaultForCurrentException(int32_t line, const char* sourceFile);

// Sends the document back to the calling side while Word shows it; returns
// when Word has quit or the listening ended otherwise.
void ListenForDocumentSave(const std::string& remoteFilePath, const std::string& localFile,
                           const std::shared_ptr<CGenericWordProcessorApp>& wordProcessorApp);

// Drops the process's local imaging application at the normal end.
void ReleaseLocalImagingApp();

}  // namespace RequestSteps
