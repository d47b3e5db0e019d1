// The worker's standard input and output, with the line ends of a Windows text-mode stream.
#include "platform/console/consolestreams.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/console/textmode.h"

// Reads only once every buffered byte is used, so bytes keep their order; an interrupted read is
// retried, and a read error ends the input as the end of input does.
bool CFileDescriptorInputStream::Fill() {
  if (begin < end)
    return true;
  begin = end = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false;
    end = static_cast<size_t>(got);
    return true;
  }
}

bool CFileDescriptorInputStream::ReadLine(std::string& line, size_t maxLength) {
  line.clear();
  while (Fill()) {
    const char* start = buffer + begin;
    const char* newline = static_cast<const char*>(std::memchr(start, '\n', end - begin));
    const size_t available = newline ? static_cast<size_t>(newline - start) : end - begin;
    // room is what maxLength still allows after bytes gathered from earlier buffers; past it, only
    // room bytes are taken and the rest stays buffered.
    const size_t room = maxLength - line.size();
    if (available > room) {
      line.append(start, room);
      begin += room;
      return false;
    }
    line.append(start, available);
    begin += available;
    if (newline) {
      ++begin;
      // The "\r" is dropped from the whole line, so one that ended a buffer, with its "\n" in the
      // next, still goes.
      DropCarriageReturn(line);
      return true;
    }
  }
  // End of input: the bytes gathered, possibly none, form the last line.
  DropCarriageReturn(line);
  return true;
}

size_t CFileDescriptorInputStream::Read(char* out, size_t size) {
  if (size == 0 || !Fill())
    return 0;
  // Hands out only buffered bytes, with at most one read(2) per call, so bytes ReadLine buffered
  // ahead come out first.
  const size_t count = std::min(size, end - begin);
  std::memcpy(out, buffer + begin, count);
  begin += count;
  return count;
}

void CFileDescriptorOutputStream::WriteText(std::string_view text) { AppendWithCrLf(pending, text); }

void CFileDescriptorOutputStream::WriteBytes(std::string_view bytes) { pending.append(bytes); }

void CFileDescriptorOutputStream::Flush() {
  size_t done = 0;
  while (done < pending.size()) {
    const ssize_t written = ::write(fd, pending.data() + done, pending.size() - done);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      break;  // the reader is gone; what it would have read is dropped
    done += static_cast<size_t>(written);
  }
  // pending is emptied even after a failed write, so later output is not held behind a reader that
  // is gone.
  pending.clear();
}

CInputStream& GetStandardInput() {
  static CFileDescriptorInputStream* input = new CFileDescriptorInputStream(STDIN_FILENO);
  return *input;
}

COutputStream& GetStandardOutput() {
  static CFileDescriptorOutputStream* output = new CFileDescriptorOutputStream(STDOUT_FILENO);
  return *output;
}
