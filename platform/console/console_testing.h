// The console's test forms: streams over memory that read and write as the standard streams do.
#pragma once

#include <string>
#include <string_view>

#include "platform/console/consolestreams.h"

// Test form: reads from a fixed text.
class CMemoryInputStream : public CInputStream {
 public:
  explicit CMemoryInputStream(std::string data) : data(std::move(data)) {}
  bool ReadLine(std::string& line, size_t maxLength) override;
  size_t Read(char* buffer, size_t size) override;

  // The bytes not read yet.
  std::string_view Remaining() const { return std::string_view(data).substr(position); }

 private:
  std::string data;
  size_t position = 0;
};

// Test form: records what was written and what of it was flushed.
class CMemoryOutputStream : public COutputStream {
 public:
  void WriteText(std::string_view text) override;
  void WriteBytes(std::string_view bytes) override;
  void Flush() override;

  std::string flushed;  // every byte handed on by Flush
  std::string pending;  // written but not flushed yet
};
