// The Word requests that leave a document open for the user: OpenDocument, OpenTemplate and CreateTemplate.
#include "nonreleased/zqtsaddin/zqtsaddinstub/savebackhandlers.h"

#include <memory>
#include <utility>

#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/handlersupport.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/localfiles.h"

namespace ZqVirtualChannel {

// Decodes documentBytes into a local file named from documentFilePath, then opens it in a new
// Word. The result keeps Word even when the open failed, but asks for the save-back only when the
// open returned true.
SoapRequestResult ProcessOpenDocumentRequest(const SoapCallInfo& call, const std::string&) {
  const std::string documentFilePath = Parameter(call, "documentFilePath");
  return WithLocalFile(LocalFileFromParameter(call, "documentBytes", documentFilePath), [&](auto& result) {
    const std::shared_ptr<CGenericWordProcessorApp> app = NewWordApplication();
    // A silent Word failure becomes false here. Any other exception leaves the lambda and fails
    // the request through WithLocalFile.
    const bool ok = FalseOnSilentFailure([&] { return app->OpenDocument(result.localFile); });
    result.listenForSave = ok ? TRUE : FALSE;
    result.wordProcessorApp = app;
    result.remoteFilePath = documentFilePath;
    result.response = BuildSoapEnvelope(WordProcessorListenerNamespace, "OpenDocumentResponse", "openDocumentResult",
                                        BoolText(ok), nullptr);
  });
}

// Like OpenDocument, but Word opens the template with a merge data file decoded from
// mergeInfoBytes.
SoapRequestResult ProcessOpenTemplateRequest(const SoapCallInfo& call, const std::string&) {
  const std::string templateFilePath = Parameter(call, "templateFilePath");
  return WithLocalFile(LocalFileFromParameter(call, "templateBytes", templateFilePath), [&](auto& result) {
    // Declared outside the block so that Word outlives the merge data file, which goes at the
    // block's end.
    std::shared_ptr<CGenericWordProcessorApp> app;
    bool ok = false;
    {
      // Deleted when the block ends, right after OpenTemplate returned or threw.
      const ScopedLocalFile mergeData(LocalFileFromParameter(call, "mergeInfoBytes"));
      app = NewWordApplication();
      ok = FalseOnSilentFailure([&] { return app->OpenTemplate(result.localFile, mergeData.Path()); });
    }
    result.listenForSave = ok ? TRUE : FALSE;
    result.wordProcessorApp = app;
    result.remoteFilePath = templateFilePath;
    result.response = BuildSoapEnvelope(WordProcessorListenerNamespace, "OpenTemplateResponse", "openTemplateResult",
                                        BoolText(ok), nullptr);
  });
}

SoapRequestResult ProcessCreateTemplateRequest(const SoapCallInfo& call, const std::string&) {
  const std::string saveFilePath = Parameter(call, "saveFilePath");
  const std::string baseTemplateBytes = Parameter(call, "baseTemplateBytes");
  // An empty baseTemplateBytes gives an empty path, and no base file is made. The scoped files
  // delete the base and merge data if anything up to and including CreateEmptyLocalFile throws.
  ScopedLocalFile baseFile(baseTemplateBytes.empty() ? std::string()
                                                     : LocalFileFromBase64(baseTemplateBytes, saveFilePath));
  ScopedLocalFile mergeDataFile(LocalFileFromParameter(call, "blankMergeInfoBytes"));
  std::string localFile = CreateEmptyLocalFile(saveFilePath);
  // Once the template can be built these two stay: it keeps them attached.
  const std::string baseTemplate = baseFile.Release();
  const std::string mergeData = mergeDataFile.Release();
  return WithLocalFile(std::move(localFile), [&](auto& result) {
    result.remoteFilePath = saveFilePath;
    {
      // The Word that builds the template quits when it is let go.
      const std::shared_ptr<CGenericWordProcessorApp> builder = NewWordApplication();
      // The builder's outcome is dropped: only OpenTemplate below decides ok.
      FalseOnSilentFailure([&] {
        builder->CreateTemplate(baseTemplate, mergeData, FALSE, result.localFile.c_str(), nullptr);
        return true;
      });
    }
    // The same merge data path the builder used is opened with the template.
    const std::shared_ptr<CGenericWordProcessorApp> app = NewWordApplication();
    const bool ok = FalseOnSilentFailure([&] { return app->OpenTemplate(result.localFile, mergeData); });
    result.listenForSave = ok ? TRUE : FALSE;
    result.wordProcessorApp = app;
    // Built with the writer because the answer carries the file, read from the local file as the
    // builder saved it, before the user edits. It goes in codedResponse rather than response.
    SoapEnvelopeWriter answer(WordProcessorListenerNamespace, "CreateTemplateResponse");
    answer.Parameter("openTemplateResult", BoolText(ok));
    answer.Parameter("filePath", saveFilePath.c_str());
    answer.Base64FileParameter("fileData", result.localFile);
    result.codedResponse = answer.Finish();
  });
}

}  // namespace ZqVirtualChannel
