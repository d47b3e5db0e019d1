// zq-host's wait for a save-back: which file an operation sent, and the bounded watch on it.
#include "standins/host/savebackwait.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "platform/clock/clock.h"

std::optional<std::string> SavedBackPath(const HostCommand& command) {
  if (command.kind != HostCommand::Kind::App || command.app != HostCommand::App::Word)
    return std::nullopt;
  const auto parameter = [&](const char* name) -> std::optional<std::string> {
    for (const auto& [key, value] : command.parameters) {
      if (key == name)
        return value;
    }
    return std::nullopt;
  };
  if (command.operation == "OpenDocument")
    return parameter("filePath");
  if (command.operation == "OpenTemplate")
    return parameter("templatePath");
  if (command.operation == "CreateTemplate")
    return command.saveAs;
  return std::nullopt;
}

WatchedFileState ReadWatchedFileState(const std::string& path) {
  WatchedFileState state;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0)
    return state;
  state.exists = true;
  state.device = info.st_dev;
  state.inode = info.st_ino;
  state.size = info.st_size;
  state.modifiedNanoseconds = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return state;
}

std::optional<WatchedFileState> WaitForFileChange(const std::string& path, const WatchedFileState& before,
                                                  int64_t timeoutMilliseconds) {
  const int64_t deadline = ZqClock::DeadlineAfterMilliseconds(timeoutMilliseconds);
  for (;;) {
    const WatchedFileState now = ReadWatchedFileState(path);
    if (!(now == before))
      return now;
    const int64_t left = deadline - ZqClock::MonotonicNanoseconds();
    if (left <= 0)
      return std::nullopt;
    const int64_t step = std::min<int64_t>(left, kSaveBackPollMilliseconds * 1000000);
    ZqClock::Poll(nullptr, 0, ZqClock::MonotonicNanoseconds() + step);
  }
}

SaveBackWait::SaveBackWait(const HostCommand& command) : m_command(command) {
  if (command.waitForSaveSeconds == 0)
    return;
  m_path = SavedBackPath(command);
  if (m_path && command.operation != "CreateTemplate")
    m_before = ReadWatchedFileState(*m_path);
}

bool SaveBackWait::Finish(const std::string& operationOutput) {
  if (!m_path || operationOutput == "false\n")
    return true;
  std::fflush(stdout);
  const WatchedFileState before = m_before ? *m_before : ReadWatchedFileState(*m_path);
  const std::optional<WatchedFileState> after =
      WaitForFileChange(*m_path, before, static_cast<int64_t>(m_command.waitForSaveSeconds) * 1000);
  if (!after) {
    std::fprintf(stderr, "zq-host: %s did not change within %d s: Word is still open, or the save-back failed\n",
                 m_path->c_str(), m_command.waitForSaveSeconds);
    return false;
  }
  if (!after->exists) {
    std::fprintf(stderr, "zq-host: %s is gone\n", m_path->c_str());
    return false;
  }
  std::printf("saved back: %s, %lld bytes\n", m_path->c_str(), static_cast<long long>(after->size));
  return true;
}
