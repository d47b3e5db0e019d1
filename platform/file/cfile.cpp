// The class library's file on disk (CFile) over the operating system's file descriptors.
#include "platform/file/cfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file/file_internal.h"
#include "platform/file/filesystem.h"
#include "platform/winerror/winerror.h"

namespace {

using ZqFile::Internal::Win32ErrorFromFileErrno;

// Opens the descriptor by the flags; returns -1 with the thread's last error set.
int OpenDescriptor(const std::string& path, UINT openFlags) {
  // The descriptor is not inherited across exec. The low two bits choose the access, and any other
  // value, 3 included, opens read-only.
  int flags = O_CLOEXEC;
  switch (openFlags & 0x3) {
    case CFile::modeWrite:
      flags |= O_WRONLY;
      break;
    case CFile::modeReadWrite:
      flags |= O_RDWR;
      break;
    default:
      flags |= O_RDONLY;
      break;
  }
  const bool createNew = (openFlags & CFile::modeCreateNew) != 0;
  const bool create = createNew || (openFlags & CFile::modeCreate) != 0;
  // Truncation is asked only for modeCreate without modeNoTruncate; a new file from modeCreateNew
  // is empty anyway.
  const bool truncate = !createNew && (openFlags & CFile::modeCreate) && !(openFlags & CFile::modeNoTruncate);
  if (create)
    flags |= O_CREAT | O_NOFOLLOW;
  if (createNew)
    flags |= O_EXCL;
  if (openFlags & CFile::modeAppend)
    flags |= O_APPEND;

  // The 0600 mode applies only when the file is created here.
  const int fd = open(ZqFile::ToSystemPath(path).c_str(), flags, 0600);
  if (fd < 0) {
    SetLastError(Win32ErrorFromFileErrno(errno));
    return -1;
  }
  struct stat info {};
  DWORD error = ERROR_SUCCESS;
  // A directory can be opened read-only, so it is refused here with access denied.
  if (fstat(fd, &info) != 0)
    error = Win32ErrorFromFileErrno(errno);
  else if (S_ISDIR(info.st_mode))
    error = ERROR_ACCESS_DENIED;
  else {
    // Compat and exclusive sharing take an exclusive lock and the other modes a shared one.
    // LOCK_NB makes a held lock fail at once as a sharing violation instead of waiting.
    const UINT share = openFlags & 0x70;
    const bool exclusive = share == CFile::shareCompat || share == CFile::shareExclusive;
    if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0)
      error = errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : Win32ErrorFromFileErrno(errno);
    // Emptied only once the sharing rules allowed the open, so a refused open
    // never destroys another holder's file.
    else if (truncate && (flags & (O_WRONLY | O_RDWR)) && ftruncate(fd, 0) != 0)
      error = Win32ErrorFromFileErrno(errno);
  }
  // Any failure after the open closes the descriptor, so none is left open.
  if (error != ERROR_SUCCESS) {
    close(fd);
    SetLastError(error);
    return -1;
  }
  return fd;
}

}  // namespace

CFile::CFile(const std::string& path, UINT openFlags) {
  CFileException error(CFileException::none, 0, path);
  if (!Open(path, openFlags, &error))
    throw error;
}

// The source is left with -1, so only one object ever closes the descriptor.
CFile::CFile(CFile&& other) noexcept : m_strFileName(std::move(other.m_strFileName)), m_fd(other.m_fd) {
  other.m_fd = -1;
}

CFile& CFile::operator=(CFile&& other) noexcept {
  if (this != &other) {
    // This object's own descriptor is closed before it takes the other's.
    Abort();
    m_strFileName = std::move(other.m_strFileName);
    m_fd = other.m_fd;
    other.m_fd = -1;
  }
  return *this;
}

CFile::~CFile() {
  if (m_fd >= 0)
    close(m_fd);
}

BOOL CFile::Open(const std::string& path, UINT openFlags, CFileException* error) {
  // Any earlier descriptor is dropped first; on failure the object stays closed and keeps its old
  // name.
  Abort();
  m_fd = OpenDescriptor(path, openFlags);
  if (m_fd < 0) {
    if (error) {
      const int32_t code = static_cast<int32_t>(GetLastError());
      *error = CFileException(CFileException::OsErrorToException(code), code, path);
    }
    return FALSE;
  }
  m_strFileName = path;
  return TRUE;
}

void CFile::ThrowLastError() const {
  CFileException::ThrowOsError(static_cast<int32_t>(GetLastError()), m_strFileName);
}

UINT CFile::Read(void* buffer, UINT count) {
  if (m_fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    ThrowLastError();
  }
  UINT done = 0;
  // A read may return fewer bytes than asked, so it loops and retries EINTR. End of file stops
  // early: with 10 bytes left, asking for 100 returns 10.
  while (done < count) {
    const ssize_t n = read(m_fd, static_cast<char*>(buffer) + done, count - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      SetLastError(Win32ErrorFromFileErrno(errno));
      ThrowLastError();
    }
    if (n == 0)
      break;
    done += static_cast<UINT>(n);
  }
  return done;
}

void CFile::Write(const void* buffer, UINT count) {
  if (m_fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    ThrowLastError();
  }
  UINT done = 0;
  while (done < count) {
    const ssize_t n = write(m_fd, static_cast<const char*>(buffer) + done, count - done);
    if (n < 0 && errno == EINTR)
      continue;
    // A write of zero bytes counts as a full disk rather than looping forever.
    if (n <= 0) {
      SetLastError(n == 0 ? ERROR_DISK_FULL : Win32ErrorFromFileErrno(errno));
      ThrowLastError();
    }
    done += static_cast<UINT>(n);
  }
}

uint64_t CFile::Seek(int64_t offset, UINT from) {
  // Any other value of from seeks from the start.
  const int whence = from == current ? SEEK_CUR : from == end ? SEEK_END : SEEK_SET;
  const off_t position = m_fd < 0 ? -1 : lseek(m_fd, offset, whence);
  if (position < 0) {
    const DWORD error = m_fd < 0 ? ERROR_INVALID_HANDLE : Win32ErrorFromFileErrno(errno);
    SetLastError(error);
    // This error is reported as badSeek rather than through the general OS-error path.
    if (error == ERROR_INVALID_PARAMETER)
      throw CFileException(CFileException::badSeek, static_cast<int32_t>(error), m_strFileName);
    ThrowLastError();
  }
  return static_cast<uint64_t>(position);
}

uint64_t CFile::GetPosition() const {
  const off_t position = m_fd < 0 ? -1 : lseek(m_fd, 0, SEEK_CUR);
  if (position < 0) {
    SetLastError(m_fd < 0 ? ERROR_INVALID_HANDLE : Win32ErrorFromFileErrno(errno));
    ThrowLastError();
  }
  return static_cast<uint64_t>(position);
}

uint64_t CFile::GetLength() const {
  struct stat info {};
  if (m_fd < 0 || fstat(m_fd, &info) != 0) {
    SetLastError(m_fd < 0 ? ERROR_INVALID_HANDLE : Win32ErrorFromFileErrno(errno));
    ThrowLastError();
  }
  return static_cast<uint64_t>(info.st_size);
}

void CFile::SetLength(uint64_t length) {
  // A length above INT64_MAX cannot fit off_t, so it is refused as EINVAL without calling
  // ftruncate.
  if (m_fd < 0 || length > static_cast<uint64_t>(INT64_MAX) || ftruncate(m_fd, static_cast<off_t>(length)) != 0) {
    SetLastError(m_fd < 0 ? ERROR_INVALID_HANDLE : Win32ErrorFromFileErrno(length > INT64_MAX ? EINVAL : errno));
    ThrowLastError();
  }
}

void CFile::Flush() {
  if (m_fd < 0)
    return;
  // Pipes, special files and read-only file systems cannot be synced; their EINVAL and EROFS count
  // as nothing to flush.
  if (fsync(m_fd) != 0 && errno != EINVAL && errno != EROFS) {
    SetLastError(Win32ErrorFromFileErrno(errno));
    ThrowLastError();
  }
}

void CFile::Close() {
  if (m_fd < 0)
    return;
  const int fd = m_fd;
  // Cleared before close, so a throw still leaves the object closed and the destructor never
  // closes the number twice.
  m_fd = -1;
  if (close(fd) != 0 && errno != EINTR) {
    SetLastError(Win32ErrorFromFileErrno(errno));
    ThrowLastError();
  }
}

// Errors from close are ignored, so Abort never throws and can run before an open or a move.
void CFile::Abort() {
  if (m_fd >= 0)
    close(m_fd);
  m_fd = -1;
}

FILETIME CFile::GetLastWriteTime() const {
  struct stat info {};
  if (m_fd < 0 || fstat(m_fd, &info) != 0) {
    SetLastError(m_fd < 0 ? ERROR_INVALID_HANDLE : Win32ErrorFromFileErrno(errno));
    ThrowLastError();
  }
  return ZqFile::FileTimeFromTimespec(info.st_mtim);
}

void CFile::SetLastWriteTime(const FILETIME& time) {
  timespec times[2] = {};
  // The first slot (access time) is left unchanged; only the modification time is set.
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = ZqFile::TimespecFromFileTime(time);
  if (m_fd < 0 || futimens(m_fd, times) != 0) {
    SetLastError(m_fd < 0 ? ERROR_INVALID_HANDLE : Win32ErrorFromFileErrno(errno));
    ThrowLastError();
  }
}

void AppendJournalLine(const std::string& path, const std::string& line) {
  CFile file;
  // The journal is created if absent and never emptied; a failed open returns without a word.
  if (!file.Open(path, CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite))
    return;
  try {
    file.SeekToEnd();
    const std::string text = line + "\n";
    file.Write(text.data(), static_cast<UINT>(text.size()));
  } catch (const CException&) {
    // A journal is a help to its reader, never a reason to fail a call.
  }
}
