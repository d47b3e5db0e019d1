// The handlers of the requests that need the mail-merge and merge-field machinery.
#pragma once

#include <string>

#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstubutils.h"

namespace ZqVirtualChannel {

// templateBytes, templateExtension → "LoadTemplateMergeFieldsResponse" whose
// body is "<fields>" and, for each merge-field name of the template in the
// case-insensitive sorted order, "<field>name</field>\n" (the name escaped
// for XML), then "</fields>". The template is written to a default-named
// local file and read without Word (a Word 97-2003 template through its
// piece table, else its raw bytes; "dotx" and "dotm" as Office 2007
// packages); the file is deleted however the request ends. A package that
// cannot be read fails the request with its reader's text.
SoapRequestResult ProcessLoadTemplateMergeFieldsRequest(const SoapCallInfo& call, const std::string& version);

}  // namespace ZqVirtualChannel
