// The console's memory streams for tests, with the standard streams' line ends.
#include "platform/console/console_testing.h"

#include <algorithm>
#include <cstring>

namespace {

// Appends text to out with every "\n" written as "\r\n".
void AppendWithCrLf(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '\n')
      out += '\r';
    out += c;
  }
}

// Drops the one "\r" that a "\r\n" line end leaves before the removed "\n".
void DropCarriageReturn(std::string& line) {
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
}

}  // namespace

bool CMemoryInputStream::ReadLine(std::string& line, size_t maxLength) {
  line.clear();
  const size_t newline = data.find('\n', position);
  const size_t available = (newline == std::string::npos ? data.size() : newline) - position;
  if (available > maxLength) {
    line.assign(data, position, maxLength);
    position += maxLength;
    return false;
  }
  line.assign(data, position, available);
  position += available;
  if (newline != std::string::npos)
    ++position;
  DropCarriageReturn(line);
  return true;
}

size_t CMemoryInputStream::Read(char* out, size_t size) {
  const size_t count = std::min(size, data.size() - position);
  std::memcpy(out, data.data() + position, count);
  position += count;
  return count;
}

void CMemoryOutputStream::WriteText(std::string_view text) { AppendWithCrLf(pending, text); }

void CMemoryOutputStream::WriteBytes(std::string_view bytes) { pending.append(bytes); }

void CMemoryOutputStream::Flush() {
  flushed += pending;
  pending.clear();
}
