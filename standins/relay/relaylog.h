// The relay's log file: one timed line per event, the file private to the user.
#pragma once

#include <string>

namespace ZqAddinRelay {

class RelayLog {
 public:
  RelayLog() = default;
  ~RelayLog();
  RelayLog(const RelayLog&) = delete;
  RelayLog& operator=(const RelayLog&) = delete;

  // Opens (or appends to) the file with mode 0600, never through a symbolic
  // link. False with the reason in *message.
  bool Open(const std::string& path, std::string* message);
  // One line: the local time, then the printf-formatted text with its control
  // characters shown as escapes.
  void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  int fd = -1;
};

// The default log: "zqtsaddin-relay.log" in the user's private temporary
// folder. False with the reason in *message when that folder is refused.
bool DefaultLogPath(std::string* path, std::string* message);

// text with bytes below 0x20 (and 0x7F) written as "\xNN", cut to limit bytes.
std::string Printable(const std::string& text, size_t limit = 512);

}  // namespace ZqAddinRelay
