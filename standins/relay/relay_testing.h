// Tests' handle on a relay process: its own runtime, temporary and home folders, start, readiness, log and stop.
#pragma once

#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/process/processrunner_testing.h"

// One relay process under root, a folder the test owns (a scratch folder):
// root/run is its XDG_RUNTIME_DIR (0700), root/tmp its TMPDIR, root/home its
// HOME. Every wait is bounded (ZqTesting::kDefaultBoundMilliseconds).
class RelayProcess {
 public:
  explicit RelayProcess(const std::string& root)
      : runtimeFolder(root + "/run"),
        tmpFolder(root + "/tmp"),
        homeFolder(root + "/home"),
        outputPath(root + "/relay.out") {
    mkdir(runtimeFolder.c_str(), 0700);
    mkdir(tmpFolder.c_str(), 0700);
    mkdir(homeFolder.c_str(), 0700);
    socketPath = runtimeFolder + "/ZQTS";
    logPath = tmpFolder + "/zq-" + std::to_string(geteuid()) + "/zqtsaddin-relay.log";
  }
  RelayProcess(const RelayProcess&) = delete;
  RelayProcess& operator=(const RelayProcess&) = delete;

  // Starts the relay with arguments, the folders above and extra entries
  // ("NAME=value", or "NAME" alone to remove one) in the environment. True
  // once its socket is in place; false when it ended first (exitCode holds
  // how, Output() what it said).
  bool Start(const std::string& program, const std::vector<std::string>& arguments,
             const std::vector<std::string>& extraEnvironment = {}) {
    ZqTesting::ProcessOptions options;
    options.arguments = {program};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.environment.Set("XDG_RUNTIME_DIR", runtimeFolder).Set("TMPDIR", tmpFolder).Set("HOME", homeFolder);
    for (const std::string& extra : extraEnvironment)
      options.environment.Apply(extra);
    options.output = ZqTesting::Stream::File(outputPath);
    options.errors = ZqTesting::Stream::SameAsOutput();

    // Watched before the start, so the socket's arrival cannot be missed.
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 || inotify_add_watch(watch, runtimeFolder.c_str(), IN_MOVED_TO | IN_CREATE) < 0)
      throw std::runtime_error("cannot watch " + runtimeFolder);
    try {
      m_process = std::make_unique<ZqTesting::ChildProcess>(std::move(options));
    } catch (const std::runtime_error&) {
      close(watch);
      return false;
    }
    const int64_t deadline = ZqClock::DeadlineAfterMilliseconds(ZqTesting::kDefaultBoundMilliseconds);
    bool ready = false;
    while (!ready) {
      pollfd fds[2] = {{watch, POLLIN, 0}, {m_process->EndDescriptor(), POLLIN, 0}};
      const int count = ZqClock::Poll(fds, 2, deadline);
      if (count == 0 || (count < 0 && errno != EINTR))
        break;
      if (fds[0].revents & POLLIN) {
        alignas(inotify_event) char events[4096];
        const ssize_t n = read(watch, events, sizeof events);
        for (ssize_t at = 0; at < n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(events + at);
          if ((event->mask & IN_MOVED_TO) && event->len > 0 && strcmp(event->name, "ZQTS") == 0)
            ready = true;
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      } else if (fds[1].revents & POLLIN) {
        Wait();
        break;
      }
    }
    close(watch);
    return ready;
  }

  // Sends signal without waiting.
  void Signal(int signal) const {
    if (m_process)
      m_process->Signal(signal);
  }
  // Sends signal and waits for the relay to end: its exit code, or minus the
  // signal that ended it.
  int Stop(int signal = SIGTERM) {
    if (m_process)
      m_process->Signal(signal);
    return Wait();
  }
  int Wait() {
    if (m_process && m_process->Pid() > 0)
      exitCode = m_process->Wait().Code();
    return exitCode;
  }

  // A connection to the relay's socket, or -1.
  int Connect() const {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  std::string Log() const { return Read(logPath); }
  std::string Output() const { return Read(outputPath); }

  // Blocks until the log holds text at least count times, the relay ends or
  // the bound passes; returns the log.
  std::string WaitForLog(const std::string& text, size_t count = 1) const {
    std::string log;
    ZqTesting::WaitForFileText(logPath, text, count, ZqTesting::kDefaultBoundMilliseconds,
                               m_process ? m_process->EndDescriptor() : -1, &log);
    return log;
  }

  static std::string Read(const std::string& path) { return ZqTesting::ReadFileText(path); }

  const std::string runtimeFolder;
  const std::string tmpFolder;
  const std::string homeFolder;
  const std::string outputPath;
  std::string socketPath;
  std::string logPath;  // where the relay logs by default
  int exitCode = -1;

 private:
  std::unique_ptr<ZqTesting::ChildProcess> m_process;
};
