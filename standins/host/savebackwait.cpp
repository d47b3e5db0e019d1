// zq-host's wait for a save-back: which file an operation sent, and the bounded watch on it.
#include "standins/host/savebackwait.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "platform/clock/clock.h"

namespace {

// The pipe that the wait's signal handler writes the signal's number to.
int signalPipe[2] = {-1, -1};

void NoteSignal(int signal) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t written = write(signalPipe[1], &number, 1);
  errno = saved;
}

// SIGINT and SIGTERM wake the wait instead of ending the process at once;
// the read end of the pipe they write to, or -1 when it cannot be made (the
// signals then end the process as before).
int CatchStopSignals() {
  if (signalPipe[0] < 0 && pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return -1;
  struct sigaction action {};
  action.sa_handler = NoteSignal;
  // The library's thread goes on with what the signal broke off.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  return signalPipe[0];
}

// The signal that woke the wait, or 0.
int CaughtSignal(int fd) {
  unsigned char number = 0;
  return fd >= 0 && read(fd, &number, 1) == 1 ? number : 0;
}

// Ends the process by signal with its default action, as if no handler had been set.
[[noreturn]] void EndBy(int signal) {
  std::fflush(nullptr);
  std::signal(signal, SIG_DFL);
  raise(signal);
  _exit(128 + signal);
}

}  // namespace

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
                                                  int64_t timeoutMilliseconds, int stopFd) {
  const int64_t deadline = ZqClock::DeadlineAfterMilliseconds(timeoutMilliseconds);
  for (;;) {
    const WatchedFileState now = ReadWatchedFileState(path);
    if (!(now == before))
      return now;
    const int64_t left = deadline - ZqClock::MonotonicNanoseconds();
    if (left <= 0)
      return std::nullopt;
    const int64_t step = std::min<int64_t>(left, kSaveBackPollMilliseconds * 1000000);
    pollfd stop{stopFd, POLLIN, 0};
    if (ZqClock::Poll(stopFd >= 0 ? &stop : nullptr, stopFd >= 0 ? 1 : 0, ZqClock::MonotonicNanoseconds() + step) > 0 &&
        (stop.revents & POLLIN) != 0)
      return std::nullopt;
  }
}

std::string AbandonedSaveBackNote() {
  return "zq-host: the worker may still be listening for the user's save (Word open): it reads no request until Word "
         "quits or the session ends, and a later call waits until then without a word. To end it, stop the relay: "
         "the session then ends, and the worker sends its final save-back and ends.\n";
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
  // Caught before the operation's answer shows, so that whoever reads it
  // and then stops the wait hears why.
  const int stopFd = CatchStopSignals();
  std::fflush(stdout);
  const WatchedFileState before = m_before ? *m_before : ReadWatchedFileState(*m_path);
  const std::optional<WatchedFileState> after =
      WaitForFileChange(*m_path, before, static_cast<int64_t>(m_command.waitForSaveSeconds) * 1000, stopFd);
  if (const int signal = CaughtSignal(stopFd); signal != 0) {
    std::fprintf(stderr, "zq-host: the wait for the save-back of %s was interrupted (%s)\n%s", m_path->c_str(),
                 signal == SIGINT ? "Ctrl-C" : "SIGTERM", AbandonedSaveBackNote().c_str());
    EndBy(signal);
  }
  if (!after) {
    std::fprintf(stderr, "zq-host: %s did not change within %d s: Word is still open, or the save-back failed\n%s",
                 m_path->c_str(), m_command.waitForSaveSeconds, AbandonedSaveBackNote().c_str());
    return false;
  }
  if (!after->exists) {
    std::fprintf(stderr, "zq-host: %s is gone\n", m_path->c_str());
    return false;
  }
  std::printf("saved back: %s, %lld bytes\n", m_path->c_str(), static_cast<long long>(after->size));
  return true;
}
