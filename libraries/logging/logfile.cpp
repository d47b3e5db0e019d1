// Log files: lazy open, per-process names, appending and archiving of the oldest text.
#include "libraries/logging/logfile.h"

#include <algorithm>
#include <ctime>
#include <new>
#include <vector>

#include "libraries/errors/zqformat.h"
#include "libraries/zqsystemutilitieslib/fileutils.h"
#include "libraries/zqsystemutilitieslib/spinningcriticalsection.h"
#include "platform/clock/clock.h"
#include "platform/file/cfile.h"
#include "platform/threading/processlock.h"
#include "platform/threading/threadinfo.h"

// The open log file. Every failure of the file layer ends up as a silent
// failure of the log operation: logging never throws.
class LogFileStream {
 public:
  CFile file;
};

namespace {

// Bytes moved per step when text is copied inside or between files, so that
// archiving a log that was found huge at open needs no huge buffer.
constexpr uint64_t kCopyChunk = 0x10000;

// Copies count bytes from position from of source to the end of target.
void AppendRange(CFile& source, uint64_t from, uint64_t count, CFile& target) {
  std::vector<char> buffer(static_cast<size_t>(std::min(count, kCopyChunk)));
  target.SeekToEnd();
  while (count > 0) {
    const UINT step = static_cast<UINT>(std::min<uint64_t>(count, buffer.size()));
    source.Seek(static_cast<int64_t>(from), CFile::begin);
    if (source.Read(buffer.data(), step) != step)
      throw CFileException(CFileException::endOfFile, 0, "");
    target.Write(buffer.data(), step);
    from += step;
    count -= step;
  }
}

// Keeps the newest keep bytes of file at its start and cuts the rest. The cut
// is at a byte position, not at a line boundary.
void CutToNewest(CFile& file, uint64_t keep) {
  const uint64_t length = file.GetLength();
  if (length <= keep)
    return;
  std::vector<char> buffer(static_cast<size_t>(std::min(keep, kCopyChunk)));
  uint64_t from = length - keep;
  uint64_t to = 0;
  // Moving forward in chunks never overwrites bytes still to be read: the
  // target always lies before the source.
  while (to < keep) {
    const UINT step = static_cast<UINT>(std::min<uint64_t>(keep - to, buffer.size()));
    file.Seek(static_cast<int64_t>(from), CFile::begin);
    if (file.Read(buffer.data(), step) != step)
      throw CFileException(CFileException::endOfFile, 0, "");
    file.Seek(static_cast<int64_t>(to), CFile::begin);
    file.Write(buffer.data(), step);
    from += step;
    to += step;
  }
  file.SetLength(keep);
}

DWORD ClampSize(uint64_t length) {
  return length >= CLogFile::kUnknownSize ? CLogFile::kUnknownSize - 1 : static_cast<DWORD>(length);
}

}  // namespace

CLogFile::CLogFile(const std::string& filePath, BOOL perProcess) : path(filePath), perProcessName(perProcess) {}

CLogFile::~CLogFile() { CLogFile::Close(); }

void CLogFile::SetFilePath(const std::string& newPath) {
  Close();
  path = newPath;
}

void CLogFile::MakePerProcessName() {
  std::tm local{};
  ZqClock::ToLocalTime(ZqClock::WallSeconds(), local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H.%M.%S", &local);

  const std::string extension = FileUtils::GetFileExtension(path);
  std::string named = path.substr(0, path.size() - extension.size());
  named += FormatString(".%s.%04x.%s", stamp, GetCurrentProcessId(), extension.c_str());
  // Doubled dots are collapsed in the file name only: a ".." folder in the
  // path must keep meaning the parent folder.
  const size_t nameStart = named.find_last_of("\\/") == std::string::npos ? 0 : named.find_last_of("\\/") + 1;
  // Replacing every ".." by "." until none is left leaves one dot of each run.
  std::string name;
  for (size_t i = nameStart; i < named.size(); ++i) {
    if (named[i] == '.' && !name.empty() && name.back() == '.')
      continue;
    name += named[i];
  }
  path = named.substr(0, nameStart) + name;
}

void CLogFile::CreateFolderOfPath() const {
  const std::string folder = FileUtils::GetFilePath(path);
  if (!folder.empty() && folder != path && !FileUtils::DoesExist(folder))
    (void)FileUtils::CreatePath(folder);  // a folder that cannot be made fails the open that follows
}

void CLogFile::SeekToEndAndMeasure() {
  try {
    size = ClampSize(handle->file.SeekToEnd());
  } catch (const CException&) {
    size = kUnknownSize;
  }
}

void CLogFile::Open() {
  if (handle)
    return;
  if (perProcessName) {
    MakePerProcessName();
    perProcessName = FALSE;
  }
  if (path.empty())
    return;
  try {
    CreateFolderOfPath();
  } catch (...) {
    // An unusable folder shows up as the open's failure below.
  }
  auto stream = std::make_unique<LogFileStream>();
  // Appending: other processes may write the same log (two workers of one
  // process id in one second name it alike), and no line may overwrite another.
  if (!stream->file.Open(path, CFile::modeReadWrite | CFile::shareDenyNone | CFile::modeCreate | CFile::modeNoTruncate |
                                   CFile::modeAppend))
    return;
  handle = std::move(stream);
  SeekToEndAndMeasure();
}

DWORD CLogFile::WriteBytes(const std::string& text) {
  try {
    handle->file.Write(text.data(), static_cast<UINT>(text.size()));
    return static_cast<DWORD>(text.size());
  } catch (const CException&) {
    return 0;
  }
}

void CLogFile::Write(const std::string& text) {
  Open();
  if (!handle)
    return;
  const DWORD written = WriteBytes(text);
  if (size != kUnknownSize) {
    size += written;
    ArchiveIfTooLarge();
  }
}

void CLogFile::Close() {
  if (handle) {
    handle->file.Abort();
    handle.reset();
  }
  size = kUnknownSize;
}

DWORD CLogFile::ArchiveIfTooLarge() {
  if (!handle || size == kUnknownSize || size <= maxSize)
    return size;
  CFile& log = handle->file;
  try {
    log.Flush();
    const uint64_t length = log.GetLength();
    // Another writer may have archived it meanwhile.
    if (length <= maxSize) {
      size = ClampSize(log.SeekToEnd());
      return size;
    }
    bool archived = true;
    if (archiveMaxSize != 0) {
      CFile archive;
      if (!archive.Open(path + ".archive",
                        CFile::modeReadWrite | CFile::shareExclusive | CFile::modeCreate | CFile::modeNoTruncate)) {
        archived = false;
      } else {
        try {
          AppendRange(log, 0, length - keepSize, archive);
          if (archive.GetLength() > archiveMaxSize) {
            archive.Flush();
            CutToNewest(archive, archiveMaxSize);
          }
        } catch (const CException&) {
          archived = false;
        }
        archive.Abort();
      }
    }
    if (archived) {
      // The cut writes at positions, which the appending handle cannot.
      CFile cut(path, CFile::modeReadWrite | CFile::shareDenyNone);
      CutToNewest(cut, keepSize);
      cut.Abort();
    }
    size = ClampSize(log.SeekToEnd());
  } catch (const CException&) {
    try {
      size = ClampSize(log.SeekToEnd());
    } catch (const CException&) {
      size = kUnknownSize;
    }
  }
  return size;
}

CThreadsafeLogFile::CThreadsafeLogFile(const std::string& filePath, BOOL perProcess)
    : CLogFile(filePath, perProcess), lock(std::make_unique<CSpinningCriticalSection>()) {
  if (!lock->Init(4095))
    throw std::bad_alloc();
}

CThreadsafeLogFile::~CThreadsafeLogFile() { CThreadsafeLogFile::Close(); }

void CThreadsafeLogFile::SetFilePath(const std::string& newPath) {
  CSingleLock guard(lock.get(), TRUE);
  CLogFile::SetFilePath(newPath);
}

void CThreadsafeLogFile::Open() {
  CSingleLock guard(lock.get(), TRUE);
  CLogFile::Open();
}

void CThreadsafeLogFile::Write(const std::string& text) {
  CSingleLock guard(lock.get(), TRUE);
  CLogFile::Write(text);
}

void CThreadsafeLogFile::Close() {
  CSingleLock guard(lock.get(), TRUE);
  CLogFile::Close();
}

DWORD CThreadsafeLogFile::ArchiveIfTooLarge() {
  CSingleLock guard(lock.get(), TRUE);
  return CLogFile::ArchiveIfTooLarge();
}

DWORD CBoundlessThreadsafeLogFile::ArchiveIfTooLarge() { return size; }

CMultiProcessLogFile::CMultiProcessLogFile() : CThreadsafeLogFile(std::string(), FALSE) {}

CMultiProcessLogFile::~CMultiProcessLogFile() { CMultiProcessLogFile::Close(); }

void CMultiProcessLogFile::Open() {
  CSingleLock guard(lock.get(), TRUE);
  if (!mutex && !path.empty()) {
    std::string fullPath;
    try {
      fullPath = FileUtils::GetFullPath(path);
      // The lock lives on the log file itself, so its folder must be there first.
      CreateFolderOfPath();
    } catch (...) {
      return;
    }
    mutex = std::make_unique<CrossProcessLock>(fullPath);
    const bool locked = mutex->Lock();
    {
      CSingleLock again(lock.get(), TRUE);
      CLogFile::Open();
    }
    if (locked)
      mutex->Unlock();
  }
  // Text appended by other processes counts too.
  if (handle)
    SeekToEndAndMeasure();
}

void CMultiProcessLogFile::Write(const std::string& text) {
  CSingleLock guard(lock.get(), TRUE);
  if (!mutex)
    Open();
  if (!mutex)
    return;
  // A line costs the lock, the append, one look at where the file now ends
  // (other processes' lines count towards its size) and the unlock.
  const bool locked = mutex->Lock();
  if (handle) {
    WriteBytes(text);
    SeekToEndAndMeasure();
    CLogFile::ArchiveIfTooLarge();
  }
  if (locked)
    mutex->Unlock();
}

DWORD CMultiProcessLogFile::ArchiveIfTooLarge() {
  CSingleLock guard(lock.get(), TRUE);
  if (size == kUnknownSize || !handle || !mutex)
    return size;
  const bool locked = mutex->Lock();
  DWORD result;
  {
    SeekToEndAndMeasure();
    CSingleLock again(lock.get(), TRUE);
    result = CLogFile::ArchiveIfTooLarge();
  }
  if (locked)
    mutex->Unlock();
  return result;
}

void CMultiProcessLogFile::Close() {
  CSingleLock guard(lock.get(), TRUE);
  CLogFile::Close();
  mutex.reset();
}
