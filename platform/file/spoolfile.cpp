// SpoolFile: an unnamed private file (O_TMPFILE, or a name removed at once) written and read back by offset.
#include "platform/file/spoolfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file/file_internal.h"
#include "platform/file/filesystem.h"

namespace {

// Enough attempts that only a folder we cannot create in ends the search.
constexpr int kMaxNameAttempts = 100;

}  // namespace

namespace ZqFile {

const char* SpoolFileError::what() const noexcept { return "spool file error"; }

std::string SpoolFileError::Cause(int error) { return error == 0 ? "the file ended early" : std::strerror(error); }

SpoolFile::SpoolFile(const std::string& folder, Making making) {
  const std::string systemFolder = ToSystemPath(folder);
  if (making == Making::unnamed) {
    m_fd = open(systemFolder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (m_fd >= 0)
      return;
    // The errors of a file system without unnamed files.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
      throw SpoolFileError(errno);
  }
  const std::string prefix = systemFolder.empty() || systemFolder.back() == '/' ? systemFolder : systemFolder + "/";
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    const std::string path = Internal::HiddenName(prefix, ".zqspool-", attempt);
    m_fd = open(path.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0600);
    if (m_fd >= 0) {
      unlink(path.c_str());
      return;
    }
    if (errno != EEXIST)
      break;
  }
  throw SpoolFileError(errno);
}

SpoolFile::~SpoolFile() {
  if (m_fd >= 0)
    close(m_fd);
}

bool SpoolFile::Write(const void* bytes, size_t length) {
  const char* at = static_cast<const char*>(bytes);
  while (length > 0) {
    const ssize_t written = write(m_fd, at, length);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0) {
      // A write that took nothing without an error can only be a full disk.
      m_writeError = written < 0 ? errno : ENOSPC;
      return false;
    }
    at += written;
    m_size += static_cast<uint64_t>(written);
    length -= static_cast<size_t>(written);
  }
  return true;
}

void SpoolFile::ReadAt(uint64_t at, void* buffer, size_t length) const {
  for (size_t done = 0; done < length;) {
    const ssize_t read = pread(m_fd, static_cast<char*>(buffer) + done, length - done, static_cast<off_t>(at + done));
    if (read < 0 && errno == EINTR)
      continue;
    if (read <= 0)
      throw SpoolFileError(read < 0 ? errno : 0);
    done += static_cast<size_t>(read);
  }
}

}  // namespace ZqFile
