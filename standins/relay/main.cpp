// zqtsaddin-relay: stands in for the client-side add-in, relaying between the channel socket and the worker.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console/appinit.h"
#include "platform/file/filesystem.h"
#include "standins/relay/relay.h"
#include "standins/relay/relaylog.h"

namespace {

const char kUsage[] = "usage: zqtsaddin-relay --worker PATH [--log FILE] [--chunk N]\n";

int Fail(const std::string& message) {
  fprintf(stderr, "zqtsaddin-relay: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  ZqAddinRelay::CommandLine line = ZqAddinRelay::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (line.help) {
    const std::string help = ZqAddinRelay::RelayHelp();
    fwrite(help.data(), 1, help.size(), stdout);
    return 0;
  }
  if (!line.error.empty()) {
    fprintf(stderr, "zqtsaddin-relay: %s\n%s", line.error.c_str(), kUsage);
    return 2;
  }
  ZqAddinRelay::RelayOptions& options = line.options;
  // A peer that goes away mid-write, or a log written past the file-size
  // limit, is an error of that write, never the end of the relay.
  if (!IgnoreWriteSignals())
    return Fail(std::string("cannot set up its signals: ") + strerror(errno));
  // The worker is started by its absolute path, never looked up.
  if (options.worker[0] != '/') {
    const std::string current = ZqFile::GetCurrentDirectory();
    if (current.empty())
      return Fail("cannot resolve the worker path " + options.worker);
    options.worker = current + "/" + options.worker;
  }
  if (access(options.worker.c_str(), X_OK) != 0)
    return Fail("the worker " + options.worker + " is not an executable file");

  std::string message;
  if (options.logPath.empty() && !ZqAddinRelay::DefaultLogPath(&options.logPath, &message))
    return Fail(message);
  ZqAddinRelay::RelayLog log;
  if (!log.Open(options.logPath, &message))
    return Fail(message);

  sigset_t handled;
  sigemptyset(&handled);
  sigaddset(&handled, SIGTERM);
  sigaddset(&handled, SIGINT);
  sigaddset(&handled, SIGCHLD);
  sigprocmask(SIG_BLOCK, &handled, nullptr);

  ZqAddinRelay::Relay relay(options, log);
  if (!relay.Listen(&message)) {
    log.Line("not started: %s", message.c_str());
    return Fail(message);
  }
  return relay.Run();
}
