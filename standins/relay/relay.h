// The add-in relay: the channel socket on one side, the worker program it starts on the other.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "standins/relay/relayframing.h"
#include "standins/relay/relaylog.h"

namespace ZqAddinRelay {

struct RelayOptions {
  std::string worker;   // the worker program, an absolute path
  std::string logPath;  // the relay's log
  size_t chunk = 0;     // the largest piece of one channel write; 0: no limit
};

// What the command line asked for, or why it is unusable.
struct CommandLine {
  RelayOptions options;
  std::string error;  // empty when the line is usable
  bool help = false;  // "--help" or "-h" given: print RelayHelp() and start nothing
};
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// What "--help" prints: what the relay does, its arguments, the environment
// it reads and its exit codes.
std::string RelayHelp();

// The worker's standard error goes to a file beside the log.
std::string WorkerErrorPath(const std::string& logPath);

// How long the relay, once stopping, waits for its worker after sending it
// the session end (SIGTERM) and closing its input, before it kills it. A
// worker between requests ends at once; one inside a request answers it first
// (the session end cuts its long waits short), and one listening for the
// save-back of a shown document sends it once more. A worker that still runs
// after this holds up the end of the session, so it is killed. The worker's
// last output then has as long again to reach the host.
inline constexpr int64_t kWorkerStopWaitMilliseconds = 10 * 1000;

// Serves the channel until SIGTERM or SIGINT. The caller has blocked SIGTERM,
// SIGINT and SIGCHLD in every thread and ignores SIGPIPE and SIGXFSZ.
class Relay {
 public:
  Relay(RelayOptions options, RelayLog& log);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Checks the runtime folder and starts listening on its socket: false, with
  // the reason in *message, when the relay must not start.
  bool Listen(std::string* message);
  // The serving loop; returns the exit code (0 after SIGTERM or SIGINT).
  int Run();

 private:
  // One request given to the worker, outstanding until its answer or the
  // worker's "idle" for it.
  struct Request {
    std::string packetId;
    uint64_t connection = 0;
    bool answered = false;
  };

  void Accept();
  void CloseConnection(const char* why);
  void ReadConnection();
  void WriteConnection();
  void HandlePacket(ChannelPacket packet);
  bool StartWorker();
  void WriteWorker();
  void ReadWorker();
  void HandleWorkerOutput(std::vector<WorkerOutputEvent>& events);
  void ReapWorker();
  void WorkerEnded(int status);
  void HandleSignals();
  void RemoveSocket();

  RelayOptions options;
  RelayLog& log;
  std::string socketPath;
  ino_t socketInode = 0;
  dev_t socketDevice = 0;
  int listenFd = -1;
  int signalFd = -1;
  bool stopping = false;
  // While stopping: when the worker is killed if it has not ended, and when
  // the connection is closed if the worker's last output has not gone.
  int64_t workerStopDeadline = 0;
  int64_t flushDeadline = 0;
  bool workerKilled = false;

  int connectionFd = -1;
  uint64_t connectionSerial = 0;
  uint64_t connectionBytes = 0;
  ChannelPacketReader channelReader;
  std::string toConnection;
  size_t toConnectionStart = 0;

  pid_t workerPid = -1;
  int workerInput = -1;
  int workerOutput = -1;
  std::string toWorker;
  size_t toWorkerStart = 0;
  WorkerOutputReader workerReader;
  std::deque<Request> requests;
};

}  // namespace ZqAddinRelay
