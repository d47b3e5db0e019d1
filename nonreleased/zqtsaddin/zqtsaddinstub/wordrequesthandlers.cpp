// The Word requests' handlers that need no save-back.
#include "nonreleased/zqtsaddin/zqtsaddinstub/wordrequesthandlers.h"

#include <memory>

#include "libraries/errors/zqexception.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/handlersupport.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/localfiles.h"

namespace ZqVirtualChannel {

// Writes documentBytes to a local file that ScopedLocalFile deletes when the function leaves, also
// when it throws. Word lives only in the inner block, so it is let go, and quits, before the text
// is checked or answered; the tests see exactly one Application.Quit on success and on failure.
SoapRequestResult ProcessGetAllDocumentTextRequest(const SoapCallInfo& call, const std::string&) {
  const ScopedLocalFile document(LocalFileFromParameter(call, "documentBytes"));
  std::string text;
  bool ok = false;
  {
    // Word is needed for this one reading only; letting it go quits it.
    const std::shared_ptr<CGenericWordProcessorApp> app = NewWordApplication();
    // FalseOnSilentFailure turns a silent failure into false, so it reaches the fault below. Other
    // failures, such as a document Word cannot parse, throw through unchanged as their own
    // exception.
    ok = FalseOnSilentFailure([&] { return app->GetAllDocumentText(document.Path(), text); });
  }
  // Reached only after Word was released; the local file is still deleted on the way out because
  // ScopedLocalFile outlives the throw.
  if (!ok)
    ThrowZqException(CZqException(571, __FILE__), "Failed to get document text");
  SoapEnvelopeWriter answer(WordProcessorListenerNamespace, "GetAllDocumentTextResponse");
  answer.Base64Parameter("documentText64", reinterpret_cast<const BYTE*>(text.data()), text.size());
  SoapRequestResult result;
  result.codedResponse = answer.Finish();
  return result;
}

SoapRequestResult ProcessCreateNewDocumentRequest(const SoapCallInfo& call, const std::string&) {
  const std::string saveFilePath = Parameter(call, "saveFilePath");
  return WithLocalFile(CreateEmptyLocalFile(saveFilePath), [&](SoapRequestResult& result) {
    result.remoteFilePath = saveFilePath;
    // Read before Word is started, so an unreadable flag such as "yes" throws with no Word journal
    // and no local file left.
    const bool open = BoolParameter(call, "openDocument");
    const std::shared_ptr<CGenericWordProcessorApp> app = NewWordApplication();
    const bool ok =
        FalseOnSilentFailure([&] { return app->CreateNewDocument(result.localFile, Parameter(call, "defaultText")); });
    // The answer is written from the local file whatever ok is; only opening the document depends
    // on ok.
    SoapEnvelopeWriter answer(WordProcessorListenerNamespace, "CreateNewDocumentResponse");
    answer.Parameter("filePath", saveFilePath.c_str());
    answer.Base64FileParameter("fileData", result.localFile);
    result.codedResponse = answer.Finish();
    if (open && ok) {
      // Whether Word showed it is not looked at: the save-back follows anyway.
      FalseOnSilentFailure([&] { return app->OpenDocument(result.localFile); });
      // Keeping app in the record keeps Word running for the save-back. In every other case app
      // goes out of scope here and Word quits.
      result.listenForSave = TRUE;
      result.wordProcessorApp = app;
    }
  });
}

SoapRequestResult ProcessPrintFileRequest(const SoapCallInfo& call, const std::string&) {
  bool ok = false;
  {
    // File and Word share one block, so Word is reset and quits before the block ends and deletes
    // the file. A silent print failure becomes "false" in the answer rather than a fault.
    const ScopedLocalFile file(LocalFileFromParameter(call, "fileBytes"));
    std::shared_ptr<CGenericWordProcessorApp> app = NewWordApplication();
    ok = FalseOnSilentFailure([&] { return app->PrintFile(file.Path()); });
    app.reset();
  }
  SoapRequestResult result;
  result.response =
      BuildSoapEnvelope(WordProcessorListenerNamespace, "PrintFileResponse", "printFileResult", BoolText(ok), nullptr);
  return result;
}

}  // namespace ZqVirtualChannel
