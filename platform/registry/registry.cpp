// The registry's stand-in: read-only keys and text values kept in one small file per root.
#include "platform/registry/registry.h"

#include "platform/registry/registry_testing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "platform/file/filesystem.h"
#include "platform/winerror/winerror.h"
#include "platform/wintypes/asciitext.h"

namespace {

// 1 MiB; a larger file is refused before anything is read, so reading a root file never allocates
// more than this.
constexpr off_t kMaxRegistryFileSize = 1 << 20;

// Gives the base name of each root's file; the fallback covers a value outside the enumeration.
const char* RootName(RegistryRoot root) {
  switch (root) {
    case RegistryRoot::LocalMachine:
      return "HKEY_LOCAL_MACHINE";
    case RegistryRoot::CurrentUser:
      return "HKEY_CURRENT_USER";
    case RegistryRoot::ClassesRoot:
      return "HKEY_CLASSES_ROOT";
    case RegistryRoot::CurrentConfig:
      return "HKEY_CURRENT_CONFIG";
    case RegistryRoot::Users:
      return "HKEY_USERS";
    case RegistryRoot::PerformanceData:
      return "HKEY_PERFORMANCE_DATA";
    case RegistryRoot::DynData:
      return "HKEY_DYN_DATA";
  }
  return "HKEY_UNKNOWN";
}

// Only leading and trailing backslashes go, so "\Other\" and "Other" name the same key while inner
// separators stay.
std::string TrimSeparators(const std::string& keyPath) {
  size_t begin = 0, end = keyPath.size();
  while (begin < end && keyPath[begin] == '\\')
    ++begin;
  while (end > begin && keyPath[end - 1] == '\\')
    --end;
  return keyPath.substr(begin, end - begin);
}

std::string ConfigHome() {
  // A relative XDG_CONFIG_HOME is ignored, and the home folder's .config is used instead.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
    return config;
  const std::string home = ZqFile::GetHomeFolder();
  // An empty result gives GetRootFilePath an empty path, which ReadTrustedFile refuses.
  return home.empty() ? std::string() : home + "/.config";
}

// The file's text, when it may be trusted: a regular file (not a link to one),
// owned by root or (where allowed) by the user, writable by nobody else, and
// not too large. Opening never blocks: a FIFO in the file's place is opened
// without waiting for a writer, then ignored as any other kind of file is.
bool ReadTrustedFile(const std::string& path, bool userMayOwn, std::string& text) {
  if (path.empty())
    return false;
  // O_NOFOLLOW makes open fail on a symbolic link, and fstat on the open descriptor checks the
  // very file that is then read, not whatever the path names later.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0)
    return false;
  struct stat info {};
  const bool trusted = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                       (info.st_uid == 0 || (userMayOwn && info.st_uid == geteuid())) &&
                       (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 && info.st_size <= kMaxRegistryFileSize;
  if (trusted) {
    // st_size is within the limit here; a read that fails or ends early leaves text cut to the
    // bytes that arrived.
    text.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = read(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      done += static_cast<size_t>(n);
    }
    text.resize(done);
  }
  close(fd);
  return trusted;
}

std::mutex g_folderLock;
// nullopt means the production places; g_folderLock guards it for every thread.
std::optional<std::string> g_folder;

std::optional<std::string> FolderOverride() {
  std::lock_guard<std::mutex> lock(g_folderLock);
  // Returns a copy, so the caller holds no lock afterwards.
  return g_folder;
}

}  // namespace

std::optional<std::string> SetRegistryFolder(std::optional<std::string> folder) {
  std::lock_guard<std::mutex> lock(g_folderLock);
  std::optional<std::string> previous = std::move(g_folder);
  g_folder = std::move(folder);
  return previous;
}

std::string RegistryKey::GetRootFilePath(RegistryRoot root) {
  const std::string fileName = std::string(RootName(root)) + ".reg";
  if (const std::optional<std::string> folder = FolderOverride())
    return *folder + "/" + fileName;
  if (root == RegistryRoot::CurrentUser) {
    const std::string config = ConfigHome();
    // No config folder gives no path, and Open then finds the user's root missing.
    return config.empty() ? std::string() : config + "/zqtsaddin/registry/" + fileName;
  }
  return "/etc/zqtsaddin/registry/" + fileName;
}

DWORD RegistryKey::Open(RegistryRoot root, const std::string& keyPath) {
  m_open = false;
  m_values.clear();
  // Under a test folder the files belong to the test's user, so every root then accepts a
  // user-owned file.
  const bool overridden = FolderOverride().has_value();
  std::string text;
  // The classes root is the user's own classes laid over the machine's, so a
  // user can register a class for themselves alone.
  if (root == RegistryRoot::ClassesRoot && ReadTrustedFile(GetRootFilePath(RegistryRoot::CurrentUser), true, text) &&
      OpenInText(text, "Software\\Classes\\" + TrimSeparators(keyPath)) == ERROR_SUCCESS)
    return ERROR_SUCCESS;
  // The classes attempt may have filled text, so the second read starts from an empty buffer.
  text.clear();
  if (!ReadTrustedFile(GetRootFilePath(root), overridden || root == RegistryRoot::CurrentUser, text)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return ERROR_FILE_NOT_FOUND;
  }
  return OpenInText(text, keyPath);
}

DWORD RegistryKey::OpenInText(const std::string& text, const std::string& keyPath) {
  m_open = false;
  m_values.clear();
  // For example "\Software\X\" becomes "software\x", matching headers trimmed and lowered the same
  // way.
  const std::string wanted = ZqAscii::ToLower(TrimSeparators(keyPath));
  // An empty path names the root itself, which exists even in a file with no keys.
  bool found = wanted.empty();
  bool inKey = false;
  size_t lineStart = 0;
  while (lineStart < text.size()) {
    size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string::npos)
      lineEnd = text.size();
    std::string line = text.substr(lineStart, lineEnd - lineStart);
    // After the last line lineStart moves past the end, which ends the loop.
    lineStart = lineEnd + 1;
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.empty() || line[0] == '#' || line[0] == ';')
      continue;
    if (line[0] == '[') {
      // Any bracket line, even one without a closing "]", ends the current key, so the values
      // below it are not taken.
      inKey = false;
      if (line.back() != ']')
        continue;
      const std::string key = ZqAscii::ToLower(TrimSeparators(line.substr(1, line.size() - 2)));
      // A listed key below the wanted one, such as "software\x\y" for "software\x", makes the
      // wanted key exist without values; requiring "\" after the prefix keeps "software\xy" from
      // counting.
      if (key == wanted) {
        inKey = true;
        found = true;
      } else if (key.size() > wanted.size() && key.compare(0, wanted.size(), wanted) == 0 &&
                 key[wanted.size()] == '\\') {
        found = true;
      }
      continue;
    }
    const size_t equals = line.find('=');
    // Value lines before any header or under another key are skipped, and emplace keeps the first
    // of two equal names.
    if (inKey && equals != std::string::npos)
      m_values.emplace(ZqAscii::ToLower(line.substr(0, equals)), line.substr(equals + 1));
  }
  if (!found) {
    m_values.clear();
    SetLastError(ERROR_FILE_NOT_FOUND);
    return ERROR_FILE_NOT_FOUND;
  }
  m_open = true;
  return ERROR_SUCCESS;
}

DWORD RegistryKey::QueryValue(const std::string& name, std::string& data) const {
  if (!m_open)
    return ERROR_INVALID_HANDLE;
  // An empty name reads the default value, stored under "@"; other names are lowered to match the
  // stored keys.
  const auto it = m_values.find(name.empty() ? std::string("@") : ZqAscii::ToLower(name));
  if (it == m_values.end())
    return ERROR_FILE_NOT_FOUND;
  data = it->second;
  return ERROR_SUCCESS;
}
