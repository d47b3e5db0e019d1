// The console's memory streams for tests, with the standard streams' line ends.
#include "platform/console/console_testing.h"

#include <algorithm>
#include <cstring>

#include "platform/console/textmode.h"

// Matches the descriptor form: with maxLength 4, "abcdef\n" gives "abcd" and false, then "ef" and
// true; at the end available is 0, so an empty line and true.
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

// At the end count is 0, so nothing is copied.
size_t CMemoryInputStream::Read(char* out, size_t size) {
  const size_t count = std::min(size, data.size() - position);
  std::memcpy(out, data.data() + position, count);
  position += count;
  return count;
}

void CMemoryOutputStream::WriteText(std::string_view text) { AppendWithCrLf(pending, text); }

void CMemoryOutputStream::WriteBytes(std::string_view bytes) { pending.append(bytes); }

// Only Flush moves bytes to flushed, so a test can tell what was written from what was handed on.
void CMemoryOutputStream::Flush() {
  flushed += pending;
  pending.clear();
}
