// The add-in relay's serving loop: one connection at a time, one worker kept across connections.
#include "standins/relay/relay.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/channel/channelsocket.h"
#include "platform/clock/clock.h"
#include "platform/winerror/winerror.h"

extern char** environ;

namespace ZqAddinRelay {

namespace {

const char kChannelName[] = "ZQTS";
// One read from either side; the readers take any split.
constexpr size_t kReadSize = 64 * 1024;

std::string ErrorText(int error) { return strerror(error); }

bool SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

sockaddr_un SocketAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path.c_str(), std::min(path.size() + 1, sizeof address.sun_path));
  return address;
}

// Whether something accepts connections on the socket at path: a live relay.
bool SocketIsLive(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  const sockaddr_un address = SocketAddress(path);
  int result;
  do {
    result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  close(fd);
  return result == 0;
}

std::string DescribeStatus(int status) {
  if (WIFEXITED(status))
    return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// Closes fd when it is open and marks it closed, so a later close never hits a reused descriptor.
void CloseIfOpen(int& fd) {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
}

// What the worker's child process needs between fork and exec, all made before the fork.
struct WorkerStart {
  const char* path;
  char** argv;
  pid_t relay;  // the relay's process id
  int input;    // the standard input's reading end
  int output;   // the standard output's writing end
  int errors;   // the standard error's file, or -1 for /dev/null
  int report;   // where the child writes errno when it cannot run the worker
};

// The child between fork and exec: async-signal-safe calls only.
[[noreturn]] void RunWorker(const WorkerStart& start) {
  int error = 0;
  // Kept clear of the standard descriptors, which the worker's streams replace.
  const int report = start.report > STDERR_FILENO ? start.report : fcntl(start.report, F_DUPFD_CLOEXEC, 3);
  // The worker's session ends with the relay, however the relay ends: SIGTERM
  // when the thread that started it ends, and the relay starts it from its
  // one thread, which lives as long as the relay. A relay that ended before
  // this took hold is no longer the parent, and the worker is not run.
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0)
    error = errno;
  else if (getppid() != start.relay)
    _exit(127);
  // Moved above the standard descriptors first, so that no dup2 below
  // replaces the source of another.
  if (error == 0) {
    const int input = fcntl(start.input, F_DUPFD_CLOEXEC, 3);
    const int output = fcntl(start.output, F_DUPFD_CLOEXEC, 3);
    const int errors =
        start.errors >= 0 ? fcntl(start.errors, F_DUPFD_CLOEXEC, 3) : open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (input < 0 || output < 0 || errors < 0 || dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0 ||
        dup2(errors, STDERR_FILENO) < 0)
      error = errno;
  }
  // The worker starts with the signal handling a program expects, not ours.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (int signal : {SIGPIPE, SIGXFSZ, SIGTERM, SIGINT, SIGCHLD})
    sigaction(signal, &defaults, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (error == 0) {
    execve(start.path, start.argv, environ);
    error = errno;
  }
  ssize_t written;
  do {
    written = write(report, &error, sizeof error);
  } while (written < 0 && errno == EINTR);
  _exit(127);
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  for (const std::string& argument : arguments) {
    if (argument == "--help" || argument == "-h") {
      line.help = true;
      return line;
    }
  }
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& name = arguments[i];
    if (name != "--worker" && name != "--log" && name != "--chunk") {
      line.error = "unknown argument: " + name;
      return line;
    }
    if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
      line.error = name + " needs a value";
      return line;
    }
    const std::string& value = arguments[++i];
    if (name == "--worker") {
      line.options.worker = value;
    } else if (name == "--log") {
      line.options.logPath = value;
    } else {
      size_t chunk = 0;
      for (const char c : value) {
        if (c < '0' || c > '9' || chunk > INT_MAX) {
          chunk = 0;
          break;
        }
        chunk = chunk * 10 + static_cast<size_t>(c - '0');
      }
      if (chunk == 0 || chunk > INT_MAX) {
        line.error = "--chunk needs a number of bytes from 1";
        return line;
      }
      line.options.chunk = chunk;
    }
  }
  if (line.options.worker.empty())
    line.error = "--worker PATH is required";
  return line;
}

std::string RelayHelp() {
  return "zqtsaddin-relay: a stand-in for the client-side add-in. It listens on the channel's socket\n"
         "${XDG_RUNTIME_DIR}/ZQTS, starts the worker on the first packet and relays packets to the\n"
         "worker's standard input and its answers back, until SIGTERM or SIGINT.\n"
         "\n"
         "usage: zqtsaddin-relay --worker PATH [--log FILE] [--chunk N]\n"
         "       zqtsaddin-relay --help | -h\n"
         "\n"
         "  --worker PATH   the worker program (ZqTSAddinStub); a relative path is taken from the\n"
         "                  current folder\n"
         "  --log FILE      the relay's log (default ${TMPDIR:-/tmp}/zq-<uid>/zqtsaddin-relay.log); the\n"
         "                  worker's standard error goes beside it, to <log without .log>-worker-stderr.log\n"
         "  --chunk N       write at most N bytes to the channel at once (default: no limit)\n"
         "\n"
         "Environment:\n"
         "  XDG_RUNTIME_DIR  the runtime folder of the socket: an existing folder of yours, mode 0700\n"
         "  TMPDIR           the private temporary folder of the default log\n"
         "  The worker inherits the whole environment (HOME, XDG_CONFIG_HOME: its registry values).\n"
         "\n"
         "Exit codes:\n"
         "  0  stopped by SIGTERM or SIGINT\n"
         "  1  could not start (the reason on standard error) or could not wait for its worker\n"
         "  2  a malformed command line\n";
}

std::string WorkerErrorPath(const std::string& logPath) {
  const size_t slash = logPath.rfind('/');
  const size_t dot = logPath.rfind('.');
  const std::string stem =
      dot != std::string::npos && (slash == std::string::npos || dot > slash + 1) ? logPath.substr(0, dot) : logPath;
  return stem + "-worker-stderr.log";
}

Relay::Relay(RelayOptions relayOptions, RelayLog& relayLog) : options(std::move(relayOptions)), log(relayLog) {}

Relay::~Relay() {
  for (int fd : {listenFd, signalFd, connectionFd, workerInput, workerOutput})
    if (fd >= 0)
      close(fd);
}

bool Relay::Listen(std::string* message) {
  std::string folder;
  const DWORD pathError = GetChannelSocketPath(kChannelName, &folder, &socketPath);
  if (pathError == ERROR_INVALID_FUNCTION) {
    *message = "XDG_RUNTIME_DIR is not set: there is no runtime folder for the channel socket";
    return false;
  }
  const DWORD folderError = CheckChannelRuntimeFolder(folder);
  if (folderError == ERROR_NOT_SUPPORTED) {
    *message = "the runtime folder " + folder + " does not exist";
    return false;
  }
  if (folderError != ERROR_SUCCESS) {
    *message = "the runtime folder " + folder +
               " is unsafe: it must be a folder of this user, not a link, closed to group and others (mode 0700)";
    return false;
  }
  if (pathError != ERROR_SUCCESS) {
    *message = "the socket path " + socketPath + " is too long";
    return false;
  }

  // Two relays starting at once take turns at replacing a stale socket.
  const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folderFd < 0 || flock(folderFd, LOCK_EX) != 0) {
    *message = "cannot lock the runtime folder " + folder + ": " + ErrorText(errno);
    if (folderFd >= 0)
      close(folderFd);
    return false;
  }
  struct Unlock {
    int fd;
    ~Unlock() { close(fd); }
  } unlock{folderFd};

  struct stat existing {};
  if (lstat(socketPath.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      *message = socketPath + " exists and is not a socket";
      return false;
    }
    if (SocketIsLive(socketPath)) {
      *message = "another relay is already listening on " + socketPath;
      return false;
    }
    if (unlink(socketPath.c_str()) != 0) {
      *message = "cannot remove the stale socket " + socketPath + ": " + ErrorText(errno);
      return false;
    }
    log.Line("stale socket %s replaced", socketPath.c_str());
  }

  // Bound and listening under a name of its own first, then renamed into
  // place: the socket appears only when it accepts, and always with mode 0600.
  const std::string fresh = socketPath + "." + std::to_string(getpid());
  if (fresh.size() >= sizeof(sockaddr_un::sun_path)) {
    *message = "the socket path " + socketPath + " is too long";
    return false;
  }
  listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listenFd < 0) {
    *message = "cannot make a socket: " + ErrorText(errno);
    return false;
  }
  unlink(fresh.c_str());
  const sockaddr_un address = SocketAddress(fresh);
  const mode_t oldMask = umask(0177);
  const int bound = bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int bindError = errno;
  umask(oldMask);
  if (bound != 0) {
    *message = "cannot bind " + fresh + ": " + ErrorText(bindError);
    return false;
  }
  struct stat info {};
  if (chmod(fresh.c_str(), 0600) != 0 || listen(listenFd, 16) != 0 || lstat(fresh.c_str(), &info) != 0 ||
      rename(fresh.c_str(), socketPath.c_str()) != 0) {
    *message = "cannot listen on " + socketPath + ": " + ErrorText(errno);
    unlink(fresh.c_str());
    return false;
  }
  socketInode = info.st_ino;
  socketDevice = info.st_dev;

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGCHLD);
  signalFd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signalFd < 0) {
    *message = "cannot watch signals: " + ErrorText(errno);
    RemoveSocket();
    return false;
  }
  log.Line("relay %d listening on %s, worker %s", static_cast<int>(getpid()), socketPath.c_str(),
           options.worker.c_str());
  return true;
}

void Relay::RemoveSocket() {
  // Only our own socket: a relay started after us may have replaced it.
  struct stat info {};
  if (lstat(socketPath.c_str(), &info) == 0 && info.st_ino == socketInode && info.st_dev == socketDevice)
    unlink(socketPath.c_str());
}

int Relay::Run() {
  for (;;) {
    if (stopping && workerPid < 0) {
      // The worker's last output still goes to the host, for a bounded time.
      if (connectionFd < 0 || toConnectionStart >= toConnection.size())
        break;
      if (ZqClock::MonotonicNanoseconds() >= flushDeadline) {
        CloseConnection("the worker's last output was not taken in time");
        break;
      }
    }
    std::vector<pollfd> fds;
    fds.push_back({signalFd, POLLIN, 0});
    const bool accepting = !stopping && connectionFd < 0 && listenFd >= 0;
    if (accepting)
      fds.push_back({listenFd, POLLIN, 0});
    if (connectionFd >= 0) {
      short events = stopping ? 0 : POLLIN;
      if (toConnection.size() > toConnectionStart)
        events |= POLLOUT;
      fds.push_back({connectionFd, events, 0});
    }
    if (workerInput >= 0 && toWorker.size() > toWorkerStart)
      fds.push_back({workerInput, POLLOUT, 0});
    if (workerOutput >= 0)
      fds.push_back({workerOutput, POLLIN, 0});
    const bool bounded = stopping && workerPid > 0 && !workerKilled;
    int64_t deadline = ZqClock::kNoDeadline;
    if (bounded)
      deadline = workerStopDeadline;
    else if (stopping && workerPid < 0)
      deadline = flushDeadline;
    const int ready = ZqClock::Poll(fds.data(), fds.size(), deadline);
    if (ready < 0) {
      log.Line("waiting failed: %s", ErrorText(errno).c_str());
      return 1;
    }
    if (bounded && ZqClock::MonotonicNanoseconds() >= workerStopDeadline) {
      log.Line("worker %d still running %lld ms after its session end: killing it", static_cast<int>(workerPid),
               static_cast<long long>(kWorkerStopWaitMilliseconds));
      kill(workerPid, SIGKILL);
      workerKilled = true;
    }
    // Each descriptor is looked at only while it is still the one polled.
    const int polledConnection = connectionFd;
    const int polledInput = workerInput;
    const int polledOutput = workerOutput;
    for (const pollfd& entry : fds) {
      if (entry.revents == 0)
        continue;
      if (entry.fd == signalFd) {
        HandleSignals();
      } else if (entry.fd == listenFd && accepting) {
        Accept();
      } else if (entry.fd == polledOutput && entry.fd == workerOutput) {
        ReadWorker();
      } else if (entry.fd == polledInput && entry.fd == workerInput) {
        WriteWorker();
      } else if (entry.fd == polledConnection && entry.fd == connectionFd) {
        if (entry.revents & POLLOUT)
          WriteConnection();
        if (connectionFd == polledConnection && (entry.revents & (POLLIN | POLLHUP | POLLERR)))
          ReadConnection();
      }
    }
  }
  RemoveSocket();
  log.Line("relay %d stopped", static_cast<int>(getpid()));
  return 0;
}

void Relay::HandleSignals() {
  signalfd_siginfo info{};
  while (read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (info.ssi_signo == SIGCHLD) {
      ReapWorker();
    } else if (!stopping) {
      log.Line("signal %u: stopping", info.ssi_signo);
      stopping = true;
      workerStopDeadline = ZqClock::DeadlineAfterMilliseconds(kWorkerStopWaitMilliseconds);
      flushDeadline = workerStopDeadline;
      CloseIfOpen(listenFd);
      // The relay's stop is the worker's session end: it answers the request
      // in hand (its long waits cut short) or sends a document shown for the
      // user back once more, then ends. Its output still goes to the host
      // while the connection lasts, and nothing more is given to it.
      if (workerPid > 0) {
        log.Line("worker %d: session end sent", static_cast<int>(workerPid));
        kill(workerPid, SIGTERM);
      }
      CloseIfOpen(workerInput);
      toWorker.clear();
      toWorkerStart = 0;
    }
  }
}

void Relay::Accept() {
  const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0)
    return;
  ++connectionSerial;
  if (!IsChannelPeerOurs(fd)) {
    log.Line("connection %llu refused: peer uid %ld is not %ld", static_cast<unsigned long long>(connectionSerial),
             GetChannelPeerUid(fd), static_cast<long>(geteuid()));
    close(fd);
    return;
  }
  connectionFd = fd;
  connectionBytes = 0;
  channelReader = ChannelPacketReader();
  toConnection.clear();
  toConnectionStart = 0;
  log.Line("connection %llu accepted", static_cast<unsigned long long>(connectionSerial));
}

void Relay::CloseConnection(const char* why) {
  if (connectionFd < 0)
    return;
  // Logged first: whoever sees the connection end finds the reason already there.
  log.Line("connection %llu closed: %s", static_cast<unsigned long long>(connectionSerial), why);
  close(connectionFd);
  connectionFd = -1;
  toConnection.clear();
  toConnectionStart = 0;
}

void Relay::ReadConnection() {
  char buffer[kReadSize];
  for (;;) {
    const ssize_t n = recv(connectionFd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      connectionBytes += static_cast<uint64_t>(n);
      std::vector<ChannelPacket> packets;
      const bool intact = channelReader.Feed(std::string_view(buffer, static_cast<size_t>(n)), packets);
      for (ChannelPacket& packet : packets)
        HandlePacket(std::move(packet));
      if (!intact) {
        log.Line("connection %llu: %s", static_cast<unsigned long long>(connectionSerial),
                 channelReader.BreachReason().c_str());
        return CloseConnection("the packet limits were broken");
      }
      // A short read took everything there was: poll says when more comes,
      // so no read is spent on learning that nothing is left.
      if (connectionFd < 0 || static_cast<size_t>(n) < sizeof buffer)
        return;
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return;
    if (connectionBytes == 0) {
      log.Line("connection %llu: connection test", static_cast<unsigned long long>(connectionSerial));
      close(connectionFd);
      connectionFd = -1;
      return;
    }
    if (channelReader.Buffered() > 0)
      log.Line("connection %llu: %zu bytes of an unfinished packet dropped",
               static_cast<unsigned long long>(connectionSerial), channelReader.Buffered());
    return CloseConnection(n == 0 ? "the peer closed it" : ErrorText(errno).c_str());
  }
}

void Relay::WriteConnection() {
  while (toConnection.size() > toConnectionStart) {
    size_t size = toConnection.size() - toConnectionStart;
    if (options.chunk > 0)
      size = std::min(size, options.chunk);
    const ssize_t n = send(connectionFd, toConnection.data() + toConnectionStart, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      toConnectionStart += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      break;
    return CloseConnection(n < 0 ? ErrorText(errno).c_str() : "nothing written");
  }
  if (toConnectionStart >= toConnection.size()) {
    toConnection.clear();
    toConnectionStart = 0;
  }
}

void Relay::HandlePacket(ChannelPacket packet) {
  const unsigned long long serial = connectionSerial;
  log.Line("connection %llu: packet %s, %zu bytes", serial, packet.packetId.c_str(), packet.bodyLength);
  if (packet.abort) {
    // The call client has already released its caller; the worker goes on
    // and its late answer is dropped there as unknown.
    log.Line("connection %llu: abort of packet %s dropped", serial, packet.packetId.c_str());
    return;
  }
  if (stopping) {
    log.Line("connection %llu: packet %s dropped: the relay is stopping", serial, packet.packetId.c_str());
    return;
  }
  if (workerPid < 0 && !StartWorker())
    return CloseConnection("the worker could not be started");
  requests.push_back({packet.packetId, connectionSerial, false});
  if (toWorker.empty()) {
    toWorker = std::move(packet.wire);
    toWorkerStart = 0;
  } else {
    toWorker += packet.wire;
  }
  WriteWorker();
}

bool Relay::StartWorker() {
  int input[2];
  int output[2];
  int report[2];
  if (pipe2(input, O_CLOEXEC) != 0) {
    log.Line("worker not started: %s", ErrorText(errno).c_str());
    return false;
  }
  if (pipe2(output, O_CLOEXEC) != 0) {
    log.Line("worker not started: %s", ErrorText(errno).c_str());
    close(input[0]);
    close(input[1]);
    return false;
  }
  if (pipe2(report, O_CLOEXEC) != 0) {
    log.Line("worker not started: %s", ErrorText(errno).c_str());
    for (int fd : {input[0], input[1], output[0], output[1]})
      close(fd);
    return false;
  }
  const std::string errorPath = WorkerErrorPath(options.logPath);
  const int errorFd = open(errorPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);

  // Started with fork and exec rather than posix_spawn, which cannot give the
  // child its parent-death signal; an argument vector, never a shell.
  char* argv[] = {options.worker.data(), nullptr};
  const WorkerStart start = {options.worker.c_str(), argv, getpid(), input[0], output[1], errorFd, report[1]};
  const pid_t pid = fork();
  if (pid == 0)
    RunWorker(start);
  const int forkError = errno;
  close(input[0]);
  close(output[1]);
  close(report[1]);
  if (errorFd >= 0)
    close(errorFd);
  int result = pid < 0 ? forkError : 0;
  if (pid > 0) {
    // The report pipe closes at the exec; an errno comes through it when the worker could not be run.
    int childError = 0;
    ssize_t got;
    do {
      got = read(report[0], &childError, sizeof childError);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof childError)) {
      result = childError;
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  close(report[0]);
  if (result != 0) {
    close(input[1]);
    close(output[0]);
    log.Line("worker %s not started: %s", options.worker.c_str(), ErrorText(result).c_str());
    return false;
  }
  SetNonBlocking(input[1]);
  SetNonBlocking(output[0]);
  workerPid = pid;
  workerInput = input[1];
  workerOutput = output[0];
  workerReader = WorkerOutputReader();
  toWorker.clear();
  toWorkerStart = 0;
  log.Line("worker %d started: %s", static_cast<int>(pid), options.worker.c_str());
  return true;
}

void Relay::WriteWorker() {
  while (workerInput >= 0 && toWorker.size() > toWorkerStart) {
    const ssize_t n = write(workerInput, toWorker.data() + toWorkerStart, toWorker.size() - toWorkerStart);
    if (n > 0) {
      toWorkerStart += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && errno == EAGAIN)
      break;
    // The worker no longer reads: what it was not given is lost with it.
    CloseIfOpen(workerInput);
    toWorker.clear();
    toWorkerStart = 0;
    return;
  }
  if (toWorkerStart >= toWorker.size()) {
    toWorker.clear();
    toWorkerStart = 0;
  }
}

void Relay::ReadWorker() {
  char buffer[kReadSize];
  for (;;) {
    const ssize_t n = read(workerOutput, buffer, sizeof buffer);
    if (n > 0) {
      std::vector<WorkerOutputEvent> events;
      workerReader.Feed(std::string_view(buffer, static_cast<size_t>(n)), events);
      HandleWorkerOutput(events);
      if (workerOutput < 0 || static_cast<size_t>(n) < sizeof buffer)
        return;
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && errno == EAGAIN)
      return;
    std::vector<WorkerOutputEvent> events;
    workerReader.Finish(events);
    HandleWorkerOutput(events);
    CloseIfOpen(workerOutput);
    return;
  }
}

void Relay::HandleWorkerOutput(std::vector<WorkerOutputEvent>& events) {
  for (WorkerOutputEvent& event : events) {
    switch (event.kind) {
      case WorkerOutputEvent::kStrayLine:
        log.Line("worker %d: stray line: %s", static_cast<int>(workerPid), event.text.c_str());
        break;
      case WorkerOutputEvent::kIdle:
        // The worker serves its requests in order: "idle" ends the oldest.
        if (!requests.empty())
          requests.pop_front();
        break;
      case WorkerOutputEvent::kAnswer: {
        const auto request = std::find_if(requests.begin(), requests.end(), [&](const Request& r) {
          return !r.answered && r.packetId == event.packetId;
        });
        if (request != requests.end() && !event.packetId.empty())
          request->answered = true;
        if (connectionFd < 0) {
          log.Line("answer %s, %zu bytes, dropped: no connection", event.packetId.c_str(), event.text.size());
          break;
        }
        log.Line("connection %llu: answer %s, %zu bytes", static_cast<unsigned long long>(connectionSerial),
                 event.packetId.c_str(), event.text.size());
        toConnection += event.text;
        WriteConnection();
        break;
      }
      case WorkerOutputEvent::kBreach:
        log.Line("worker %d: %s: stopping it", static_cast<int>(workerPid), event.text.c_str());
        if (workerPid > 0)
          kill(workerPid, SIGKILL);
        CloseIfOpen(workerOutput);
        break;
    }
  }
}

void Relay::ReapWorker() {
  if (workerPid < 0)
    return;
  int status = 0;
  pid_t pid;
  do {
    pid = waitpid(workerPid, &status, WNOHANG);
  } while (pid < 0 && errno == EINTR);
  if (pid == workerPid)
    WorkerEnded(status);
}

void Relay::WorkerEnded(int status) {
  // Everything it wrote before it ended is read first.
  if (workerOutput >= 0)
    ReadWorker();
  if (workerOutput >= 0) {
    // Something it started holds the pipe open; what that writes is not the worker's.
    std::vector<WorkerOutputEvent> events;
    workerReader.Finish(events);
    HandleWorkerOutput(events);
    CloseIfOpen(workerOutput);
  }
  CloseIfOpen(workerInput);
  log.Line("worker %d ended: %s", static_cast<int>(workerPid), DescribeStatus(status).c_str());
  workerPid = -1;
  if (stopping)
    flushDeadline = ZqClock::DeadlineAfterMilliseconds(kWorkerStopWaitMilliseconds);
  toWorker.clear();
  toWorkerStart = 0;
  const auto unanswered = std::find_if(requests.begin(), requests.end(), [&](const Request& r) {
    return !r.answered && r.connection == connectionSerial;
  });
  if (unanswered != requests.end() && connectionFd >= 0) {
    log.Line("connection %llu: packet %s has no answer from the ended worker",
             static_cast<unsigned long long>(connectionSerial), unanswered->packetId.c_str());
    CloseConnection("the worker ended during a request");
  }
  requests.clear();
}

}  // namespace ZqAddinRelay
