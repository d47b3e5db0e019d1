// ReplacementFile: a new file created beside its target and renamed over it once complete.
#include "platform/file/replacementfile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file/file_internal.h"
#include "platform/file/filesystem.h"
#include "platform/winerror/winerror.h"

namespace {

// Enough attempts that only a folder we cannot create in ends the search.
constexpr int kMaxNameAttempts = 100;

[[noreturn]] void ThrowErrno(int posixError, const std::string& path) {
  const DWORD error = Win32ErrorFromErrno(posixError);
  SetLastError(error);
  CFileException::ThrowOsError(static_cast<int32_t>(error), path);
}

// Refuses what must not be replaced: a symbolic link (it would be replaced
// itself, not the file it leads to), a folder or another special file, a
// file the user may not write and one another handle holds. False when
// nothing is at the path.
bool CheckTarget(const std::string& systemPath, const std::string& path, struct stat& info) {
  if (lstat(systemPath.c_str(), &info) != 0) {
    if (errno == ENOENT)
      return false;
    ThrowErrno(errno, path);
  }
  if (S_ISLNK(info.st_mode))
    ThrowErrno(ELOOP, path);
  if (!S_ISREG(info.st_mode))
    ThrowErrno(EACCES, path);
  if (faccessat(AT_FDCWD, systemPath.c_str(), W_OK, AT_EACCESS) != 0)
    ThrowErrno(errno, path);
  // The sharing rule of CFile: a file that another handle of this system
  // holds is not written, as opening it for writing would have been refused.
  const int fd = open(systemPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0) {
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    if (held) {
      SetLastError(ERROR_SHARING_VIOLATION);
      CFileException::ThrowOsError(static_cast<int32_t>(ERROR_SHARING_VIOLATION), path);
    }
  }
  return true;
}

// Gives the file at from the name to only where nothing has that name; a
// name taken meanwhile leaves both as they are. from may still exist after.
void MoveToFreeName(const std::string& from, const std::string& to, const std::string& path) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 || errno == EEXIST)
    return;
  // A file system without the exclusive rename: a link is refused the same
  // way when the name is taken.
  if ((errno != EINVAL && errno != ENOSYS) || (link(from.c_str(), to.c_str()) != 0 && errno != EEXIST))
    ThrowErrno(errno, path);
}

}  // namespace

namespace ZqFile {

ReplacementFile::ReplacementFile(const std::string& path, Target target)
    : m_target(target), m_targetPath(ToSystemPath(path)) {
  struct stat info {};
  if (m_target == Target::userFile)
    CheckTarget(m_targetPath, path, info);
  const size_t slash = m_targetPath.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : m_targetPath.substr(0, slash + 1);
  for (int attempt = 0;; ++attempt) {
    const std::string candidate = Internal::HiddenName(folder, ".zqnew-", attempt);
    if (Open(candidate, modeCreateNew | modeWrite | shareExclusive)) {
      m_temporaryPath = candidate;
      break;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS || attempt + 1 >= kMaxNameAttempts) {
      SetLastError(error);
      CFileException::ThrowOsError(static_cast<int32_t>(error), path);
    }
  }
  // Errors of the writes name the file the caller asked for.
  m_strFileName = path;
}

ReplacementFile::~ReplacementFile() {
  Abort();
  RemoveTemporary();
}

void ReplacementFile::RemoveTemporary() {
  if (!m_temporaryPath.empty())
    unlink(m_temporaryPath.c_str());
  m_temporaryPath.clear();
}

void ReplacementFile::Commit() {
  if (m_temporaryPath.empty()) {
    SetLastError(ERROR_INVALID_HANDLE);
    ThrowLastError();
  }
  try {
    const uint64_t length = GetLength();
    // No fsync: the writers this replaces never synced either, and a rename
    // over a file makes ext4 and its kin write the new blocks first.
    Close();
    if (m_target == Target::userFile) {
      struct stat info {};
      const bool exists = CheckTarget(m_targetPath, m_strFileName, info);
      if (length == 0) {
        // Nothing new: an existing file stays; a missing one is made empty,
        // unless one appeared meanwhile.
        if (!exists)
          MoveToFreeName(m_temporaryPath, m_targetPath, m_strFileName);
        RemoveTemporary();
        return;
      }
      if (exists && chmod(m_temporaryPath.c_str(), info.st_mode & 0777) != 0)
        ThrowErrno(errno, m_strFileName);
    }
    if (rename(m_temporaryPath.c_str(), m_targetPath.c_str()) != 0)
      ThrowErrno(errno, m_strFileName);
    m_temporaryPath.clear();
  } catch (...) {
    Abort();
    RemoveTemporary();
    throw;
  }
}

}  // namespace ZqFile
