// A private file without a name, for bytes kept out of memory and read back: it is gone once closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace ZqFile {

// Why a spool file could not be made or read back.
class SpoolFileError : public std::exception {
 public:
  explicit SpoolFileError(int error) : m_error(error) {}
  // The operating system's error number (errno); 0 when the file ended before
  // the bytes asked for.
  int Error() const { return m_error; }
  // Out of line, so that every module catches the one class of this layer.
  const char* what() const noexcept override;
  // The cause in the system's words ("No space left on device"), for a
  // message the user reads; "the file ended early" for 0.
  static std::string Cause(int error);

 private:
  int m_error;
};

// A file in a folder that has no name there, readable and writable by the
// user only (mode 0600), closed and gone when the object is destroyed.
class SpoolFile {
 public:
  // How the file is made.
  enum class Making {
    // An unnamed file (O_TMPFILE); on a file system without them, as below.
    unnamed,
    // Created under a fresh hidden name, exclusively and never through a
    // symbolic link, and the name removed at once.
    namedThenRemoved,
  };

  // Makes the file in folder ("\" or "/" separated). Throws SpoolFileError
  // when it cannot be made.
  explicit SpoolFile(const std::string& folder, Making making = Making::unnamed);
  ~SpoolFile();
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;

  // Adds length bytes after those written before; false when they could not
  // all be written (WriteError tells why; Size counts those that were).
  [[nodiscard]] bool Write(const void* bytes, size_t length);
  // How many bytes were written.
  uint64_t Size() const { return m_size; }
  // The operating system's error number (errno) of the last failed write; 0
  // before any failed.
  int WriteError() const { return m_writeError; }
  // Reads the length bytes at offset at into buffer, all of them. Throws
  // SpoolFileError when they cannot be read, also when the file ends first.
  void ReadAt(uint64_t at, void* buffer, size_t length) const;

 private:
  int m_fd = -1;
  uint64_t m_size = 0;
  int m_writeError = 0;
};

}  // namespace ZqFile
