// The relay's log file and the default place for it.
#include "standins/relay/relaylog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/clock/clock.h"
#include "platform/file/filesystem.h"

namespace ZqAddinRelay {

// Closes the descriptor only when Open succeeded; fd stays -1 after any failed Open, so nothing is
// closed twice.
RelayLog::~RelayLog() {
  if (fd >= 0)
    close(fd);
}

bool RelayLog::Open(const std::string& path, std::string* message) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, and mode 0600
  // applies only when the file is created here.
  fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *message = "cannot open the log " + path + ": " + strerror(errno);
    return false;
  }
  // A file that was there before keeps nothing but its owner's access.
  struct stat info {};
  // Checked on the open descriptor rather than the path, so the file checked is the file written:
  // it must be regular and owned by the effective user, and wider permission bits are cut back to
  // 0600; any failure closes it and leaves fd at -1.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid() ||
      ((info.st_mode & 0777) != 0600 && fchmod(fd, 0600) != 0)) {
    *message = "the log " + path + " is not a private file of ours";
    close(fd);
    fd = -1;
    return false;
  }
  return true;
}

void RelayLog::Line(const char* format, ...) {
  if (fd < 0)
    return;
  char text[4096];
  va_list arguments;
  va_start(arguments, format);
  // vsnprintf cuts the text to 4095 bytes plus its terminator.
  vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);

  const int64_t milliseconds = ZqClock::WallMilliseconds();
  std::tm local{};
  char stamp[64] = "";
  // When local time fails the stamp stays empty. For 5123 milliseconds the seconds part is 5 and
  // the fraction prints as ".123".
  if (ZqClock::ToLocalTime(milliseconds / 1000, local))
    snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(milliseconds % 1000));
  // The text never reaches the 4096 limit, so no "..." is added; a newline inside the message
  // becomes "\x0A", so each call still writes exactly one line.
  std::string line = stamp + Printable(text, sizeof text) + "\n";
  // One write per line: O_APPEND keeps lines whole.
  (void)!write(fd, line.data(), line.size());
}

bool DefaultLogPath(std::string* path, std::string* message) {
  std::string folder;
  if (!ZqFile::GetPrivateTempFolder(folder)) {
    *message = "the private temporary folder " + folder + " is missing or not private to this user";
    return false;
  }
  *path = folder + "zqtsaddin-relay.log";
  return true;
}

// Counts input bytes, not output bytes. For "a\tb" the result is "a\x09b"; for "abcd" with limit 2
// it is "ab...". Bytes of 0x80 and above pass unchanged.
std::string Printable(const std::string& text, size_t limit) {
  std::string result;
  for (size_t i = 0; i < text.size() && i < limit; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\x%02X", c);
      result += escape;
    } else {
      result += static_cast<char>(c);
    }
  }
  if (text.size() > limit)
    result += "...";
  return result;
}

}  // namespace ZqAddinRelay
