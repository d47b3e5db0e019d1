// The class library's file classes: a file on disk (CFile) and a file in memory (CMemFile).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file/filetime.h"
#include "platform/mfc/cfileexception.h"
#include "platform/wintypes/wintypes.h"

// A file on disk, read and written through one open handle.
//
// Failures of the file system throw CFileException carrying the Win32 error
// code (and set the thread's last error); Open reports them by its result.
//
// Sharing: an open with shareExclusive (or shareCompat) fails with
// ERROR_SHARING_VIOLATION while any other handle of this system holds the file,
// and any open fails while an exclusive one holds it. The other share modes
// don't exclude each other. Programs that ignore these locks are not stopped.
//
// Every open that may create the file refuses a symbolic link in the file's
// place; files are created with mode 0600 (readable and writable by the user
// only). A folder cannot be opened as a file.
class CFile {
 public:
  enum OpenFlags : UINT {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    shareCompat = 0x0000,
    shareExclusive = 0x0010,
    shareDenyWrite = 0x0020,
    shareDenyRead = 0x0030,
    shareDenyNone = 0x0040,
    // Creates the file, emptying one that exists; with modeNoTruncate an
    // existing file is opened as it is.
    modeCreate = 0x1000,
    modeNoTruncate = 0x2000,
    // Creates the file only when nothing of that name exists; fails with
    // ERROR_FILE_EXISTS otherwise (never opens what is already there).
    modeCreateNew = 0x100000,
    // Every write lands at the file's end whatever the position, also when
    // other processes write the same file: no line overwrites another.
    modeAppend = 0x200000,
  };
  enum SeekPosition : UINT { begin = 0, current = 1, end = 2 };

  CFile() = default;
  // Opens like Open, throwing the CFileException on failure.
  CFile(const std::string& path, UINT openFlags);
  CFile(CFile&& other) noexcept;
  CFile& operator=(CFile&& other) noexcept;
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;
  // Closes an open file; never throws.
  virtual ~CFile();

  // Opens path ("\" or "/" separated) by the flags, closing a file this object
  // held. On failure returns FALSE, fills *error when given, and the object is
  // left closed.
  [[nodiscard]] virtual BOOL Open(const std::string& path, UINT openFlags, CFileException* error = nullptr);

  virtual bool IsOpen() const { return m_fd >= 0; }

  // Reads up to count bytes at the position; fewer only at the end of the file.
  virtual UINT Read(void* buffer, UINT count);
  // Writes all count bytes at the position (diskFull when they don't fit).
  virtual void Write(const void* buffer, UINT count);
  // Moves the position and returns it; a position before the start throws badSeek.
  virtual uint64_t Seek(int64_t offset, UINT from);
  void SeekToBegin() { Seek(0, begin); }
  uint64_t SeekToEnd() { return Seek(0, end); }
  virtual uint64_t GetPosition() const;
  virtual uint64_t GetLength() const;
  // Cuts or extends the file to length bytes; the position stays.
  virtual void SetLength(uint64_t length);
  virtual void Flush();
  // Closes the file; an error of the close throws. Closing a closed file does nothing.
  virtual void Close();
  // Closes the file, ignoring errors.
  virtual void Abort();

  // The path the file was opened with.
  virtual std::string GetFilePath() const { return m_strFileName; }

  // The file's last write time, and setting it.
  virtual FILETIME GetLastWriteTime() const;
  virtual void SetLastWriteTime(const FILETIME& time);

 protected:
  [[noreturn]] void ThrowLastError() const;

  std::string m_strFileName;

 private:
  int m_fd = -1;
};

// A file held in memory: a growing byte buffer with a position. It has no date
// and no path of its own; GetLastWriteTime and SetLastWriteTime throw.
class CMemFile : public CFile {
 public:
  CMemFile() = default;
  // A file over a copy of the given bytes, positioned at its start.
  CMemFile(const BYTE* data, size_t size);

  bool IsOpen() const override { return true; }
  [[nodiscard]] BOOL Open(const std::string& path, UINT openFlags, CFileException* error = nullptr) override;
  UINT Read(void* buffer, UINT count) override;
  void Write(const void* buffer, UINT count) override;
  uint64_t Seek(int64_t offset, UINT from) override;
  uint64_t GetPosition() const override { return m_position; }
  uint64_t GetLength() const override { return m_data.size(); }
  void SetLength(uint64_t length) override;
  void Flush() override {}
  void Close() override;
  void Abort() override { Close(); }
  FILETIME GetLastWriteTime() const override;
  void SetLastWriteTime(const FILETIME& time) override;

  // The file's bytes.
  const std::vector<BYTE>& GetData() const { return m_data; }

 private:
  std::vector<BYTE> m_data;
  uint64_t m_position = 0;
};

// Appends line and "\n" to the file at path, creating it when missing. A
// journal line: a file that cannot be opened or written is skipped silently.
void AppendJournalLine(const std::string& path, const std::string& line);
