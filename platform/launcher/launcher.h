// Handing a URL to the desktop's handler for it, in place of the shell's open verb.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace ZqLauncher {

// How handing a URL over ended.
enum class UrlLaunch {
  Opened,        // the handler ended with exit code 0
  Failed,        // it could not be started, or ended otherwise
  StillRunning,  // it had not ended when the wait was over
};

// Where URLs go. The production form starts "xdg-open" as found on PATH with
// the argument vector {"xdg-open", url} (never a shell), its standard streams
// on /dev/null and none of the caller's other files, and waits on the
// process's clock; a session-end signal (EnableSessionEndSignals) ends the
// wait as its end would. A handler still running at the end of the wait is
// left to run, never killed, and reaped whenever it ends without anyone
// blocking on it.
class IUrlLauncher {
 public:
  virtual ~IUrlLauncher() = default;
  // utf8Url goes to the handler as one argument, exactly as given.
  virtual UrlLaunch Open(const std::string& utf8Url, uint32_t waitMilliseconds) = 0;
};

// Hands utf8Url to the process's launcher (launcher_testing.h replaces it in
// tests).
UrlLaunch OpenUrl(const std::string& utf8Url, uint32_t waitMilliseconds);

}  // namespace ZqLauncher
