// The forwarding Word application: each operation as one blocking call to the worker over the installed channel.
#include "libraries/zqwordprocessorlib/vtscmswordapp.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "libraries/errors/zqexception.h"
#include "libraries/zqdatautilitieslib/base64.h"
#include "libraries/zqdatautilitieslib/variantutils.h"
#include "libraries/zqwendmarksharedlib/zqxmlutils.h"
#include "libraries/zqwtsvirtualchannelutilslib/installedchannel.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "platform/file/filesystem.h"
#include "platform/filedialog/filedialog.h"
#include "platform/notifier/notifier.h"

namespace {

// Ends every parameter list: the call reads names as const char* until a null one.
const char* const kEndOfParameters = nullptr;

std::shared_ptr<IZqInstalledChannel> RequireChannel(const char* operation) {
  std::shared_ptr<IZqInstalledChannel> channel = GetInstalledChannel();
  if (!channel)
    ZQ_THROW("%s - no channel is installed", operation);
  return channel;
}

// A bool answer's result. The decoder always gives a value for the answers of
// these calls; one without a value (an answer element the decoder does not
// know) cannot say yes, so it counts as no.
bool BoolResult(const SoapCallResult& answer) {
  return !answer.aborted && answer.value && *std::static_pointer_cast<int>(answer.value) != 0;
}

// What the file system shows of a path, to tell whether a call wrote there.
struct FileMark {
  bool exists = false;
  bool folder = false;
  uint64_t size = 0;
  FILETIME lastWriteTime;

  bool operator==(const FileMark& other) const {
    return exists == other.exists && folder == other.folder && size == other.size &&
           lastWriteTime.dwLowDateTime == other.lastWriteTime.dwLowDateTime &&
           lastWriteTime.dwHighDateTime == other.lastWriteTime.dwHighDateTime;
  }
};

FileMark MarkOf(const std::string& path) {
  FileMark mark;
  const std::string systemPath = ZqFile::ToSystemPath(path);
  const size_t slash = systemPath.rfind('/');
  const std::string name = slash == std::string::npos ? systemPath : systemPath.substr(slash + 1);
  std::vector<ZqFile::FoundFile> found;
  if (name.empty() || !ZqFile::FindFiles(path, found))
    return mark;
  // A name holding "*" or "?" is searched as a pattern: only the entry of
  // exactly that name is the file.
  for (const ZqFile::FoundFile& entry : found) {
    if (entry.name != name)
      continue;
    mark.exists = true;
    mark.folder = (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    mark.size = entry.size;
    mark.lastWriteTime = entry.lastWriteTime;
  }
  return mark;
}

// The remote installed answer, known once a call was not aborted. The host
// may ask from several threads at once, so it is kept under a lock.
std::mutex g_installedMutex;
bool g_installedKnown = false;
LONG g_installedValue = 0;

}  // namespace

void CVTSCMSWordApp::EnsureAccess() {}

bool CVTSCMSWordApp::OpenDocument(const std::string& filePath) {
  std::shared_ptr<IZqInstalledChannel> channel = RequireChannel("CVTSCMSWordApp::OpenDocument");
  const std::string documentBytes = CBase64::EncodeFromFile(filePath, false);
  SoapCallResult answer;
  channel->GlobalChannel().InvokeBlockingSoapCall(&answer, WordProcessorStubNamespace, "OpenDocument",
                                                  "documentFilePath", filePath.c_str(), "documentBytes",
                                                  documentBytes.c_str(), kEndOfParameters);
  return BoolResult(answer);
}

bool CVTSCMSWordApp::OpenTemplate(const std::string& templatePath, const std::string& mergeInfoPath) {
  std::shared_ptr<IZqInstalledChannel> channel = RequireChannel("CVTSCMSWordApp::OpenTemplate");
  const std::string templateBytes = CBase64::EncodeFromFile(templatePath, false);
  const std::string mergeInfoBytes = CBase64::EncodeFromFile(mergeInfoPath, false);
  SoapCallResult answer;
  channel->GlobalChannel().InvokeBlockingSoapCall(
      &answer, WordProcessorStubNamespace, "OpenTemplate", "templateFilePath", templatePath.c_str(), "templateBytes",
      templateBytes.c_str(), "mergeInfoBytes", mergeInfoBytes.c_str(), kEndOfParameters);
  return BoolResult(answer);
}

void CVTSCMSWordApp::CreateTemplate(const std::string& baseTemplatePath, const std::string& blankMergeInfoPath,
                                    BOOL /*showWord*/, const char* /*savePath*/, const char* initialFolder) {
  std::shared_ptr<IZqInstalledChannel> channel = RequireChannel("CVTSCMSWordApp::CreateTemplate");
  ZqFileDialog::SaveFileDialogRequest request;
  request.defaultExtension = "dot";
  request.flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
  request.filter = "Microsoft Word Templates|*.dot;*.dotx;*.dotm||";
  request.title = "Create a New Template";
  request.initialFolder = initialFolder != nullptr ? initialFolder : "";
  std::string chosenPath;
  if (!ZqFileDialog::ShowSaveFileDialog(request, chosenPath))
    return;

  const std::string baseTemplateBytes =
      baseTemplatePath.empty() ? std::string() : CBase64::EncodeFromFile(baseTemplatePath, false);
  const std::string blankMergeInfoBytes =
      blankMergeInfoPath.empty() ? std::string() : CBase64::EncodeFromFile(blankMergeInfoPath, false);
  // Neither the answer's value nor an abort matters: the decoder writes the
  // new template at the chosen path, and Word shows it on the user's machine.
  SoapCallResult answer;
  channel->GlobalChannel().InvokeBlockingSoapCall(&answer, WordProcessorStubNamespace, "CreateTemplate", "saveFilePath",
                                                  chosenPath.c_str(), "baseTemplateBytes", baseTemplateBytes.c_str(),
                                                  "blankMergeInfoBytes", blankMergeInfoBytes.c_str(), kEndOfParameters);
}

bool CVTSCMSWordApp::GetAllDocumentText(const std::string& documentPath, std::string& text) {
  std::shared_ptr<IZqInstalledChannel> channel = RequireChannel("CVTSCMSWordApp::GetAllDocumentText");
  const std::string documentBytes = CBase64::EncodeFromFile(documentPath, false);
  SoapCallResult answer;
  channel->GlobalChannel().InvokeBlockingSoapCall(&answer, WordProcessorStubNamespace, "GetAllDocumentText",
                                                  "documentBytes", documentBytes.c_str(), kEndOfParameters);
  if (answer.aborted)
    return false;
  if (!answer.value)
    ZQ_THROW("%s - null return value", "CVTSCMSWordApp::GetAllDocumentText");
  text = *std::static_pointer_cast<std::string>(answer.value);
  return true;
}

bool CVTSCMSWordApp::Merge(const std::string& templatePath, const std::string& mergeInfoPath,
                           const std::vector<std::string>& tempFiles, const std::string& savePath, MergeTarget target,
                           LONG flags, const std::string& emailSubject, MergeProgressCallback /*progress*/) {
  std::shared_ptr<IZqInstalledChannel> channel = RequireChannel("CVTSCMSWordApp::Merge");
  const std::string templateBytes = CBase64::EncodeFromFile(templatePath, false);
  const std::string mergeInfoBytes = CBase64::EncodeFromFile(mergeInfoPath, false);

  // Each file once, in text order; letter case makes a different file.
  std::vector<std::string> paths = tempFiles;
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  std::string entries;
  for (const std::string& path : paths)
    entries += FormatString("<tempFile filePath=\"%s\">%s</tempFile>\r\n", EscapeXml(path.c_str()).c_str(),
                            CBase64::EncodeFromFile(path, false).c_str());
  const std::string tempFilesXml = FormatString("<tempFiles>%s</tempFiles>", entries.c_str());

  VARIANT flagsValue;
  flagsValue.vt = VT_UI4;
  flagsValue.ulVal = static_cast<ULONG>(flags);
  const std::string mergeFlags = AsString(flagsValue);
  const char* mergeTo = target == mtEMail ? "mtEMail" : "mtNewDocument";

  // The decoder writes the merged document at savePath before the call returns.
  SoapCallResult answer;
  channel->GlobalChannel().InvokeBlockingSoapCall(
      &answer, WordProcessorStubNamespace, "Merge", "templateBytes", templateBytes.c_str(), "mergeInfoBytes",
      mergeInfoBytes.c_str(), "saveFilePathName", savePath.c_str(), "mergeTo", mergeTo, "mergeFlags",
      mergeFlags.c_str(), "emailSubject", emailSubject.c_str(), "tempFiles", tempFilesXml.c_str(), kEndOfParameters);
  return BoolResult(answer);
}

bool CVTSCMSWordApp::CreateNewDocument(const std::string& savePath, const std::string& defaultText) {
  std::shared_ptr<IZqInstalledChannel> channel = RequireChannel("CVTSCMSWordApp::CreateNewDocument");
  // The answer carries no result: only the file its decoder writes tells
  // that the worker made the document. A file already at savePath must not
  // pass for one, so the file is compared with what was there before the call
  // (its size and last write time). A rewrite of the same size within one
  // tick of the file system's clock after the earlier write looks unchanged
  // and counts as not made.
  const FileMark before = MarkOf(savePath);
  SoapCallResult answer;
  channel->GlobalChannel().InvokeBlockingSoapCall(&answer, WordProcessorStubNamespace, "CreateNewDocument",
                                                  "saveFilePath", savePath.c_str(), "defaultText", defaultText.c_str(),
                                                  "openDocument", "false", kEndOfParameters);
  if (answer.aborted)
    return false;
  const FileMark after = MarkOf(savePath);
  return after.exists && !after.folder && after.size > 0 && !(after == before);
}

bool CVTSCMSWordApp::PrintFile(const std::string& filePath) {
  // The channel test shows its own message when it fails.
  std::shared_ptr<IZqInstalledChannel> channel = GetInstalledChannel();
  if (!channel || !channel->InitialTestConnectionSucceeded())
    return false;
  channel->InitGlobalListener();
  const std::string fileBytes = CBase64::EncodeFromFile(filePath, false);
  SoapCallResult answer;
  channel->GlobalChannel().InvokeBlockingSoapCall(&answer, WordProcessorStubNamespace, "PrintFile", "fileBytes",
                                                  fileBytes.c_str(), kEndOfParameters);
  return BoolResult(answer);
}

BOOL CVTSCMSWordApp::CheckMSWordInstalled() {
  std::shared_ptr<IZqInstalledChannel> channel = GetInstalledChannel();
  if (!channel)
    return FALSE;
  LONG value = 0;
  {
    std::lock_guard<std::mutex> lock(g_installedMutex);
    if (!g_installedKnown) {
      channel->InitGlobalListener();
      SoapCallResult answer;
      channel->GlobalChannel().InvokeBlockingSoapCall(&answer, WordProcessorStubNamespace, "CheckMSWordInstalled",
                                                      kEndOfParameters);
      if (answer.aborted)
        return FALSE;
      if (!answer.value)
        ZQ_THROW("%s - null return value", "CVTSCMSWordApp::CheckMSWordInstalled");
      // The decoded "isInstalled": an int.
      g_installedValue = *std::static_pointer_cast<int>(answer.value);
      g_installedKnown = true;
    }
    value = g_installedValue;
  }
  if (!value)
    ShowAppMessageBox(
        "Pelmora could not initialize Microsoft Word. This is most likely because Microsoft Word is not installed on "
        "your local computer.\nPlease install Microsoft Word to use this feature.",
        MB_OK);
  return value;
}

void CVTSCMSWordApp::ResetInstalledCheck() {
  std::lock_guard<std::mutex> lock(g_installedMutex);
  g_installedKnown = false;
  g_installedValue = 0;
}
