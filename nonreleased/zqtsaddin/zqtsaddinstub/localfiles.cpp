// Local files of the Word requests: names from the peer's paths, made in the private temporary folder.
#include "nonreleased/zqtsaddin/zqtsaddinstub/localfiles.h"

#include <cstdint>
#include <cstring>

#include "libraries/errors/zqexception.h"
#include "libraries/zqdatautilitieslib/base64.h"
#include "libraries/zqsystemutilitieslib/fileutils.h"
#include "platform/file/cfile.h"
#include "platform/file/filesystem.h"
#include "platform/winerror/winerror.h"

namespace ZqVirtualChannel {
namespace {

// The attributes that CreateEmptyLocalFile passes when it makes its file.
constexpr DWORD kNormalAttributes = 0x80;

// The spool map of the request this thread is serving; null outside a ScopedRequestFiles, and then
// RequestFile finds nothing and handlers read the call's text. Being per thread, each thread sees
// only its own request.
thread_local const std::map<std::string, std::unique_ptr<SpooledFile>>* t_requestFiles = nullptr;

// The methods whose file parameters are spooled, and those parameters. A
// template's base is left out: its handler tells an empty text from a blank
// one.
struct FileElement {
  const char* method;
  const char* name;
};
// Rows are matched whole, so a method may have several rows (OpenTemplate has two) and a name may
// recur under other methods; the search is linear.
constexpr FileElement kFileElements[] = {
    {"GetAllDocumentText", "documentBytes"},
    {"OpenDocument", "documentBytes"},
    {"OpenTemplate", "templateBytes"},
    {"OpenTemplate", "mergeInfoBytes"},
    {"CreateTemplate", "blankMergeInfoBytes"},
    {"PrintFile", "fileBytes"},
    {"LoadTemplateMergeFields", "templateBytes"},
};

// The peer's folders are dropped here, whatever separators it used.
void NameFromPeerPath(const std::string& peerPath, std::string& name, std::string& extension) {
  name = FileUtils::GetFileNameWithoutExtension(peerPath);
  extension = FileUtils::GetFileExtension(peerPath);
}

}  // namespace

// Only the name parts of peerPath are kept, and CBase64::TempFileFromBase64 both decodes and makes
// the file.
std::string LocalFileFromBase64(const std::string& base64, const std::string& peerPath,
                                FileUtils::TempFileNumbers* numbers) {
  std::string name, extension;
  NameFromPeerPath(peerPath, name, extension);
  return CBase64::TempFileFromBase64(base64, extension, name, std::string(), numbers);
}

// Case-sensitive and pairwise: ("OpenTemplate", "documentBytes") is false because no row pairs
// them.
bool IsRequestFileElement(const std::string& method, const std::string& name) {
  for (const FileElement& element : kFileElements) {
    if (method == element.method && name == element.name)
      return true;
  }
  return false;
}

bool IsRequestTextElement(const std::string& method, const std::string& name) {
  return method == "Merge" && (name == "templateBytes" || name == "mergeInfoBytes" || name == "tempFiles");
}

// Keeps the outer pointer so that nested scopes put it back as they end; only the pointer is
// stored, so the map must outlive the scope.
ScopedRequestFiles::ScopedRequestFiles(const std::map<std::string, std::unique_ptr<SpooledFile>>* files)
    : m_previous(t_requestFiles) {
  t_requestFiles = files;
}

ScopedRequestFiles::~ScopedRequestFiles() { t_requestFiles = m_previous; }

// The const char* name becomes a std::string key for the lookup.
const SpooledFile* RequestFile(const char* name) {
  if (t_requestFiles == nullptr)
    return nullptr;
  const auto found = t_requestFiles->find(name);
  return found != t_requestFiles->end() ? found->second.get() : nullptr;
}

// A spool wins over the text: a spooled parameter's call text is empty and is not read. No numbers
// are passed, so each call starts its names afresh.
std::string LocalFileFromParameter(const SoapCallInfo& call, const char* name, const std::string& peerPath) {
  const SpooledFile* spool = RequestFile(name);
  if (spool == nullptr)
    return LocalFileFromBase64(GetSoapParameter(call.parameters, name), peerPath);
  return LocalFileFromSpool(*spool, peerPath);
}

std::string LocalFileFromSpool(const SpooledFile& spool, const std::string& peerPath,
                               FileUtils::TempFileNumbers* numbers) {
  std::string fileName, extension;
  NameFromPeerPath(peerPath, fileName, extension);
  // The spool is captured by reference and used only while the helper fills the file it made.
  return CBase64::TempFileFromWriter([&spool](CFile& file) { spool.CopyTo(file); }, extension, fileName, std::string(),
                                     numbers);
}

std::string CreateEmptyLocalFile(const std::string& peerPath) {
  std::string name, extension;
  NameFromPeerPath(peerPath, name, extension);
  std::string path;
  CFile file = FileUtils::CreateTempFile(name, extension, &path, FALSE, kNormalAttributes);
  // Word would otherwise be told to write to no file at all.
  if (!file.IsOpen())
    ZQ_THROW("Failed to create a local file for %s, last error code: %d", peerPath.c_str(),
             static_cast<int32_t>(GetLastError()));
  // Only the path leaves this function, so the handle is closed here and Word opens the file
  // itself.
  file.Close();
  return path;
}

// An empty path counts as deleted without calling DeleteFile.
bool DeleteLocalFile(const std::string& path) { return path.empty() || ZqFile::DeleteFile(path); }

}  // namespace ZqVirtualChannel
