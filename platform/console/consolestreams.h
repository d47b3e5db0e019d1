// The worker's standard input and output, with the line ends of a Windows text-mode stream.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A byte stream read line by line or in raw pieces.
class CInputStream {
 public:
  virtual ~CInputStream() = default;

  // Reads one line into line (replacing its contents) without its "\n"; one
  // "\r" just before the "\n" is dropped too, so "\r\n" and "\n" read alike.
  // At the end of the input every call gives an empty line. Returns false when
  // the line is longer than maxLength: line then holds its first maxLength
  // bytes and the rest of the line stays unread.
  [[nodiscard]] virtual bool ReadLine(std::string& line, size_t maxLength) = 0;

  // Reads up to size raw bytes, waiting until at least one is there; 0 only at
  // the end of the input.
  virtual size_t Read(char* buffer, size_t size) = 0;
};

// A byte stream written as text or raw bytes, held until flushed.
class COutputStream {
 public:
  virtual ~COutputStream() = default;

  // Writes text with every "\n" turned into "\r\n".
  virtual void WriteText(std::string_view text) = 0;
  // Writes bytes unchanged.
  virtual void WriteBytes(std::string_view bytes) = 0;
  // Hands everything written so far on. Errors (a reader that went away) are
  // ignored.
  virtual void Flush() = 0;
};

// Reads a file descriptor through a buffer of its own.
class CFileDescriptorInputStream : public CInputStream {
 public:
  explicit CFileDescriptorInputStream(int fd) : fd(fd) {}
  [[nodiscard]] bool ReadLine(std::string& line, size_t maxLength) override;
  size_t Read(char* buffer, size_t size) override;

 private:
  // Refills the buffer when it is used up; false at the end of the input.
  bool Fill();

  int fd;
  char buffer[65536];
  size_t begin = 0;
  size_t end = 0;
};

// Writes to a file descriptor.
class CFileDescriptorOutputStream : public COutputStream {
 public:
  explicit CFileDescriptorOutputStream(int fd) : fd(fd) {}
  void WriteText(std::string_view text) override;
  void WriteBytes(std::string_view bytes) override;
  void Flush() override;

 private:
  int fd;
  std::string pending;
};

// The process's standard input and output (file descriptors 0 and 1). They
// live until the process ends, so a thread still reading at exit is safe.
CInputStream& GetStandardInput();
COutputStream& GetStandardOutput();
