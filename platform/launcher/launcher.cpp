// Handing a URL to xdg-open: started without a shell, waited for on the clock, reaped in the background.
#include "platform/launcher/launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/launcher/launcher_testing.h"
#include "platform/msgqueue/msgqueue.h"

extern char** environ;

namespace ZqLauncher {
namespace {

// What the reaper learns, shared with the waiter for as long as either lives:
// a waiter that gave up leaves the reaper its own reference.
struct Exit {
  Exit() : ready(eventfd(0, EFD_CLOEXEC)) {}
  ~Exit() {
    if (ready >= 0)
      close(ready);
  }
  Exit(const Exit&) = delete;
  Exit& operator=(const Exit&) = delete;

  int ready;
  std::atomic<int> status{0};
};

class XdgOpenLauncher : public IUrlLauncher {
 public:
  UrlLaunch Open(const std::string& utf8Url, uint32_t waitMilliseconds) override {
    auto exit = std::make_shared<Exit>();
    if (exit->ready < 0)
      return UrlLaunch::Failed;
    const pid_t pid = Start(utf8Url);
    if (pid <= 0)
      return UrlLaunch::Failed;
    try {
      std::thread([exit, pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
          if (errno != EINTR)
            return;
        }
        exit->status = status;
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(exit->ready, &one, sizeof one);
      }).detach();
    } catch (const std::system_error&) {
      // Without a reaper nothing can tell how the handler ends; it was started.
      return UrlLaunch::StillRunning;
    }
    // A session end cuts the wait short, as its end would.
    pollfd waits[2] = {{exit->ready, POLLIN, 0}, {SessionEndDescriptor(), POLLIN, 0}};
    const size_t count = waits[1].fd >= 0 ? 2 : 1;
    const int ready = ZqClock::Poll(waits, count, ZqClock::DeadlineAfterMilliseconds(waitMilliseconds));
    if (ready <= 0 || !(waits[0].revents & POLLIN))
      return UrlLaunch::StillRunning;
    const int status = exit->status;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? UrlLaunch::Opened : UrlLaunch::Failed;
  }

 private:
  // The handler's process id, or 0 when it could not be started.
  static pid_t Start(const std::string& utf8Url) {
    std::string program = "xdg-open";
    std::string argument = utf8Url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
      return 0;
    // The worker's standard output carries its packets: the handler must never
    // write into it, nor read the worker's input, nor hold its other files.
    int result = 0;
    for (int stream = 0; stream < 3 && result == 0; ++stream)
      result = posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY, 0);
    if (result == 0)
      result = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    if (result == 0)
      result = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return result == 0 ? pid : 0;
  }
};

std::mutex launcherMutex;

std::shared_ptr<IUrlLauncher>& Installed() {
  static std::shared_ptr<IUrlLauncher> launcher;
  return launcher;
}

std::shared_ptr<IUrlLauncher> Current() {
  std::lock_guard<std::mutex> lock(launcherMutex);
  if (!Installed())
    Installed() = std::make_shared<XdgOpenLauncher>();
  return Installed();
}

}  // namespace

std::shared_ptr<IUrlLauncher> SetUrlLauncher(std::shared_ptr<IUrlLauncher> launcher) {
  std::lock_guard<std::mutex> lock(launcherMutex);
  std::shared_ptr<IUrlLauncher> previous = std::move(Installed());
  Installed() = std::move(launcher);
  return previous;
}

UrlLaunch OpenUrl(const std::string& utf8Url, uint32_t waitMilliseconds) {
  return Current()->Open(utf8Url, waitMilliseconds);
}

}  // namespace ZqLauncher
