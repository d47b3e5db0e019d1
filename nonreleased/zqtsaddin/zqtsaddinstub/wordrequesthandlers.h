// The Word requests' handlers and what they share: their parameters, a new local Word and the silent failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "libraries/errors/zqexception.h"
#include "libraries/zqwordprocessorlib/genericwordprocessorapp.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/localfiles.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstubutils.h"

namespace ZqVirtualChannel {

// A request parameter's text; a parameter missing from the request reads as
// the empty text.
inline std::string Parameter(const SoapCallInfo& call, const char* name) {
  return GetSoapParameter(call.parameters, name);
}

// A request boolean: "true" or "false"; empty (or missing) counts as false and
// any other text throws CZqException "Unexpected bool XML string: %s".
bool BoolParameter(const SoapCallInfo& call, const char* name);

// A new local Word application (type wptMSWord). It quits Word when the last
// owner lets it go, unless it was handed to the user.
std::shared_ptr<CGenericWordProcessorApp> NewWordApplication();

// Runs a Word call that answers true or false. A silent word-processor
// failure (CZqWordProcessorException of kind 0) counts as false; every other
// exception passes on to the dispatcher, which answers with a fault.
template <class Call>
bool FalseOnSilentFailure(Call&& call) {
  try {
    return call();
  } catch (const CZqWordProcessorException& e) {
    if (e.kind != CZqWordProcessorException::kindSilent)
      throw;
    return false;
  }
}

// Runs fill with the record whose local file is already made; a failed
// request returns no record, so its local file is deleted here.
template <class Fill>
SoapRequestResult WithLocalFile(std::string localFile, Fill&& fill) {
  SoapRequestResult result;
  result.localFile = std::move(localFile);
  try {
    fill(result);
  } catch (...) {
    DeleteLocalFile(result.localFile);
    throw;
  }
  return result;
}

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

// How long LaunchUrl waits for the URL's handler to say whether it opened it.
constexpr uint32_t kLaunchUrlWaitMilliseconds = 10000;

// Whether LaunchUrl may hand url over: its scheme (the text before the first
// ":", in any letter case) is http, https or mailto, it holds no byte below
// 0x20 and no 0x7F, and it does not begin with "-" (which a handler could read
// as an option).
bool IsLaunchableUrl(const std::string& url);

// url → "LaunchUrlResponse" with "LaunchUrlResult": "true" when the URL's
// handler took it (it ended with exit code 0, or is still running after
// kLaunchUrlWaitMilliseconds), "false" when it failed or did not start, and
// "false" without starting anything for a URL that IsLaunchableUrl refuses.
SoapRequestResult ProcessLaunchUrlRequest(const SoapCallInfo& call, const std::string& version);

}  // namespace ZqVirtualChannel
