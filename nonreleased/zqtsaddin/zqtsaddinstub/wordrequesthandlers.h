// The Word requests that need no save-back of their own: GetAllDocumentText, CreateNewDocument and PrintFile.
#pragma once

#include <string>

#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstubutils.h"

namespace ZqVirtualChannel {

// The handlers of the Word requests that need no save-back of their own.
// Each reads its parameters by name and answers in the Word listener's
// namespace; the files that only the handler uses are deleted by it, also
// when it fails.

// documentBytes → "GetAllDocumentTextResponse" with "documentText64", the
// base64 of the document's text. Word is started for this alone and quits.
// A text Word could not read, also after a silent failure, throws
// CZqException "Failed to get document text".
SoapRequestResult ProcessGetAllDocumentTextRequest(const SoapCallInfo& call, const std::string& version);

// saveFilePath, defaultText, openDocument → "CreateNewDocumentResponse" with
// "filePath" (= saveFilePath) and "fileData" (the new document as Word wrote
// it). The record holds the new local file and the remote path; with
// openDocument "true" and a document made, Word keeps it open for the user
// and the record holds Word and asks for the save-back. openDocument other
// than "true", "false" or empty throws before Word is started.
SoapRequestResult ProcessCreateNewDocumentRequest(const SoapCallInfo& call, const std::string& version);

// fileBytes → "PrintFileResponse" with "printFileResult": whether Word, a
// Word of its own that then quits, printed the file.
SoapRequestResult ProcessPrintFileRequest(const SoapCallInfo& call, const std::string& version);

}  // namespace ZqVirtualChannel
