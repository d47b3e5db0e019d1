// Benchmark-only helpers: an in-process channel peer with a call client on it, and the worker program driven over
// pipes.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file/scratchfolder_testing.h"
#include "tools/zqwtsvirtualchannel/channellog_testing.h"
#include "tools/zqwtsvirtualchannel/channelobject.h"

// The sample at percent of the way from the smallest to the largest (50: the
// median); 0 for no samples. A shared machine's bursts move a median far less
// than a mean.
double Percentile(std::vector<double> samples, size_t percent);

// A size field of /proc/<pid>/status ("VmRSS", "VmHWM") in bytes; 0 when the
// process or the field is not there.
size_t ProcessStatusBytes(pid_t pid, const char* field);
// Sets a process's peak resident size (VmHWM) back to its resident size now.
void ResetPeakResident(pid_t pid);

// Sends all of data on a socket without raising SIGPIPE; false when the peer went away.
bool SendAll(int fd, const char* data, size_t size);

// An in-process peer on <folder>/ZQTS that answers each call with one body
// it holds once (sending it copies nothing); requests sent back to back are
// answered in turn.
class Peer {
 public:
  explicit Peer(const std::string& folder);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Sets the packet body of every answer from now on.
  void SetAnswerBody(std::shared_ptr<const std::string> body);
  // Sets the SOAP answer (compressed once here, not per call).
  void SetAnswer(const std::string& soapXml);

 private:
  void Serve();

  int listener;
  std::thread thread;
  std::mutex mutex;
  std::shared_ptr<const std::string> answerBody;
};

// A private runtime folder (XDG_RUNTIME_DIR points to it), the peer in it and
// a call client with its decoder, the channel log silenced.
struct PeerChannel {
  PeerChannel();
  ~PeerChannel();
  PeerChannel(const PeerChannel&) = delete;
  PeerChannel& operator=(const PeerChannel&) = delete;

  ScopedSilentChannelLog silentLog;
  std::string folder;
  std::unique_ptr<Peer> peer;
  CZqVTSCListener listener;
  std::unique_ptr<CZqWTSVirtualChannel> channel;
};

// Registers the Word stand-in for the user in the registry stand-in below
// configFolder (what XDG_CONFIG_HOME names); standInValues are extra lines of
// its StandIn key ("Scenario=...\n").
void RegisterWordStandIn(const std::string& configFolder, const std::string& standInValues = std::string());

// The worker program on a pair of pipes, every folder it uses (TMPDIR,
// XDG_DATA_HOME, XDG_CONFIG_HOME) in scratch. It ends when this object closes
// its input (an empty request ends the worker) and waits for it.
class WorkerProcess {
 public:
  WorkerProcess(const char* program, const ScratchFolder& scratch);
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  // Writes all of bytes to the worker's standard input (aborts on failure).
  void Send(const std::string& bytes);
  // Appends what the worker wrote next to its standard output; false at its end.
  bool ReadSome(std::string& into);
  // The peak resident size of the worker so far, in bytes (a child's rusage
  // would also count the benchmark it was forked from).
  size_t PeakResident() const;
  pid_t Pid() const { return pid; }

 private:
  pid_t pid = -1;
  int toWorker = -1;
  int fromWorker = -1;
};
