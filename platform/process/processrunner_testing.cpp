// Tests' one way to run a program: fork and execve with the streams, folder and limits set up between them.
#include "platform/process/processrunner_testing.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/clock/clock.h"

extern char** environ;

namespace ZqTesting {

namespace {

// Closes fd unless it is -1, and marks it closed.
void CloseIfOpen(int& fd) {
  if (fd >= 0)
    close(fd);
  fd = -1;
}

// A pipe whose ends close on exec; the test's own end does not block.
void MakePipe(int fds[2], bool testReads) {
  if (pipe2(fds, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pipe2 failed: ") + strerror(errno));
  const int own = testReads ? fds[0] : fds[1];
  fcntl(own, F_SETFL, fcntl(own, F_GETFL) | O_NONBLOCK);
}

// In the child between fork and execve (async-signal-safe calls only): puts
// opened at target and closes the original.
bool Place(int opened, int target) {
  if (opened < 0)
    return false;
  if (opened != target) {
    if (dup2(opened, target) < 0)
      return false;
    close(opened);
  }
  return true;
}

// In the child: opens what stream says for target (0, 1 or 2); true when done.
bool OpenStream(const Stream& stream, int target, int pipeEnd) {
  const bool input = target == STDIN_FILENO;
  switch (stream.kind) {
    case Stream::Kind::kInherit:
    case Stream::Kind::kClosed:
      return true;
    case Stream::Kind::kNull:
      return Place(open("/dev/null", input ? O_RDONLY : O_WRONLY), target);
    case Stream::Kind::kFile:
      return Place(
          input ? open(stream.path.c_str(), O_RDONLY) : open(stream.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
          target);
    case Stream::Kind::kAppend:
      return Place(open(stream.path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600), target);
    case Stream::Kind::kText:
    case Stream::Kind::kCapture:
    case Stream::Kind::kUnread:
      // dup2 leaves the copy open across execve; the pipe's own ends close there.
      return dup2(pipeEnd, target) == target;
    case Stream::Kind::kSameAsOutput:
      return dup2(STDOUT_FILENO, target) == target;
  }
  return false;
}

int64_t DeadlineAfter(int64_t milliseconds) { return ZqClock::DeadlineAfterMilliseconds(milliseconds); }

// Reads and drops what an inotify descriptor holds.
void DropEvents(int fd) {
  alignas(inotify_event) char events[4096];
  while (read(fd, events, sizeof events) > 0) {
  }
}

// An inotify descriptor watching the folder of path for files made, written or moved in.
int WatchFolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0)
    throw std::runtime_error("inotify_init1 failed");
  if (inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
    close(watch);
    throw std::runtime_error("cannot watch " + folder);
  }
  return watch;
}

}  // namespace

ChildEnvironment::ChildEnvironment() {
  for (char** entry = environ; *entry != nullptr; ++entry)
    Apply(*entry);
}

ChildEnvironment& ChildEnvironment::Set(const std::string& name, const std::string& value) {
  m_values[name] = value;
  return *this;
}

ChildEnvironment& ChildEnvironment::Unset(const std::string& name) {
  m_values.erase(name);
  return *this;
}

ChildEnvironment& ChildEnvironment::Apply(const std::string& entry) {
  const size_t equals = entry.find('=');
  return equals == std::string::npos ? Unset(entry) : Set(entry.substr(0, equals), entry.substr(equals + 1));
}

std::string ChildEnvironment::Get(const std::string& name) const {
  const auto found = m_values.find(name);
  return found == m_values.end() ? std::string() : found->second;
}

std::vector<std::string> ChildEnvironment::Entries() const {
  std::vector<std::string> entries;
  for (const auto& [name, value] : m_values)
    entries.push_back(name + "=" + value);
  return entries;
}

ChildProcess::ChildProcess(ProcessOptions options) {
  if (options.arguments.empty())
    throw std::runtime_error("no program to start");
  int inputPipe[2] = {-1, -1};
  int outputPipe[2] = {-1, -1};
  int errorPipe[2] = {-1, -1};
  int report[2] = {-1, -1};  // the child's errno when it cannot start; closed by a successful execve
  auto closeAll = [&] {
    for (int* pair : {inputPipe, outputPipe, errorPipe, report}) {
      CloseIfOpen(pair[0]);
      CloseIfOpen(pair[1]);
    }
  };
  try {
    if (options.input.kind == Stream::Kind::kText)
      MakePipe(inputPipe, false);
    if (options.output.kind == Stream::Kind::kCapture || options.output.kind == Stream::Kind::kUnread)
      MakePipe(outputPipe, true);
    if (options.errors.kind == Stream::Kind::kCapture || options.errors.kind == Stream::Kind::kUnread)
      MakePipe(errorPipe, true);
    // An unread stream's reading end is gone before the child starts, so its
    // first write fails however soon it comes.
    if (options.output.kind == Stream::Kind::kUnread)
      CloseIfOpen(outputPipe[0]);
    if (options.errors.kind == Stream::Kind::kUnread)
      CloseIfOpen(errorPipe[0]);
    MakePipe(report, true);
    fcntl(report[0], F_SETFL, fcntl(report[0], F_GETFL) & ~O_NONBLOCK);
  } catch (...) {
    closeAll();
    throw;
  }

  // Everything the child uses is made before the fork: after it, only
  // async-signal-safe calls.
  std::vector<char*> argv;
  for (std::string& argument : options.arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> entries = options.environment.Entries();
  std::vector<char*> envp;
  for (std::string& entry : entries)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  const rlimit limit = {options.addressSpaceLimit, options.addressSpaceLimit};
  const rlimit fileLimit = {options.fileSizeLimit, options.fileSizeLimit};
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;

  m_pid = fork();
  if (m_pid < 0) {
    const int error = errno;
    closeAll();
    throw std::runtime_error("cannot start " + options.arguments[0] + ": " + strerror(error));
  }
  if (m_pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // A process group of its own, which whatever it starts joins: the
    // destructor ends them all.
    bool ready = setpgid(0, 0) == 0;
    ready = ready && (options.folder.empty() || chdir(options.folder.c_str()) == 0);
    // Output first: an input that is closed would otherwise free descriptor 0 for them.
    ready = ready && OpenStream(options.output, STDOUT_FILENO, outputPipe[1]);
    ready = ready && OpenStream(options.errors, STDERR_FILENO, errorPipe[1]);
    ready = ready && OpenStream(options.input, STDIN_FILENO, inputPipe[0]);
    if (ready && options.output.kind == Stream::Kind::kClosed)
      close(STDOUT_FILENO);
    if (ready && options.errors.kind == Stream::Kind::kClosed)
      close(STDERR_FILENO);
    if (ready && options.input.kind == Stream::Kind::kClosed)
      close(STDIN_FILENO);
    if (ready && options.addressSpaceLimit != 0)
      ready = setrlimit(RLIMIT_AS, &limit) == 0;
    // The default disposition, not the test's (an ignored signal stays
    // ignored across execve): what a write past the limit does is the
    // program's own set-up.
    if (ready && options.fileSizeLimit != 0)
      ready = sigaction(SIGXFSZ, &byDefault, nullptr) == 0 && setrlimit(RLIMIT_FSIZE, &fileLimit) == 0;
    if (ready)
      execve(argv[0], argv.data(), envp.data());
    const int error = errno;
    (void)!write(report[1], &error, sizeof error);
    _exit(127);
  }

  // Set from both sides, so the group is there before either goes on (the
  // parent's call fails harmlessly once the child has run its program).
  setpgid(m_pid, m_pid);
  m_group = m_pid;
  CloseIfOpen(report[1]);
  CloseIfOpen(inputPipe[0]);
  CloseIfOpen(outputPipe[1]);
  CloseIfOpen(errorPipe[1]);
  int error = 0;
  ssize_t got;
  while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  CloseIfOpen(report[0]);
  m_inputFd = inputPipe[1];
  m_output.fd = outputPipe[0];
  m_errors.fd = errorPipe[0];
  if (got > 0) {
    Reap(true);
    CloseFd(m_inputFd);
    CloseFd(m_output.fd);
    CloseFd(m_errors.fd);
    throw std::runtime_error("cannot start " + options.arguments[0] + ": " + strerror(error));
  }
  m_endFd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
  if (m_endFd < 0) {
    const int openError = errno;
    kill(m_pid, SIGKILL);
    Reap(true);
    throw std::runtime_error(std::string("pidfd_open failed: ") + strerror(openError));
  }
  if (options.input.kind == Stream::Kind::kText) {
    m_pendingInput = std::move(options.input.text);
    m_closeInputWhenFed = !options.input.keepOpen;
    Feed();
  }
}

ChildProcess::~ChildProcess() {
  // The program and everything it started that is still in its group, ended
  // or not, passing or failing: a test leaves nothing running. The group's
  // number stays taken while any of it lives, so it names no stranger.
  if (m_group > 0)
    kill(-m_group, SIGKILL);
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    Reap(true);
  }
  CloseFd(m_endFd);
  CloseFd(m_inputFd);
  CloseFd(m_output.fd);
  CloseFd(m_errors.fd);
}

void ChildProcess::CloseFd(int& fd) { CloseIfOpen(fd); }

void ChildProcess::Signal(int signal) const {
  if (m_pid > 0)
    kill(m_pid, signal);
}

void ChildProcess::Reap(bool block) {
  if (m_pid <= 0)
    return;
  int status = 0;
  rusage usage{};
  pid_t got;
  while ((got = wait4(m_pid, &status, block ? 0 : WNOHANG, &usage)) < 0 && errno == EINTR) {
  }
  if (got == 0)
    return;  // still running
  if (got == m_pid) {
    m_end.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m_end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    m_end.peakBytes = static_cast<size_t>(usage.ru_maxrss) * 1024;
  }
  m_pid = -1;
  CloseFd(m_endFd);
  // Whatever it wrote is in the pipes now; a program it left behind may
  // still hold them open, so take what is there and stop reading.
  for (Capture* capture : {&m_output, &m_errors}) {
    Gather(*capture);
    CloseFd(capture->fd);
  }
  CloseFd(m_inputFd);
  m_inputBroken = m_inputBroken || !m_pendingInput.empty();
  m_pendingInput.clear();
}

void ChildProcess::Gather(Capture& capture) {
  char buffer[65536];
  while (capture.fd >= 0) {
    const ssize_t n = read(capture.fd, buffer, sizeof buffer);
    if (n > 0) {
      capture.text.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n == 0)
        CloseFd(capture.fd);
      return;
    }
  }
}

void ChildProcess::Feed() {
  // A program that closed its input must not end the test with SIGPIPE:
  // the signal is held back for this write and taken if it came.
  sigset_t pipeSignal, previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  while (m_inputFd >= 0 && !m_pendingInput.empty()) {
    const ssize_t n = write(m_inputFd, m_pendingInput.data(), m_pendingInput.size());
    if (n > 0) {
      m_pendingInput.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0 && errno == EPIPE) {
        m_inputBroken = true;
        CloseFd(m_inputFd);
        m_pendingInput.clear();
        const timespec now = {0, 0};
        sigtimedwait(&pipeSignal, nullptr, &now);
      }
      break;
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (m_pendingInput.empty() && m_closeInputWhenFed)
    CloseFd(m_inputFd);
}

bool ChildProcess::Serve(int64_t deadline, const std::function<bool()>& done, int extraFd) {
  for (;;) {
    if (done())
      return true;
    if (m_pid <= 0)
      return false;
    pollfd fds[5];
    size_t count = 0;
    fds[count++] = {m_endFd, POLLIN, 0};
    for (const Capture* capture : {&m_output, &m_errors})
      if (capture->fd >= 0)
        fds[count++] = {capture->fd, POLLIN, 0};
    if (m_inputFd >= 0 && !m_pendingInput.empty())
      fds[count++] = {m_inputFd, POLLOUT, 0};
    if (extraFd >= 0)
      fds[count++] = {extraFd, POLLIN, 0};
    const int ready = ZqClock::Poll(fds, count, deadline);
    if (ready == 0)
      return done();
    if (ready < 0 && errno != EINTR)
      throw std::runtime_error(std::string("poll failed: ") + strerror(errno));
    Gather(m_output);
    Gather(m_errors);
    if (!m_pendingInput.empty())
      Feed();
    if (extraFd >= 0)
      DropEvents(extraFd);
    if (fds[0].revents != 0)
      Reap(false);
  }
}

bool ChildProcess::WriteInput(std::string_view bytes, int64_t boundMilliseconds) {
  if (m_inputFd < 0)
    return false;
  m_pendingInput.append(bytes);
  Feed();
  Serve(DeadlineAfter(boundMilliseconds), [&] { return m_pendingInput.empty() || m_inputFd < 0; });
  return m_pendingInput.empty() && !m_inputBroken;
}

void ChildProcess::CloseInput(int64_t boundMilliseconds) {
  m_closeInputWhenFed = true;
  Serve(DeadlineAfter(boundMilliseconds), [&] { return m_pendingInput.empty(); });
  CloseFd(m_inputFd);
}

std::string ChildProcess::ReadLine(int64_t boundMilliseconds) {
  Serve(DeadlineAfter(boundMilliseconds),
        [&] { return m_output.fd < 0 || m_output.text.find('\n', m_output.lineStart) != std::string::npos; });
  const size_t end = m_output.text.find('\n', m_output.lineStart);
  if (end == std::string::npos && m_output.fd >= 0)
    return std::string();  // the bound passed within a line
  const size_t next = end == std::string::npos ? m_output.text.size() : end + 1;
  std::string line = m_output.text.substr(m_output.lineStart, next - m_output.lineStart);
  m_output.lineStart = next;
  return line;
}

bool ChildProcess::WaitForOutput(const std::string& text, size_t count, int64_t boundMilliseconds) {
  return Serve(DeadlineAfter(boundMilliseconds), [&] { return CountOf(m_output.text, text) >= count; });
}

bool ChildProcess::WaitForFileText(const std::string& path, const std::string& text, size_t count,
                                   int64_t boundMilliseconds) {
  // Watched before the first look, so no change between look and wait is missed.
  int watch = WatchFolderOf(path);
  const bool found = Serve(
      DeadlineAfter(boundMilliseconds), [&] { return CountOf(ReadFileText(path), text) >= count; }, watch);
  close(watch);
  return found;
}

ProcessEnd ChildProcess::Wait(int64_t boundMilliseconds) {
  if (!Serve(DeadlineAfter(boundMilliseconds), [&] { return m_pid <= 0; }) && m_pid > 0) {
    kill(m_pid, SIGKILL);
    Reap(true);
    m_end.timedOut = true;
  }
  Reap(true);
  ProcessEnd end = m_end;
  end.output = m_output.text;
  end.errors = m_errors.text;
  return end;
}

ProcessEnd ChildProcess::Stop(int signal, int64_t boundMilliseconds) {
  Signal(signal);
  return Wait(boundMilliseconds);
}

ProcessEnd RunProgram(ProcessOptions options, int64_t boundMilliseconds) {
  ChildProcess process(std::move(options));
  return process.Wait(boundMilliseconds);
}

ProcessEnd RunCommand(std::vector<std::string> arguments, int64_t boundMilliseconds) {
  ProcessOptions options;
  options.arguments = std::move(arguments);
  return RunProgram(std::move(options), boundMilliseconds);
}

bool WaitForFileText(const std::string& path, const std::string& text, size_t count, int64_t boundMilliseconds,
                     int stopFd, std::string* content) {
  const int watch = WatchFolderOf(path);
  const int64_t deadline = DeadlineAfter(boundMilliseconds);
  bool found = false;
  for (;;) {
    const std::string now = ReadFileText(path);
    if (content != nullptr)
      *content = now;
    if (CountOf(now, text) >= count) {
      found = true;
      break;
    }
    pollfd fds[2] = {{watch, POLLIN, 0}, {stopFd, POLLIN, 0}};
    const int ready = ZqClock::Poll(fds, stopFd >= 0 ? 2 : 1, deadline);
    if (ready == 0 || (ready < 0 && errno != EINTR) || (stopFd >= 0 && fds[1].revents != 0)) {
      // One last look: the text may have come with the end.
      const std::string last = ReadFileText(path);
      if (content != nullptr)
        *content = last;
      found = CountOf(last, text) >= count;
      break;
    }
    DropEvents(watch);
  }
  close(watch);
  return found;
}

ForkedChild::ForkedChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  m_pid = fork();
  if (m_pid < 0)
    throw std::runtime_error(std::string("fork failed: ") + strerror(errno));
  if (m_pid == 0) {
    int code = kForkedChildThrew;
    try {
      code = body();
    } catch (...) {
    }
    std::fflush(nullptr);
    _exit(code);
  }
}

ForkedChild::~ForkedChild() {
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

void ForkedChild::Signal(int signal) const {
  if (m_pid > 0)
    kill(m_pid, signal);
}

ProcessEnd ForkedChild::Wait(int64_t boundMilliseconds) {
  if (m_pid <= 0)
    throw std::logic_error("the forked child has been reaped already");
  const pid_t pid = m_pid;
  ProcessEnd end;
  const int64_t deadline = DeadlineAfter(boundMilliseconds);
  const int endFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (endFd >= 0) {
    pollfd fds[1] = {{endFd, POLLIN, 0}};
    int ready;
    while ((ready = ZqClock::Poll(fds, 1, deadline)) < 0 && errno == EINTR) {
    }
    close(endFd);
    if (ready == 0) {
      end.timedOut = true;
      kill(pid, SIGKILL);
    }
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  end.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  end.peakBytes = static_cast<size_t>(usage.ru_maxrss) * 1024;
  m_pid = -1;
  return end;
}

ProcessEnd ForkedChild::Stop(int signal, int64_t boundMilliseconds) {
  Signal(signal);
  return Wait(boundMilliseconds);
}

ProcessEnd RunInForkedChild(const std::function<int()>& body, int64_t boundMilliseconds) {
  ForkedChild child(body);
  return child.Wait(boundMilliseconds);
}

ProcessEnd RunUnprivilegedInForkedChild(const std::function<int()>& body, int64_t boundMilliseconds) {
  return RunInForkedChild(
      [&] {
        constexpr uid_t kNobody = 65534;
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
          return kForkedChildStayedRoot;
        return body();
      },
      boundMilliseconds);
}

bool WaitForFile(const std::string& path, int64_t boundMilliseconds) {
  const int watch = WatchFolderOf(path);
  const int64_t deadline = DeadlineAfter(boundMilliseconds);
  bool found = false;
  while (!(found = access(path.c_str(), F_OK) == 0)) {
    pollfd fds[1] = {{watch, POLLIN, 0}};
    const int ready = ZqClock::Poll(fds, 1, deadline);
    if (ready == 0 || (ready < 0 && errno != EINTR)) {
      found = access(path.c_str(), F_OK) == 0;
      break;
    }
    DropEvents(watch);
  }
  close(watch);
  return found;
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t CountOf(const std::string& text, const std::string& what) {
  if (what.empty())
    return 0;
  size_t found = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
    ++found;
  return found;
}

}  // namespace ZqTesting
