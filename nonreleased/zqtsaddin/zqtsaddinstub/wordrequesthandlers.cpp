// The Word requests' handlers that need no save-back, and the pieces every Word handler shares.
#include "nonreleased/zqtsaddin/zqtsaddinstub/wordrequesthandlers.h"

#include "libraries/zqwendmarksharedlib/zqxmlutils.h"
#include "libraries/zqwordprocessorlib/genericwordprocessormanager.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/localfiles.h"
#include "platform/codepage/codepage.h"
#include "platform/launcher/launcher.h"

namespace ZqVirtualChannel {
namespace {

const char* BoolText(bool value) { return value ? "true" : "false"; }

}  // namespace

bool BoolParameter(const SoapCallInfo& call, const char* name) {
  const std::string text = Parameter(call, name);
  return !text.empty() && XmlStringToBool(text);
}

std::shared_ptr<CGenericWordProcessorApp> NewWordApplication() {
  return CGenericWordProcessorManager(wptMSWord).GetAppInstance();
}

SoapRequestResult ProcessGetAllDocumentTextRequest(const SoapCallInfo& call, const std::string&) {
  const ScopedLocalFile document(LocalFileFromParameter(call, "documentBytes"));
  std::string text;
  bool ok = false;
  {
    // Word is needed for this one reading only; letting it go quits it.
    const std::shared_ptr<CGenericWordProcessorApp> app = NewWordApplication();
    ok = FalseOnSilentFailure([&] { return app->GetAllDocumentText(document.Path(), text); });
  }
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
    const bool open = BoolParameter(call, "openDocument");
    const std::shared_ptr<CGenericWordProcessorApp> app = NewWordApplication();
    const bool ok =
        FalseOnSilentFailure([&] { return app->CreateNewDocument(result.localFile, Parameter(call, "defaultText")); });
    SoapEnvelopeWriter answer(WordProcessorListenerNamespace, "CreateNewDocumentResponse");
    answer.Parameter("filePath", saveFilePath.c_str());
    answer.Base64FileParameter("fileData", result.localFile);
    result.codedResponse = answer.Finish();
    if (open && ok) {
      // Whether Word showed it is not looked at: the save-back follows anyway.
      FalseOnSilentFailure([&] { return app->OpenDocument(result.localFile); });
      result.listenForSave = TRUE;
      result.wordProcessorApp = app;
    }
  });
}

SoapRequestResult ProcessPrintFileRequest(const SoapCallInfo& call, const std::string&) {
  bool ok = false;
  {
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

bool IsLaunchableUrl(const std::string& url) {
  if (url.empty() || url[0] == '-')
    return false;
  for (const char c : url) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F)
      return false;
  }
  const size_t colon = url.find(':');
  if (colon == std::string::npos)
    return false;
  std::string scheme = url.substr(0, colon);
  for (char& c : scheme)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

SoapRequestResult ProcessLaunchUrlRequest(const SoapCallInfo& call, const std::string&) {
  const std::string url = Parameter(call, "url");
  bool launched = false;
  if (IsLaunchableUrl(url))
    launched = ZqLauncher::OpenUrl(Windows1252ToUtf8(url), kLaunchUrlWaitMilliseconds) != ZqLauncher::UrlLaunch::Failed;
  SoapRequestResult result;
  result.response = BuildSoapEnvelope(WordProcessorListenerNamespace, "LaunchUrlResponse", "LaunchUrlResult",
                                      BoolText(launched), nullptr);
  return result;
}

}  // namespace ZqVirtualChannel
