// Stand-in for the maker's outside utility library ZqUtils: product paths and the general log.
#include "platform/zqutils/zqutils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>

#include "platform/clock/clock.h"

namespace {

struct ZqUtilsState {
  std::mutex lock;
  std::map<int32_t, std::string> wendPaths;
  std::string logPath;
  int logFd = -1;
};

// Never destroyed: a thread that is still running at process exit (the
// worker's abandoned reader) may log after static destructors have run.
ZqUtilsState& State() {
  static ZqUtilsState* state = new ZqUtilsState;
  return *state;
}

int OpenLogFile(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return -1;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
    close(fd);
    return -1;
  }
  // An existing file keeps our lines private too.
  if ((info.st_mode & 07777) != 0600 && fchmod(fd, 0600) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

void SetWendPath(WendPath::PathType kind, const std::string& path) {
  ZqUtilsState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.wendPaths[kind] = path;
}

void SetLogFilePathName(const std::string& path) {
  ZqUtilsState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (state.logFd >= 0)
    close(state.logFd);
  state.logFd = -1;
  // The library is handed Windows-style paths; "\" separates folders too.
  state.logPath = path;
  for (char& c : state.logPath)
    if (c == '\\')
      c = '/';
}

int Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (needed > 0) {
    text.resize(static_cast<size_t>(needed) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(needed));
  }
  va_end(args);

  struct tm local {};
  ZqClock::ToLocalTime(ZqClock::WallSeconds(), local);
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d %02d:%02d:%02d] ", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  const std::string line = stamp + text + "\r\n";

  ZqUtilsState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (state.logPath.empty())
    return -1;
  if (state.logFd < 0)
    state.logFd = OpenLogFile(state.logPath);
  if (state.logFd < 0)
    return -1;
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t written = write(state.logFd, line.data() + done, line.size() - done);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return -1;
    done += static_cast<size_t>(written);
  }
  return static_cast<int>(done);
}
