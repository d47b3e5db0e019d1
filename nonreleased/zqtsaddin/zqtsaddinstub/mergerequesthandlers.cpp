// The handlers of the requests that need the mail-merge and merge-field machinery.
#include "nonreleased/zqtsaddin/zqtsaddinstub/mergerequesthandlers.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "libraries/errors/zqexception.h"
#include "libraries/errors/zqformat.h"
#include "libraries/zqdatautilitieslib/base64.h"
#include "libraries/zqdatautilitieslib/variantutils.h"
#include "libraries/zqsystemutilitieslib/fileutils.h"
#include "libraries/zqwendmarksharedlib/stringsortedarraynocase.h"
#include "libraries/zqwendmarksharedlib/versionutils.h"
#include "libraries/zqwendmarksharedlib/zqxmlutils.h"
#include "libraries/zqwordprocessorlib/genericwordprocessorapp.h"
#include "libraries/zqwordprocessorlib/templatemergefields.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/localfiles.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/wordrequesthandlers.h"
#include "platform/com/comerror.h"
#include "platform/file/cfile.h"
#include "platform/threading/threadinfo.h"
#include "platform/winerror/winerror.h"
#include "platform/zqutils/zqutils.h"

namespace ZqVirtualChannel {
namespace {

constexpr DWORD kNormalAttributes = 0x80;

// The files the handler wrote; each is deleted when the request is done,
// however it ends.
class DeleteList {
 public:
  DeleteList() = default;
  ~DeleteList() { DeleteAll(); }
  DeleteList(const DeleteList&) = delete;
  DeleteList& operator=(const DeleteList&) = delete;

  void Add(std::string path) { m_files.push_back(std::move(path)); }
  const std::vector<std::string>& Files() const { return m_files; }
  void DeleteAll() {
    for (const std::string& file : m_files)
      DeleteLocalFile(file);
    m_files.clear();
  }

 private:
  std::vector<std::string> m_files;
};

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty())
    return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

bool IsHtmlPath(const std::string& path) {
  std::string extension = FileUtils::GetFileExtension(path);
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return extension == "htm" || extension == "html";
}

// A link's text ends at a quote, a bracket or white space.
bool EndsLink(char c) {
  return c == '"' || c == '\'' || c == '<' || c == '>' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ')';
}

struct Companion {
  std::string peerPath;
  std::string localPath;
  std::string data;  // base64, as it came
  bool html = false;
};

void RewriteFile(const std::string& path, const std::string& bytes) {
  CFile file(path, CFile::modeCreate | CFile::modeWrite);
  file.Write(bytes.data(), static_cast<UINT>(bytes.size()));
  file.Close();
}

}  // namespace

std::string PointHtmlLinksToLocalCopies(std::string text, const std::string& htmlPeerPath,
                                        std::vector<ShippedFile> shipped, const std::string& tempFolder) {
  std::sort(shipped.begin(), shipped.end(),
            [](const ShippedFile& a, const ShippedFile& b) { return a.first.size() > b.first.size(); });
  for (const ShippedFile& file : shipped)
    ReplaceAll(text, file.first, file.second);
  const std::string folder = FileUtils::GetFilePath(htmlPeerPath);
  if (folder.empty())
    return text;
  for (size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at)) {
    text.replace(at, folder.size(), tempFolder);
    size_t rest = at + tempFolder.size();
    // The temporary folder ends with its separator; the link's own goes.
    if (!tempFolder.empty() && tempFolder.back() == '/' && rest < text.size() &&
        (text[rest] == '\\' || text[rest] == '/'))
      text.erase(rest, 1);
    for (; rest < text.size() && !EndsLink(text[rest]); ++rest)
      if (text[rest] == '\\')
        text[rest] = '/';
    at = rest;
  }
  return text;
}

SoapRequestResult ProcessMergeRequest(const SoapCallInfo& call, const std::string& version) {
  const std::string templateBytes = Parameter(call, "templateBytes");
  const std::string mergeInfoBytes = Parameter(call, "mergeInfoBytes");
  const std::string saveFilePathName = Parameter(call, "saveFilePathName");
  DeleteList deleteList;

  const std::string localTemplate =
      LocalFileFromBase64(templateBytes, FormatString("ZqTsAddin_WordTemplate_%08X.tmp", GetTickCount()));
  deleteList.Add(localTemplate);
  std::string mergeData = CBase64::DecodeToString(mergeInfoBytes);

  const std::string tempFiles = Parameter(call, "tempFiles");
  if (!tempFiles.empty()) {
    const XmlDomDocumentPtr list = LoadXmlDocument(tempFiles);
    std::vector<Companion> companions;
    const XmlDomNodePtr root = list->documentElement();
    for (XmlDomNodePtr child = root ? root->firstChild() : nullptr; child; child = child->nextSibling()) {
      const std::optional<std::string> filePath = child->getAttribute("filePath");
      if (!filePath)
        _com_raise_error(DISP_E_TYPEMISMATCH);
      const std::string data = child->text();
      if (data == templateBytes || data == mergeInfoBytes)
        continue;
      Companion companion{*filePath, LocalFileFromBase64(data, *filePath), data, IsHtmlPath(*filePath)};
      deleteList.Add(companion.localPath);
      ReplaceAll(mergeData, companion.peerPath + "}", companion.localPath + "}");
      companions.push_back(std::move(companion));
    }
    const std::string tempFolder = FileUtils::GetTempFolderPath();
    std::vector<ShippedFile> shipped;
    for (const Companion& companion : companions)
      shipped.emplace_back(companion.peerPath, companion.localPath);
    for (const Companion& html : companions)
      if (html.html)
        RewriteFile(html.localPath, PointHtmlLinksToLocalCopies(CBase64::DecodeToString(html.data), html.peerPath,
                                                                shipped, tempFolder));
  }

  std::string mergeDataPath;
  {
    CFile file = FileUtils::CreateTempFile(std::string(), std::string(), &mergeDataPath, FALSE, kNormalAttributes);
    if (!file.IsOpen())
      ThrowZqException(CZqException(335, __FILE__), "%s - Temp file handle is null, last error code: %li",
                       "ZqVirtualChannel::ProcessMergeRequest", static_cast<long>(GetLastError()));
    deleteList.Add(mergeDataPath);
    try {
      file.Write(mergeData.data(), static_cast<UINT>(mergeData.size()));
      file.Close();
    } catch (const CFileException&) {
      file.Abort();
      ThrowZqException(CZqException(339, __FILE__), "%s - WriteFile failed, last error code: %li",
                       "ZqVirtualChannel::ProcessMergeRequest", static_cast<long>(GetLastError()));
    }
  }

  return WithLocalFile(CreateEmptyLocalFile(saveFilePathName), [&](auto& result) {
    result.remoteFilePath = saveFilePathName;
    // The sender always writes a decimal; leading digits count, as ever.
    const VARIANT flagsText = MakeVariantText(Parameter(call, "mergeFlags"));
    LONG flags = AsLong(flagsText) | mfSaveDocument;
    const int32_t major = GetMajorVersion(version);
    const int32_t minor = GetMinorVersion(version);
    const bool current = major >= 124 || (major == 123 && minor >= 316);
    if (!current)
      flags |= mfHideWord;

    std::shared_ptr<CGenericWordProcessorApp> app = NewWordApplication();
    const MergeTarget target = MergeTargetFromText(Parameter(call, "mergeTo"));
    const bool ok = FalseOnSilentFailure([&] {
      return app->Merge(localTemplate, mergeDataPath, deleteList.Files(), result.localFile, target, flags,
                        Parameter(call, "emailSubject"), MergeProgressCallback());
    });
    deleteList.DeleteAll();

    result.response = BuildSoapEnvelope(WordProcessorListenerNamespace, "MergeResponse", "mergeResult",
                                        ok ? "true" : "false", "filePath", saveFilePathName.c_str(), "fileData",
                                        CBase64::EncodeFromFile(result.localFile, false).c_str(), nullptr);
    // Word shown to a current caller stays with the user, who may save the
    // merged document; hidden, printing or e-mailing Word has nothing to send back.
    if (current && ok && !(flags & (mfPrintAndQuit | mfHideWord)) && target != mtEMail) {
      result.listenForSave = TRUE;
      result.wordProcessorApp = app;
    }
  });
}

SoapRequestResult ProcessLoadTemplateMergeFieldsRequest(const SoapCallInfo& call, const std::string&) {
  const ScopedLocalFile templateFile(LocalFileFromParameter(call, "templateBytes"));
  CStringSortedArrayNoCase fields;
  GetWordTemplateMergeFields(templateFile.Path(), fields, GetSoapParameter(call.parameters, "templateExtension"));
  std::string items;
  for (int i = 0; i < fields.GetSize(); ++i)
    items += FormatString("<%s>%s</%s>\n", "field", EscapeXml(fields[i].c_str()).c_str(), "field");
  SoapRequestResult result;
  result.response = BuildSoapEnvelopeWithBody(WordProcessorListenerNamespace, "LoadTemplateMergeFieldsResponse",
                                              FormatString("<fields>%s</fields>", items.c_str()));
  return result;
}

}  // namespace ZqVirtualChannel
