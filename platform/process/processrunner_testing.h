// Tests' one way to run a program: its arguments, environment, working folder, standard streams, a time bound, signals
// and peak memory.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process/sanitizers_testing.h"

namespace ZqTesting {

// How many times longer the work of a test may take in this build than in
// the plain one: the sanitizers' checks cost several times what they check.
inline constexpr int64_t kBuildSlowdown = ZQ_THREAD_SANITIZER ? 4 : ZQ_ADDRESS_SANITIZER ? 3 : 1;

// A bound on a wait, given for the plain build, in this build. The one place
// where a test's time bounds follow the build; each bound is a wide guard
// against a hang that a machine loaded at twice its cores still meets, never
// a speed figure (those are measured in bench/).
constexpr int64_t BoundForBuild(int64_t plainMilliseconds) { return plainMilliseconds * kBuildSlowdown; }

// How long a test waits on a program unless it says otherwise: far beyond any
// normal run, so only a program that hangs meets it.
inline constexpr int64_t kDefaultBoundMilliseconds = BoundForBuild(120000);

// The environment a program starts with: this process's, with some variables
// changed or removed.
class ChildEnvironment {
 public:
  ChildEnvironment();
  ChildEnvironment& Set(const std::string& name, const std::string& value);
  ChildEnvironment& Unset(const std::string& name);
  // "NAME=value" sets a variable, "NAME" alone removes it.
  ChildEnvironment& Apply(const std::string& entry);
  // The value, or empty when unset.
  std::string Get(const std::string& name) const;
  // "NAME=value" entries, sorted by name.
  std::vector<std::string> Entries() const;

 private:
  std::map<std::string, std::string> m_values;
};

// Where one of a program's standard streams goes.
struct Stream {
  enum class Kind { kNull, kInherit, kClosed, kFile, kAppend, kText, kCapture, kUnread, kSameAsOutput };

  // /dev/null.
  static Stream Null() { return Of(Kind::kNull); }
  // The test's own stream.
  static Stream Inherit() { return Of(Kind::kInherit); }
  // No descriptor at all.
  static Stream Closed() { return Of(Kind::kClosed); }
  // Input: read from path. Output: path, created 0600 or emptied.
  static Stream File(std::string path) { return Of(Kind::kFile, std::move(path)); }
  // Output: appended to path, created 0600 when missing.
  static Stream Append(std::string path) { return Of(Kind::kAppend, std::move(path)); }
  // Input: a pipe that carries text and then closes, or stays open for
  // WriteInput and CloseInput when keepOpen.
  static Stream Text(std::string text, bool keepOpen = false) { return Of(Kind::kText, {}, std::move(text), keepOpen); }
  // Input: a pipe the test writes with WriteInput and closes with CloseInput.
  static Stream Pipe() { return Text({}, true); }
  // Output: a pipe the runner reads, as it arrives (ReadLine, WaitForOutput)
  // or all at the end (ProcessEnd).
  static Stream Capture() { return Of(Kind::kCapture); }
  // Output: a pipe whose reading end is closed, so writes fail (EPIPE).
  static Stream Unread() { return Of(Kind::kUnread); }
  // Standard error: wherever standard output goes.
  static Stream SameAsOutput() { return Of(Kind::kSameAsOutput); }

  static Stream Of(Kind kind, std::string path = {}, std::string text = {}, bool keepOpen = false) {
    Stream stream;
    stream.kind = kind;
    stream.path = std::move(path);
    stream.text = std::move(text);
    stream.keepOpen = keepOpen;
    return stream;
  }

  Kind kind = Kind::kNull;
  std::string path;
  std::string text;
  bool keepOpen = false;
};

// What to start.
struct ProcessOptions {
  // The program's path first (never looked up on PATH), then its arguments.
  std::vector<std::string> arguments;
  ChildEnvironment environment;
  // The working folder; empty: the test's own.
  std::string folder;
  Stream input = Stream::Null();
  Stream output = Stream::Capture();
  Stream errors = Stream::Capture();
  // A limit on the program's address space (RLIMIT_AS) in bytes; 0: none.
  uint64_t addressSpaceLimit = 0;
  // A limit on the size of every file the program writes (RLIMIT_FSIZE) in
  // bytes; 0: none. The program starts with SIGXFSZ at its default
  // disposition, whatever the test's is: one that ignores it sees a write past
  // the limit fail with EFBIG, as on a full disk; one that does not is ended
  // by the signal.
  uint64_t fileSizeLimit = 0;
};

// How a program ended.
struct ProcessEnd {
  bool timedOut = false;  // still running at its bound, so killed
  int exitCode = -1;      // its exit code, when it exited
  int signal = 0;         // the signal that ended it, or 0
  size_t peakBytes = 0;   // its peak resident memory (children it waited for included)
  std::string output;     // everything it wrote to a captured standard output
  std::string errors;     // everything it wrote to a captured standard error

  // The exit code, or minus the signal that ended it.
  int Code() const { return signal != 0 ? -signal : exitCode; }
};

// A running program. Every wait has a bound (milliseconds, read through the
// process's clock) and returns when the bound passes; no wait sleeps. The
// program runs in a process group of its own, which the programs it starts
// join; the destructor kills (SIGKILL) that whole group, whatever of it still
// runs, and reaps the program.
class ChildProcess {
 public:
  // Starts the program; throws std::runtime_error when it cannot be started
  // (the text names the program and the reason).
  explicit ChildProcess(ProcessOptions options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The program's process id; -1 once it has been reaped.
  pid_t Pid() const { return m_pid; }
  // A descriptor that becomes readable when the program ends (for a test's own poll).
  int EndDescriptor() const { return m_endFd; }

  // Sends signal, unless the program has been reaped already.
  void Signal(int signal) const;

  // Writes bytes to a piped standard input; false when the program closed it
  // or the bound passed first.
  bool WriteInput(std::string_view bytes, int64_t boundMilliseconds = kDefaultBoundMilliseconds);
  // Closes a piped standard input, once what was written has gone.
  void CloseInput(int64_t boundMilliseconds = kDefaultBoundMilliseconds);

  // The next line of a captured standard output, with its "\n"; the rest
  // without one at its end; empty at its end or when the bound passed.
  std::string ReadLine(int64_t boundMilliseconds = kDefaultBoundMilliseconds);
  // Waits until the captured standard output holds text count times; false
  // when the program ended or the bound passed first.
  bool WaitForOutput(const std::string& text, size_t count = 1, int64_t boundMilliseconds = kDefaultBoundMilliseconds);
  // Waits until the file at path holds text count times, woken by changes in
  // the file's folder; false when the program ended or the bound passed first.
  bool WaitForFileText(const std::string& path, const std::string& text, size_t count = 1,
                       int64_t boundMilliseconds = kDefaultBoundMilliseconds);
  // What a captured standard output and error hold so far.
  const std::string& Output() const { return m_output.text; }
  const std::string& Errors() const { return m_errors.text; }

  // Waits for the end; at the bound the program is killed and timedOut set.
  ProcessEnd Wait(int64_t boundMilliseconds = kDefaultBoundMilliseconds);
  // Sends signal, then waits for the end.
  ProcessEnd Stop(int signal, int64_t boundMilliseconds = kDefaultBoundMilliseconds);

 private:
  struct Capture {
    int fd = -1;
    std::string text;
    size_t lineStart = 0;  // where ReadLine goes on
  };
  // Serves the program's pipes (feeds its input, gathers its output) and
  // notes its end until done() holds; false when the deadline passed or the
  // program ended first. A readable extraFd (e.g. inotify) wakes it too.
  bool Serve(int64_t deadline, const std::function<bool()>& done, int extraFd = -1);
  void Reap(bool block);
  void Gather(Capture& capture);
  void Feed();
  void CloseFd(int& fd);

  pid_t m_pid = -1;
  pid_t m_group = -1;  // the program's process group, which what it starts joins
  int m_endFd = -1;
  int m_inputFd = -1;
  std::string m_pendingInput;
  bool m_closeInputWhenFed = false;
  bool m_inputBroken = false;  // the program closed its input before all was written
  Capture m_output;
  Capture m_errors;
  ProcessEnd m_end;
};

// Starts a program and waits for its end.
ProcessEnd RunProgram(ProcessOptions options, int64_t boundMilliseconds = kDefaultBoundMilliseconds);
// Runs the program arguments[0] with the rest as its arguments, the test's
// environment and folder, no input, its output and error captured.
ProcessEnd RunCommand(std::vector<std::string> arguments, int64_t boundMilliseconds = kDefaultBoundMilliseconds);

// Waits until the file at path holds text count times, woken by changes in the
// file's folder rather than by a timer; false when the bound passes or stopFd
// (if not -1) becomes readable first. content, if given, gets the file's text.
bool WaitForFileText(const std::string& path, const std::string& text, size_t count = 1,
                     int64_t boundMilliseconds = kDefaultBoundMilliseconds, int stopFd = -1,
                     std::string* content = nullptr);

// A copy of this process, forked to run body and end with body's answer as its
// exit code; it runs no other program. A body that throws ends the child with
// kForkedChildThrew. What the test buffered in its standard streams is flushed
// before the fork, and what the child buffered before it ends. The destructor
// kills (SIGKILL) and reaps a child still running.
class ForkedChild {
 public:
  static constexpr int kForkedChildThrew = 125;

  // Forks; throws std::runtime_error when the fork fails.
  explicit ForkedChild(const std::function<int()>& body);
  ~ForkedChild();
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;

  // The child's process id; -1 once it has been reaped.
  pid_t Pid() const { return m_pid; }
  // Sends signal, unless the child has been reaped already.
  void Signal(int signal) const;
  // Waits for the end; at the bound the child is killed and timedOut set.
  // peakBytes is the child's peak resident memory; output and errors stay empty.
  ProcessEnd Wait(int64_t boundMilliseconds = kDefaultBoundMilliseconds);
  // Sends signal, then waits for the end.
  ProcessEnd Stop(int signal, int64_t boundMilliseconds = kDefaultBoundMilliseconds);

 private:
  pid_t m_pid = -1;
};

// Runs body in a forked child and waits for its end.
ProcessEnd RunInForkedChild(const std::function<int()>& body, int64_t boundMilliseconds = kDefaultBoundMilliseconds);

// The exit code of a child that could not give up root's rights.
constexpr int kForkedChildStayedRoot = 124;
// Runs body like RunInForkedChild, in a child to which file permissions
// apply: root passes every check, so root's child becomes nobody (uid and gid
// 65534, no other groups) before body runs; another user's stays who it is.
ProcessEnd RunUnprivilegedInForkedChild(const std::function<int()>& body,
                                        int64_t boundMilliseconds = kDefaultBoundMilliseconds);

// Waits until something exists at path, woken by changes in its folder rather
// than by a timer; false when the bound passes first.
bool WaitForFile(const std::string& path, int64_t boundMilliseconds = kDefaultBoundMilliseconds);

// The whole content of a file; empty when it cannot be read.
std::string ReadFileText(const std::string& path);

// How often what occurs in text, without overlaps.
size_t CountOf(const std::string& text, const std::string& what);

}  // namespace ZqTesting
