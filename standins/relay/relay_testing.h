// Tests' handle on a relay process: its own runtime, temporary and home folders, start, readiness, log and stop.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

// One relay process under root, a folder the test owns (a scratch folder):
// root/run is its XDG_RUNTIME_DIR (0700), root/tmp its TMPDIR, root/home its
// HOME. Nothing here waits with a time limit: ctest's time-out guards a hang.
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
  ~RelayProcess() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  RelayProcess(const RelayProcess&) = delete;
  RelayProcess& operator=(const RelayProcess&) = delete;

  // Starts the relay with arguments, the folders above and extra entries
  // ("NAME=value", or "NAME" alone to remove one) in the environment. True
  // once its socket is in place; false when it ended first (exitCode holds
  // how, Output() what it said).
  bool Start(const std::string& program, const std::vector<std::string>& arguments,
             const std::vector<std::string>& extraEnvironment = {}) {
    std::vector<std::string> environment = {"XDG_RUNTIME_DIR=" + runtimeFolder, "TMPDIR=" + tmpFolder,
                                            "HOME=" + homeFolder};
    std::vector<std::string> names = {"XDG_RUNTIME_DIR", "TMPDIR", "HOME"};
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (const std::string& extra : extraEnvironment) {
      std::erase_if(environment, [&](const std::string& own) { return nameOf(own) == nameOf(extra); });
      environment.push_back(extra);
      names.push_back(nameOf(extra));
    }
    for (char** entry = environ; *entry; ++entry)
      if (std::find(names.begin(), names.end(), nameOf(*entry)) == names.end())
        environment.push_back(*entry);
    std::vector<char*> envp;
    for (std::string& entry : environment)
      if (entry.find('=') != std::string::npos)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> argumentCopy = {program};
    argumentCopy.insert(argumentCopy.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argumentCopy)
      argv.push_back(argument.data());
    argv.push_back(nullptr);

    // Watched before the start, so the socket's arrival cannot be missed.
    const int watch = inotify_init1(IN_CLOEXEC);
    inotify_add_watch(watch, runtimeFolder.c_str(), IN_MOVED_TO | IN_CREATE);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      close(watch);
      pid = -1;
      return false;
    }
    const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    bool ready = false;
    while (!ready) {
      pollfd fds[2] = {{watch, POLLIN, 0}, {process, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR)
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
    close(process);
    close(watch);
    return ready;
  }

  // Sends signal and waits for the relay to end: its exit code, or minus the
  // signal that ended it.
  int Stop(int signal = SIGTERM) {
    if (pid > 0)
      kill(pid, signal);
    return Wait();
  }
  int Wait() {
    if (pid > 0) {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      pid = -1;
    }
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

  // Blocks until the log holds text at least count times; returns the log.
  std::string WaitForLog(const std::string& text, size_t count = 1) const {
    const int watch = inotify_init1(IN_CLOEXEC);
    const std::string folder = logPath.substr(0, logPath.rfind('/'));
    inotify_add_watch(watch, folder.c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE);
    std::string log;
    for (;;) {
      log = Log();
      size_t found = 0;
      for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size()))
        ++found;
      if (found >= count)
        break;
      alignas(inotify_event) char events[4096];
      if (read(watch, events, sizeof events) < 0 && errno != EINTR)
        break;
    }
    close(watch);
    return log;
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  const std::string runtimeFolder;
  const std::string tmpFolder;
  const std::string homeFolder;
  const std::string outputPath;
  std::string socketPath;
  std::string logPath;  // where the relay logs by default
  pid_t pid = -1;
  int exitCode = -1;
};
