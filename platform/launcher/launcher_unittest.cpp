// Tests of the URL launcher with stand-in xdg-open scripts first on PATH.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock/clock_testing.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/launcher/launcher.h"

namespace {

using ZqLauncher::UrlLaunch;

constexpr uint32_t kWait = 10000;

// Puts a folder of the test's own first on PATH: an xdg-open script there is
// what the launcher starts.
class LauncherTest : public testing::Test {
 protected:
  LauncherTest() {
    if (const char* path = getenv("PATH"))
      oldPath = path;
    mkdir(Bin().c_str(), 0700);
    setenv("PATH", (Bin() + ":" + oldPath.value_or("/usr/bin:/bin")).c_str(), 1);
  }
  ~LauncherTest() override {
    if (oldPath)
      setenv("PATH", oldPath->c_str(), 1);
    else
      unsetenv("PATH");
  }

  std::string Bin() const { return scratch / "bin"; }
  // An xdg-open that runs body under /bin/sh.
  void Stub(const std::string& body) const {
    const std::string path = scratch.Write("bin/xdg-open", "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0700);
  }
  // Each argument the stub was given, one per line, after their count.
  std::string RecordingBody(int exitCode) const {
    return "record='" + (scratch / "record") + "'\n" + "echo \"$#\" > \"$record\"\n" +
           "for argument in \"$@\"; do printf '%s\\n' \"$argument\" >> \"$record\"; done\n" +
           "streams=\"$(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2)\"\n" +
           "echo \"$streams\" >> \"$record\"\n" + "exit " + std::to_string(exitCode);
  }
  std::string Recorded() const { return ScratchFolder::Read(scratch / "record"); }

  ScratchFolder scratch;
  ZqClock::ScopedManualClock clock;
  std::optional<std::string> oldPath;
};

TEST_F(LauncherTest, TheUrlReachesTheHandlerAsOneUnchangedArgument) {
  const std::string pwned = scratch / "pwned";
  const std::string url = "https://example.com/a b?q=\"it's\"&x=$(touch " + pwned + ")`touch " + pwned + "`;|>\xc3\xa9";
  struct Case {
    int exitCode;
    UrlLaunch outcome;
  };
  for (const Case& c : {Case{0, UrlLaunch::Opened}, Case{4, UrlLaunch::Failed}}) {
    SCOPED_TRACE(c.exitCode);
    Stub(RecordingBody(c.exitCode));
    EXPECT_EQ(ZqLauncher::OpenUrl(url, kWait), c.outcome);
    EXPECT_EQ(Recorded(), "1\n" + url + "\n/dev/null /dev/null /dev/null\n");
  }
  EXPECT_NE(access(pwned.c_str(), F_OK), 0);
}

TEST_F(LauncherTest, AHandlerThatCannotStartFails) {
  setenv("PATH", Bin().c_str(), 1);  // no xdg-open anywhere
  EXPECT_EQ(ZqLauncher::OpenUrl("https://example.com/", kWait), UrlLaunch::Failed);
  Stub("exit 0");
  chmod((Bin() + "/xdg-open").c_str(), 0600);  // there, but not executable
  EXPECT_EQ(ZqLauncher::OpenUrl("https://example.com/", kWait), UrlLaunch::Failed);
}

TEST_F(LauncherTest, AHandlerStillRunningAtTheBoundIsLeftToRunAndReapedLater) {
  const std::string fifo = scratch / "release";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Stub("echo $$ > '" + (scratch / "pid") + "'\ncat '" + fifo + "' > /dev/null\nexit 0");
  std::thread advance([this] {
    clock.AwaitWaiters(1);
    clock.Advance(kWait - 1);
    clock.AwaitWaiters(1);
    clock.Advance(1);
  });
  EXPECT_EQ(ZqLauncher::OpenUrl("https://example.com/", kWait), UrlLaunch::StillRunning);
  advance.join();

  // The handler was not killed: it still waits to be released (the open
  // returns once it reads), ends then, and the launcher's reaper collects it.
  const int release = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(release, 0);
  const pid_t pid = std::stoi(ScratchFolder::Read(scratch / "pid"));
  EXPECT_EQ(kill(pid, 0), 0);
  close(release);
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (kill(pid, 0) == 0 && std::chrono::steady_clock::now() < guard)
    std::this_thread::yield();
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
