// Log files: plain, thread-safe, multi-process and never-archiving, with their archive side file.
#pragma once

#include <memory>
#include <string>

#include "platform/wintypes/wintypes.h"

class CSpinningCriticalSection;
class CrossProcessLock;
class LogFileStream;

// A plain-text log file that keeps itself small: once it grows past maxSize its
// oldest bytes move to "<path>.archive" and the newest keepSize bytes stay.
// Logging never throws and never reports: a file that cannot be opened makes
// writes silently fail.
class CLogFile {
 public:
  static constexpr DWORD kUnknownSize = 0xFFFFFFFF;
  static constexpr DWORD kMaxSize = 0x80000;          // 512 KB
  static constexpr DWORD kKeepSize = 0x40000;         // 256 KB
  static constexpr DWORD kArchiveMaxSize = 0xA00000;  // 10 MB

  // perProcessName: the first open turns the path into a per-process name
  // (date and time of the open and the process id before the extension).
  explicit CLogFile(const std::string& path = std::string(), BOOL perProcessName = FALSE);
  virtual ~CLogFile();
  CLogFile(const CLogFile&) = delete;
  CLogFile& operator=(const CLogFile&) = delete;

  // Closes the file, then takes the new path.
  virtual void SetFilePath(const std::string& path);
  // Opens the file (creating it and its folder) when it isn't open.
  virtual void Open();
  // Opens when needed, appends text as is and archives when too large.
  virtual void Write(const std::string& text);
  // Closes the file; the size becomes unknown.
  virtual void Close();
  // Archives the file when its size is above maxSize; returns the new size.
  virtual DWORD ArchiveIfTooLarge();

  // The path in use (the per-process name once the file has been opened).
  std::string GetFilePath() const { return path; }
  // The size as last known, kUnknownSize while no file is open.
  DWORD GetSize() const { return size; }

 protected:
  // Steps of Open that the multi-process file runs apart.
  void MakePerProcessName();
  void CreateFolderOfPath() const;
  // Puts the file pointer at the end and re-reads the size (open file only).
  void SeekToEndAndMeasure();
  bool IsOpen() const { return handle != nullptr; }
  // Appends text at the current end; the number of bytes written.
  DWORD WriteBytes(const std::string& text);

  DWORD size = kUnknownSize;
  const DWORD maxSize = kMaxSize;
  const DWORD keepSize = kKeepSize;
  const DWORD archiveMaxSize = kArchiveMaxSize;
  std::unique_ptr<LogFileStream> handle;
  std::string path;
  BOOL perProcessName = FALSE;
};

// A log file that several threads of a process may write at once; every
// operation holds the file's spin-count critical section (re-entrant).
class CThreadsafeLogFile : public CLogFile {
 public:
  // Throws the memory exception when the critical section cannot be set up.
  explicit CThreadsafeLogFile(const std::string& path = std::string(), BOOL perProcessName = FALSE);
  ~CThreadsafeLogFile() override;

  void SetFilePath(const std::string& path) override;
  void Open() override;
  void Write(const std::string& text) override;
  void Close() override;
  DWORD ArchiveIfTooLarge() override;

 protected:
  std::unique_ptr<CSpinningCriticalSection> lock;
};

// A log file shared by several processes. Besides the critical section every
// write holds an advisory lock on the log file itself, which the kernel drops
// when a writer dies. Lock order: the critical section, then the file lock.
class CMultiProcessLogFile : public CThreadsafeLogFile {
 public:
  CMultiProcessLogFile();
  ~CMultiProcessLogFile() override;

  void Open() override;
  void Write(const std::string& text) override;
  void Close() override;
  DWORD ArchiveIfTooLarge() override;

 protected:
  std::unique_ptr<CrossProcessLock> mutex;
};

// A thread-safe log file that is never archived: it grows without limit.
class CBoundlessThreadsafeLogFile : public CThreadsafeLogFile {
 public:
  using CThreadsafeLogFile::CThreadsafeLogFile;
  DWORD ArchiveIfTooLarge() override;
};
