// The Word requests that leave a document open for the user, who edits it while the worker sends it back.
#pragma once

#include <string>

#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstubutils.h"

namespace ZqVirtualChannel {

// Each of these answers whether Word opened the document ("false" also after a
// silent Word failure), and its record holds Word, the local file, the path on
// the calling side and, when Word opened it, the request for the save-back.
// When the handler fails, the file the record would hold is deleted first.

// documentFilePath, documentBytes → "OpenDocumentResponse" with
// "openDocumentResult". The local file is named from documentFilePath.
SoapRequestResult ProcessOpenDocumentRequest(const SoapCallInfo& call, const std::string& version);

// templateFilePath, templateBytes, mergeInfoBytes → "OpenTemplateResponse"
// with "openTemplateResult". The template is named from templateFilePath; the
// merge data, default-named, is deleted right after Word took it.
SoapRequestResult ProcessOpenTemplateRequest(const SoapCallInfo& call, const std::string& version);

// saveFilePath, baseTemplateBytes (may be empty), blankMergeInfoBytes →
// "CreateTemplateResponse" with "openTemplateResult", "filePath" (=
// saveFilePath) and "fileData" (the new template as Word saved it). One Word
// builds the template into a new local file named from saveFilePath and
// quits; another opens it for the user. The base template and the blank merge
// data stay in the temporary folder: Word keeps them attached to the template.
SoapRequestResult ProcessCreateTemplateRequest(const SoapCallInfo& call, const std::string& version);

}  // namespace ZqVirtualChannel
