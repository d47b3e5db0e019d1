// Local files of the Word requests: names from the peer's paths, made in the private temporary folder.
#include "nonreleased/zqtsaddin/zqtsaddinstub/localfiles.h"

#include <cstdint>

#include "libraries/errors/zqexception.h"
#include "libraries/zqdatautilitieslib/base64.h"
#include "libraries/zqsystemutilitieslib/fileutils.h"
#include "platform/file/filesystem.h"
#include "platform/winerror/winerror.h"

namespace ZqVirtualChannel {
namespace {

constexpr DWORD kNormalAttributes = 0x80;

// The peer's folders are dropped here, whatever separators it used.
void NameFromPeerPath(const std::string& peerPath, std::string& name, std::string& extension) {
  name = FileUtils::GetFileNameWithoutExtension(peerPath);
  extension = FileUtils::GetFileExtension(peerPath);
}

}  // namespace

std::string LocalFileFromBase64(const std::string& base64, const std::string& peerPath) {
  std::string name, extension;
  NameFromPeerPath(peerPath, name, extension);
  return CBase64::TempFileFromBase64(base64, extension, name, std::string());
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
  file.Close();
  return path;
}

bool DeleteLocalFile(const std::string& path) { return path.empty() || ZqFile::DeleteFile(path); }

}  // namespace ZqVirtualChannel
