// Tests of the process runner with small shell and Python programs.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/process/processrunner_testing.h"

namespace {

using ZqTesting::ChildProcess;
using ZqTesting::ProcessEnd;
using ZqTesting::ProcessOptions;
using ZqTesting::Stream;

// Builds options that run script with /bin/sh -c. The "sh" after the script becomes $0, so the
// given arguments arrive as $1, $2 and so on: Shell("echo $1", {"x"}) prints x.
ProcessOptions Shell(const std::string& script, std::vector<std::string> arguments = {}) {
  ProcessOptions options;
  options.arguments = {"/bin/sh", "-c", script, "sh"};
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  return options;
}

TEST(ProcessRunner, RunsWithItsArgumentsEnvironmentFolderAndStreams) {
  ScratchFolder scratch;
  struct Case {
    const char* name;
    ProcessOptions options;
    int code;
    std::string output;
    std::string errors;
  };
  // The one argument holds a space, a semicolon and "$HOME". It reaches printf through the quoted
  // "$1", so the shell neither splits nor expands it and the output shows it as written.
  // ${ZQ_GONE-unset} prints "unset" only when the variable is absent, not when it is merely empty.
  ProcessOptions environment =
      Shell("printf '%s|%s|%s|%s' \"$1\" \"$ZQ_SET\" \"${ZQ_GONE-unset}\" \"$(pwd)\"", {"one argument; $HOME"});
  // Apply with a bare name removes ZQ_GONE after Set added it, so the case checks that the later
  // removal wins.
  environment.environment.Set("ZQ_SET", "a=b").Set("ZQ_GONE", "x").Apply("ZQ_GONE");
  environment.folder = scratch.Path();
  ProcessOptions large = Shell("cat");
  const std::string megabyte(1 << 20, 'z');  // more than a pipe holds: fed and drained together
  large.input = Stream::Text(megabyte);
  ProcessOptions merged = Shell("echo out; echo err >&2; exit 3");
  merged.errors = Stream::SameAsOutput();
  // /proc/$$/fd/0 exists only while descriptor 0 is open, so the script reports whether
  // Stream::Closed left the shell with no standard input at all.
  ProcessOptions closed = Shell("if [ -e /proc/$$/fd/0 ]; then echo open; else echo closed; fi");
  closed.input = Stream::Closed();
  ProcessOptions unread = Shell("echo lost; echo after >&2");
  // The first echo writes into a pipe no one reads, so the shell is ended by SIGPIPE. The case
  // expects errors to stay empty, which shows that the second echo never ran.
  unread.output = Stream::Unread();
  // $$ is the shell itself, so the program ends by its own SIGTERM and Code() answers -SIGTERM.
  ProcessOptions killed = Shell("kill -TERM $$");
  ProcessOptions limited;
  limited.arguments = {ZQ_PYTHON, "-c", "b = b'x' * (512 << 20)"};
  // Python asks for 512 MiB under a 256 MiB address-space limit, so the allocation fails and the
  // uncaught error gives exit code 1. Its traceback goes to /dev/null, which keeps errors empty.
  limited.addressSpaceLimit = 256u << 20;
  limited.errors = Stream::Null();
  const Case cases[] = {
      {"environment", environment, 0, "one argument; $HOME|a=b|unset|" + scratch.Path(), ""},
      {"large input", large, 0, megabyte, ""},
      {"error on output", merged, 3, "out\nerr\n", ""},
      {"closed input", closed, 0, "closed\n", ""},
      {"unread output", unread, -SIGPIPE, "", ""},
      {"signal", killed, -SIGTERM, "", ""},
      {"address space limit", limited, 1, "", ""},
  };
  // Each case runs to its end under the default bound, and SCOPED_TRACE names the case in any
  // failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessEnd end = ZqTesting::RunProgram(c.options);
    EXPECT_FALSE(end.timedOut);
    EXPECT_EQ(end.Code(), c.code);
    EXPECT_EQ(end.output, c.output);
    EXPECT_EQ(end.errors, c.errors);
  }
}

// Input comes from a file, output goes to a new file, and errors are appended to a file that
// already holds "before\n". Since nothing is captured, end.output stays empty.
TEST(ProcessRunner, WritesAndReadsFiles) {
  ScratchFolder scratch;
  const std::string input = scratch.Write("input", "from a file\n");
  const std::string output = scratch / "output";
  const std::string errors = scratch.Write("errors", "before\n");
  ProcessOptions options = Shell("cat; echo more >&2");
  options.input = Stream::File(input);
  options.output = Stream::File(output);
  options.errors = Stream::Append(errors);
  const ProcessEnd end = ZqTesting::RunProgram(options);
  EXPECT_EQ(end.Code(), 0);
  EXPECT_EQ(end.output, "");
  EXPECT_EQ(ScratchFolder::Read(output), "from a file\n");
  EXPECT_EQ(ScratchFolder::Read(errors), "before\nmore\n");
}

TEST(ProcessRunner, TalksWithARunningProgram) {
  ScratchFolder scratch;
  // The script prints "ready", echoes back each line it reads, and once its input closes writes $1
  // into the file at $2.
  ProcessOptions options = Shell("echo ready; while read line; do echo \"got $line\"; done; echo \"$1\" > \"$2\"",
                                 {"written", scratch / "file"});
  options.input = Stream::Pipe();
  ChildProcess process(options);
  EXPECT_EQ(process.ReadLine(), "ready\n");
  EXPECT_TRUE(process.WriteInput("one\ntwo\n"));
  EXPECT_EQ(process.ReadLine(), "got one\n");
  // ReadLine consumed only "got one". WaitForOutput searches the whole captured text, so it finds
  // "got two" without moving ReadLine's place.
  EXPECT_TRUE(process.WaitForOutput("got two"));
  // Closing the input ends the read loop, so the script goes on to write the file that
  // WaitForFileText waits for.
  process.CloseInput();
  EXPECT_TRUE(process.WaitForFileText(scratch / "file", "written"));
  const ProcessEnd end = process.Wait();
  EXPECT_EQ(end.Code(), 0);
  EXPECT_EQ(end.output, "ready\ngot one\ngot two\n");
  // Wait gathered all the output, yet ReadLine resumes where the last call stopped: it yields "got
  // two", then empty at the end.
  EXPECT_EQ(process.ReadLine(), "got two\n");
  EXPECT_EQ(process.ReadLine(), "");
  // The program has ended and its input is closed, so the write fails.
  EXPECT_FALSE(process.WriteInput("too late"));
}

TEST(ProcessRunner, WaitsEndWithTheProgram) {
  ScratchFolder scratch;
  ChildProcess quiet(Shell("exit 0"));
  // The shell exits at once, so both waits answer false as soon as the program ends, long before
  // their default bounds.
  EXPECT_FALSE(quiet.WaitForOutput("never"));
  EXPECT_FALSE(quiet.WaitForFileText(scratch / "never", "x"));
  EXPECT_EQ(quiet.Wait().Code(), 0);
}

// What a program starts joins its process group, and ends with the handle,
// whether the program ended first or still runs: a test leaves nothing running.
TEST(ProcessRunner, WhatTheProgramStartedEndsWithTheHandle) {
  // Each round starts a background sleep and prints its pid. In one round the shell then exits; in
  // the other it execs a sleep of its own, so it still runs when the handle goes.
  for (const bool programEnds : {true, false}) {
    SCOPED_TRACE(programEnds ? "the program ended" : "the program runs");
    int started = -1;
    {
      ChildProcess starter(Shell(programEnds ? "sleep 300 & echo $!" : "sleep 300 & echo $!; exec sleep 300"));
      const std::string line = starter.ReadLine();
      const pid_t pid = static_cast<pid_t>(atoi(line.c_str()));
      ASSERT_GT(pid, 0) << line;
      // The pidfd becomes readable when that sleep ends, whoever its parent is, so the test can
      // still watch it after the handle has gone.
      started = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
      ASSERT_GE(started, 0);
      if (programEnds)
        EXPECT_EQ(starter.Wait().Code(), 0);
    }
    // Leaving the block ran the destructor, which kills the whole group, so the poll should find
    // the pidfd readable well before the bound.
    pollfd fds[1] = {{started, POLLIN, 0}};
    EXPECT_EQ(ZqClock::Poll(fds, 1, ZqClock::DeadlineAfterMilliseconds(ZqTesting::kDefaultBoundMilliseconds)), 1)
        << "what the program started still runs";
    close(started);
  }
}

TEST(ProcessRunner, SignalsBoundsAndPeakMemory) {
  // exec replaces the shell with sleep, so the signal reaches the sleeping process itself and ends
  // it with SIGTERM.
  ProcessOptions sleeper = Shell("echo ready; exec sleep 100");
  ChildProcess stopped(sleeper);
  EXPECT_EQ(stopped.ReadLine(), "ready\n");
  const ProcessEnd end = stopped.Stop(SIGTERM);
  EXPECT_FALSE(end.timedOut);
  EXPECT_EQ(end.signal, SIGTERM);
  EXPECT_EQ(stopped.Pid(), -1);

  ChildProcess hanging(sleeper);
  // A 50 ms bound passes while sleep still runs, so the runner kills it: timedOut is set and the
  // signal is SIGKILL.
  const ProcessEnd killed = hanging.Wait(50);
  EXPECT_TRUE(killed.timedOut);
  EXPECT_EQ(killed.signal, SIGKILL);

  ProcessOptions big;
  // Making 64 MiB of bytes puts at least 64 MiB in resident memory. The 1 GiB upper check makes a
  // figure far off in either direction fail.
  big.arguments = {ZQ_PYTHON, "-c", "b = b'x' * (64 << 20)"};
  const ProcessEnd grown = ZqTesting::RunProgram(big);
  EXPECT_EQ(grown.Code(), 0);
  EXPECT_GE(grown.peakBytes, 64u << 20);
  EXPECT_LT(grown.peakBytes, 1024u << 20);
}

TEST(ForkedChild, EndsWithItsBodysAnswer) {
  struct Case {
    const char* name;
    std::function<int()> body;
    int code;  // ProcessEnd::Code()
  };
  // raise(SIGUSR1) ends the child by the signal's default action before it can return, so Code()
  // is -SIGUSR1.
  const Case cases[] = {
      {"returns", [] { return 7; }, 7},
      {"exits itself", []() -> int { _exit(3); }, 3},
      {"throws", []() -> int { throw std::runtime_error("x"); }, ZqTesting::ForkedChild::kForkedChildThrew},
      {"is signalled", [] { return raise(SIGUSR1); }, -SIGUSR1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessEnd end = ZqTesting::RunInForkedChild(c.body);
    EXPECT_FALSE(end.timedOut);
    EXPECT_EQ(end.Code(), c.code);
  }

  // The body fills a 64 MiB string and writes all of it, touching every page, so the child's peak
  // resident memory reaches at least 64 MiB.
  const ProcessEnd grown = ZqTesting::RunInForkedChild([] {
    const std::string big(64u << 20, 'x');
    const int null = open("/dev/null", O_WRONLY);
    return write(null, big.data(), big.size()) == static_cast<ssize_t>(big.size()) ? 0 : 1;
  });
  EXPECT_EQ(grown.Code(), 0);
  EXPECT_GE(grown.peakBytes, 64u << 20);
}

TEST(ForkedChild, IsStoppedBoundedAndKilledWithItsHandle) {
  // pause waits for a signal, and the loop resumes it after any signal that does not end the
  // child, so the body never returns.
  const auto sleeper = []() -> int {
    for (;;)
      pause();
  };
  ZqTesting::ForkedChild stopped(sleeper);
  const ProcessEnd end = stopped.Stop(SIGTERM);
  EXPECT_FALSE(end.timedOut);
  EXPECT_EQ(end.signal, SIGTERM);
  EXPECT_EQ(stopped.Pid(), -1);
  // Stop has already reaped the child, so the test expects a second Wait to throw
  // std::logic_error.
  EXPECT_THROW(stopped.Wait(), std::logic_error);

  const ProcessEnd killed = ZqTesting::RunInForkedChild(sleeper, 50);
  EXPECT_TRUE(killed.timedOut);
  EXPECT_EQ(killed.signal, SIGKILL);

  // The pid is saved before the handle goes. Once the destructor has killed and reaped the child,
  // kill with signal 0 finds no such process and sets ESRCH.
  pid_t pid = -1;
  {
    ZqTesting::ForkedChild dropped(sleeper);
    pid = dropped.Pid();
    ASSERT_GT(pid, 0);
  }
  EXPECT_NE(kill(pid, 0), 0) << "the child outlived its handle";
  EXPECT_EQ(errno, ESRCH);
}

TEST(ProcessRunner, AProgramThatCannotStartIsAnError) {
  ProcessOptions missing;
  missing.arguments = {"/nonexistent/zq-program"};
  try {
    ChildProcess process(missing);
    ADD_FAILURE() << "started";
  } catch (const std::runtime_error& e) {
    // The message joins the program's path with the system's text for the failed start.
    EXPECT_EQ(std::string(e.what()), "cannot start /nonexistent/zq-program: No such file or directory");
  }
  ProcessOptions badFolder = Shell("true");
  badFolder.folder = "/nonexistent/zq-folder";
  // A working folder that does not exist also stops the start, so construction throws instead of
  // returning a handle.
  EXPECT_THROW(ChildProcess process(badFolder), std::runtime_error);
}

TEST(ProcessRunner, EnvironmentEntries) {
  ZqTesting::ChildEnvironment environment;
  // Set and Apply chain because each returns the environment. The final Apply("ZQ_B") removes
  // ZQ_B, so Get answers empty.
  environment.Set("ZQ_B", "2").Set("ZQ_A", "1=1").Apply("ZQ_C=3").Apply("ZQ_B");
  EXPECT_EQ(environment.Get("ZQ_A"), "1=1");
  EXPECT_EQ(environment.Get("ZQ_B"), "");
  // Entries also holds the test's own variables, so the loop keeps only names of the form ZQ_ plus
  // one letter. They come sorted by name: ZQ_A before ZQ_C.
  std::vector<std::string> ours;
  for (const std::string& entry : environment.Entries())
    if (entry.rfind("ZQ_", 0) == 0 && entry.size() > 4 && entry[4] == '=')
      ours.push_back(entry);
  EXPECT_EQ(ours, (std::vector<std::string>{"ZQ_A=1=1", "ZQ_C=3"}));
}

}  // namespace
