// ReplacementFile: a new file created beside its target and renamed over it once complete.
#include "platform/file/replacementfile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/file/file_internal.h"
#include "platform/file/file_testing.h"
#include "platform/file/filesystem.h"
#include "platform/winerror/winerror.h"

namespace {

// Enough attempts that only a folder we cannot create in ends the search.
constexpr int kMaxNameAttempts = 100;
// The piece in which spooled content is copied over a file in place.
constexpr size_t kCopyPieceBytes = 1024 * 1024;

std::atomic<ZqFile::ReplacementSteps*> g_steps{nullptr};
std::mutex g_stepsMutex;

// Records a step for a test that watches; nothing without one.
void NoteStep(const char* step, const std::string& path, const std::string& other = std::string()) {
  if (g_steps.load(std::memory_order_acquire) == nullptr)
    return;
  std::lock_guard<std::mutex> hold(g_stepsMutex);
  if (ZqFile::ReplacementSteps* steps = g_steps.load(std::memory_order_acquire))
    steps->steps.push_back(std::string(step) + " " + path + (other.empty() ? "" : " " + other));
}

[[noreturn]] void ThrowErrno(int posixError, const std::string& path) {
  const DWORD error = ZqFile::Internal::Win32ErrorFromFileErrno(posixError);
  SetLastError(error);
  CFileException::ThrowOsError(static_cast<int32_t>(error), path);
}

// The folder of a path as the system spells it ("." for a bare name).
std::string FolderOf(const std::string& systemPath) {
  const size_t slash = systemPath.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : systemPath.substr(0, slash);
}

// Makes a rename in folder last across a power loss. The rename is done and
// cannot be taken back, so a folder that cannot be opened or synced leaves
// the new file in place all the same.
void FlushFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  if (fsync(fd) == 0)
    NoteStep("flush folder", folder);
  close(fd);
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

// Cuts fd back to length, freeing what lies beyond; a failure leaves it
// longer, its bytes up to length as they were.
void CutBack(int fd, uint64_t length) {
  while (ftruncate(fd, static_cast<off_t>(length)) != 0 && errno == EINTR) {
  }
}

}  // namespace

namespace ZqFile {

ReplacementSteps* ReplaceReplacementSteps(ReplacementSteps* steps) {
  std::lock_guard<std::mutex> hold(g_stepsMutex);
  return g_steps.exchange(steps, std::memory_order_acq_rel);
}

ReplacementFile::ReplacementFile(const std::string& path, Target target)
    : m_target(target), m_targetPath(ToSystemPath(path)) {
  struct stat info {};
  const bool exists = m_target == Target::userFile && CheckTarget(m_targetPath, path, info);
  const size_t slash = m_targetPath.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : m_targetPath.substr(0, slash + 1);
  DWORD error = OpenUnderFreshName(folder, ".zqnew-", modeCreateNew | modeWrite | shareExclusive, m_temporaryPath);
  // A folder the user may not create in, holding a file they may write.
  if (error == ERROR_ACCESS_DENIED && exists)
    error = OpenSpool();
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    CFileException::ThrowOsError(static_cast<int32_t>(error), path);
  }
  // Errors of the writes name the file the caller asked for.
  m_strFileName = path;
}

DWORD ReplacementFile::OpenUnderFreshName(const std::string& folder, const char* prefix, UINT openFlags,
                                          std::string& opened) {
  for (int attempt = 0;; ++attempt) {
    const std::string candidate = Internal::HiddenName(folder, prefix, attempt);
    if (Open(candidate, openFlags)) {
      opened = candidate;
      return ERROR_SUCCESS;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS || attempt + 1 >= kMaxNameAttempts)
      return error;
  }
}

// The content's spool for a file written in place: a file in the private
// temporary folder whose name is removed as soon as it is made, so that it is
// gone once closed, however the write ends.
DWORD ReplacementFile::OpenSpool() {
  std::string folder;
  if (!GetPrivateTempFolder(folder))
    return GetLastError();
  std::string spool;
  const DWORD error =
      OpenUnderFreshName(folder + "/", ".zqspool-", modeCreateNew | modeReadWrite | shareExclusive, spool);
  if (error == ERROR_SUCCESS) {
    unlink(spool.c_str());
    m_inPlace = true;
  }
  return error;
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
  if (m_inPlace) {
    CommitInPlace();
    return;
  }
  if (m_temporaryPath.empty()) {
    SetLastError(ERROR_INVALID_HANDLE);
    ThrowLastError();
  }
  try {
    const uint64_t length = GetLength();
    // A user's file: the new content reaches the disk before the name points
    // at it, or a power loss could leave an empty file where the old one was.
    // A cache entry can be made again, so it is not worth the wait.
    if (m_target == Target::userFile) {
      Flush();
      NoteStep("flush", m_temporaryPath);
    }
    Close();
    if (m_target == Target::userFile) {
      struct stat info {};
      const bool exists = CheckTarget(m_targetPath, m_strFileName, info);
      if (length == 0) {
        // Nothing new: an existing file stays; a missing one is made empty,
        // unless one appeared meanwhile.
        if (!exists) {
          MoveToFreeName(m_temporaryPath, m_targetPath, m_strFileName);
          NoteStep("rename", m_temporaryPath, m_targetPath);
        }
        RemoveTemporary();
        if (!exists)
          FlushFolder(FolderOf(m_targetPath));
        return;
      }
      if (exists && chmod(m_temporaryPath.c_str(), info.st_mode & 0777) != 0)
        ThrowErrno(errno, m_strFileName);
    }
    if (rename(m_temporaryPath.c_str(), m_targetPath.c_str()) != 0)
      ThrowErrno(errno, m_strFileName);
    NoteStep("rename", m_temporaryPath, m_targetPath);
    m_temporaryPath.clear();
  } catch (...) {
    Abort();
    RemoveTemporary();
    throw;
  }
  if (m_target == Target::userFile)
    FlushFolder(FolderOf(m_targetPath));
}

// Copies the spooled bytes [from, to) into fd at the same offsets.
void ReplacementFile::CopySpoolInPlace(int fd, uint64_t from, uint64_t to) {
  Seek(static_cast<int64_t>(from), begin);
  std::vector<char> piece(static_cast<size_t>(std::min<uint64_t>(to - from, kCopyPieceBytes)));
  for (uint64_t at = from; at < to;) {
    const UINT want = static_cast<UINT>(std::min<uint64_t>(piece.size(), to - at));
    const UINT got = Read(piece.data(), want);
    if (got != want)
      ThrowErrno(EIO, m_strFileName);
    for (UINT done = 0; done < got;) {
      const ssize_t n = pwrite(fd, piece.data() + done, got - done, static_cast<off_t>(at + done));
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        ThrowErrno(n == 0 ? ENOSPC : errno, m_strFileName);
      done += static_cast<UINT>(n);
    }
    at += got;
  }
}

// Makes room for length bytes in fd, the file of oldLength bytes, before any
// of it is overwritten; answers where the content still to be copied from
// its start ends (beyond it the file holds it already). The room is reserved
// where the file system can (its visible length unchanged); elsewhere a
// longer file is first grown to its new length by writing the content beyond
// its old end. A failure cuts the file back to its old length, which frees
// what was taken and leaves its old bytes as they were.
uint64_t ReplacementFile::MakeRoomInPlace(int fd, uint64_t length, uint64_t oldLength) {
  int error = 0;
  const ReplacementSteps* steps = g_steps.load(std::memory_order_acquire);
  if (steps != nullptr && steps->reservingUnsupported) {
    error = EOPNOTSUPP;
  } else {
    while (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) != 0) {
      if (errno != EINTR) {
        error = errno;
        break;
      }
    }
  }
  if (error == 0) {
    NoteStep("reserve", m_targetPath);
    return length;
  }
  if (error != EOPNOTSUPP && error != ENOSYS) {
    CutBack(fd, oldLength);
    ThrowErrno(error, m_strFileName);
  }
  // Not supported here: the old blocks hold a content no longer than the
  // file; a longer one is written beyond the old end first.
  if (length <= oldLength)
    return length;
  try {
    CopySpoolInPlace(fd, oldLength, length);
  } catch (...) {
    CutBack(fd, oldLength);
    throw;
  }
  NoteStep("grow", m_targetPath);
  return oldLength;
}

// Makes room for the spooled content in the user's file, copies it over the
// file from its start, cuts what is left of the old content beyond it, and
// flushes the file. The file is the one checked: not a link, not held by
// another handle, and held by this one while it is written.
void ReplacementFile::CommitInPlace() {
  int fd = -1;
  try {
    const uint64_t length = GetLength();
    struct stat info {};
    if (!CheckTarget(m_targetPath, m_strFileName, info))
      ThrowErrno(ENOENT, m_strFileName);
    if (length == 0) {
      // Nothing new: the file stays as it is.
      Abort();
      m_inPlace = false;
      return;
    }
    fd = open(m_targetPath.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
      ThrowErrno(errno, m_strFileName);
    struct stat opened {};
    if (fstat(fd, &opened) != 0)
      ThrowErrno(errno, m_strFileName);
    // Swapped for another between the check and the open: not written.
    if (!S_ISREG(opened.st_mode) || opened.st_dev != info.st_dev || opened.st_ino != info.st_ino)
      ThrowErrno(EACCES, m_strFileName);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK)
        ThrowErrno(errno, m_strFileName);
      SetLastError(ERROR_SHARING_VIOLATION);
      CFileException::ThrowOsError(static_cast<int32_t>(ERROR_SHARING_VIOLATION), m_strFileName);
    }
    const uint64_t oldLength = static_cast<uint64_t>(opened.st_size);
    // Until here the file is as it was; only a failure of the copy below,
    // over room already made, can leave it cut.
    const uint64_t toCopy = MakeRoomInPlace(fd, length, oldLength);
    NoteStep("write in place", m_targetPath);
    CopySpoolInPlace(fd, 0, toCopy);
    if (oldLength > length && ftruncate(fd, static_cast<off_t>(length)) != 0)
      ThrowErrno(errno, m_strFileName);
    if (fsync(fd) != 0 && errno != EINVAL)
      ThrowErrno(errno, m_strFileName);
    NoteStep("flush", m_targetPath);
    const int written = fd;
    fd = -1;
    if (close(written) != 0 && errno != EINTR)
      ThrowErrno(errno, m_strFileName);
  } catch (...) {
    if (fd >= 0)
      close(fd);
    Abort();
    m_inPlace = false;
    throw;
  }
  Abort();
  m_inPlace = false;
}

}  // namespace ZqFile
