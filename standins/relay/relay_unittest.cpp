// Tests of zqtsaddin-relay run as a process, driven through its socket, with the test worker or the real worker.
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "libraries/zqwtsvirtualchannelutilslib/virtualchannelpacket.h"
#include "platform/clock/clock.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/process/processrunner_testing.h"
#include "standins/relay/relay.h"
#include "standins/relay/relay_testing.h"

namespace {

// A request as the call client writes it; an abort packet has no
// Accept-Encoding line and the body "AbortSoapCall".
std::string Packet(const std::string& id, const std::string& body, bool abort = false) {
  // Builds a request head with "\n" line ends, ended by an empty line, then the body.
  // Content-Length counts only the body's bytes, so Packet("p1", "x") carries "Content-Length: 1"
  // and ends with "\n\nx".
  return "POST / HTTP/1.1\nContent-Encoding: deflate\nContent-Length: " + std::to_string(body.size()) +
         "\nContent-Type: text/xml; charset=utf-8" + (abort ? "" : "\nAccept-Encoding: deflate") +
         "\nX-ZqPacketID: " + id + "\nX-ZqVersion: 1.0.0.1\n\n" + body;
}

// The test worker's answer as the channel must carry it: its body echoed, "\n" line ends.
std::string EchoAnswer(const std::string& id, const std::string& body) {
  // Unlike Packet, Accept-Encoding is always present and one line feed follows the body without
  // being counted in Content-Length. EchoAnswer("third", "3") therefore says "Content-Length: 1"
  // but ends with "3\n".
  return "POST / HTTP/1.1\nContent-Encoding: deflate\nContent-Length: " + std::to_string(body.size()) +
         "\nContent-Type: text/xml; charset=utf-8\nAccept-Encoding: deflate\nX-ZqPacketID: " + id +
         "\nX-ZqVersion: 1.0.0.1\n\n" + body + "\n";
}

// One send only: a partial send counts as failure and is not retried. MSG_NOSIGNAL turns a
// connection the relay already closed into an error instead of a SIGPIPE that would end the test.
bool SendAll(int fd, const std::string& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Reads answers off one connection; bytes past an answer wait for the next read.
class AnswerReader {
 public:
  // The descriptor is borrowed; the caller closes it.
  explicit AnswerReader(int fd) : fd(fd) {}
  // The next answer (head + body + its line feed), or what arrived before the
  // relay closed the connection.
  std::string Next() {
    char buffer[65536];
    for (;;) {
      // The head end is taken as found only when above 0; otherwise more bytes are read.
      const size_t headEnd = ZqVirtualChannel::FindPacketHeadEnd(data);
      if (headEnd > 0) {
        // A negative length marks a head without a usable length; the check below then keeps
        // reading instead of cutting an answer.
        const int64_t length = ZqVirtualChannel::ReadPacketContentLength(std::string_view(data).substr(0, headEnd));
        // Head, body and the trailing line feed. With EchoAnswer("third", "3"), length is 1, so
        // total is headEnd + 2.
        const size_t total = headEnd + static_cast<size_t>(length) + 1;
        if (length >= 0 && data.size() >= total) {
          // Only one answer is taken; bytes after it stay in data, so two answers that arrive in
          // one recv are split over two calls.
          std::string answer = data.substr(0, total);
          data.erase(0, total);
          return answer;
        }
      }
      // Blocks with no bound of its own; the test relies on the relay either answering or closing.
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      // On close or error the partial bytes are handed back and data emptied, so a further call on
      // a closed connection returns "".
      if (n <= 0)
        return std::exchange(data, std::string());
      data.append(buffer, static_cast<size_t>(n));
    }
  }

 private:
  int fd;
  std::string data;
};

// A throwaway reader: anything received past the first answer is lost, so this only suits
// connections that expect one answer.
std::string ReadAnswer(int fd) { return AnswerReader(fd).Next(); }

// Everything until the relay closes the connection.
std::string ReadUntilClosed(int fd) {
  // Returns "" when the relay closes without writing, which is how the tests recognise a dropped
  // request.
  std::string data;
  char buffer[65536];
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
    data.append(buffer, static_cast<size_t>(n));
  return data;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t found = 0;
  // Counts non-overlapping matches by stepping past each one: Count("aaaa", "aa") is 2.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
    ++found;
  return found;
}

// The pid in the log's latest "worker <pid> started" line.
pid_t LatestWorker(const std::string& log) {
  // Finds the last " started: ", then the last "worker " before it. The 7 skips "worker ", so atoi
  // reads the pid digits that follow.
  const size_t at = log.rfind("worker ", log.rfind(" started: "));
  return at == std::string::npos ? -1 : static_cast<pid_t>(atoi(log.c_str() + at + 7));
}

mode_t ModeOf(const std::string& path) {
  // lstat, so a link is reported as itself and not followed; 0 means nothing is there, which the
  // tests read as removed.
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

// Each test gets a scratch folder with one relay rooted in it. scratch must be declared before
// relay and record, because both are initialised from its path.
class RelayTest : public testing::Test {
 protected:
  bool StartWithTestWorker(const std::string& mode, std::vector<std::string> arguments = {}) {
    // The worker path goes first; callers' extra arguments, such as --chunk, follow.
    arguments.insert(arguments.begin(), {"--worker", ZQ_TEST_WORKER_PROGRAM});
    // The mode picks how the test worker behaves; the record file collects the bytes it was given.
    return relay.Start(ZQ_RELAY_PROGRAM, arguments, {"ZQ_TESTWORKER_MODE=" + mode, "ZQ_TESTWORKER_RECORD=" + record});
  }
  std::string Record() const { return ScratchFolder::Read(record); }

  ScratchFolder scratch;
  RelayProcess relay{scratch.Path()};
  const std::string record = scratch / "record";
};

TEST_F(RelayTest, ListensPrivatelyAndStopsCleanlyOnSignal) {
  const struct {
    int signal;
    bool workerRunning;
  } cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGTERM, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.workerRunning ? " with a worker" : ""));
    ScratchFolder folder;
    // A fresh folder and relay per case, so one case's socket or log cannot affect the next.
    RelayProcess process(folder.Path());
    ASSERT_TRUE(process.Start(ZQ_RELAY_PROGRAM, {"--worker", ZQ_TEST_WORKER_PROGRAM}, {"ZQ_TESTWORKER_MODE=silent"}))
        << process.Output();
    EXPECT_TRUE(S_ISSOCK(ModeOf(process.socketPath)));
    // Only the owner may reach the socket and the log.
    EXPECT_EQ(ModeOf(process.socketPath) & 07777, 0600u);
    EXPECT_EQ(ModeOf(process.logPath) & 07777, 0600u);

    // A connection that closes without data is the connection test.
    close(process.Connect());
    // Waiting for the log line keeps the stop from racing the relay's handling of that connection.
    process.WaitForLog("connection 1: connection test");
    if (c.workerRunning) {
      const int fd = process.Connect();
      // The first request is what starts a worker; the line logged next shows it runs.
      ASSERT_TRUE(SendAll(fd, Packet("p1", "x")));
      process.WaitForLog("stray line: test worker");
      close(fd);
    }
    // The exit code must be 0 after either signal.
    EXPECT_EQ(process.Stop(c.signal), 0);
    EXPECT_EQ(ModeOf(process.socketPath), 0u) << "the socket is removed";
    const std::string log = process.Log();
    EXPECT_NE(log.find(" stopped"), std::string::npos) << log;
    // Each " started: " line is one worker start.
    EXPECT_EQ(Count(log, " started: "), c.workerRunning ? 1u : 0u) << log;
    if (c.workerRunning) {
      EXPECT_NE(log.find(" ended: exit code 0"), std::string::npos) << "the worker's input was closed: " << log;
      // Strips the log's extension and adds "-worker-stderr.log": ".../zqtsaddin-relay.log"
      // becomes ".../zqtsaddin-relay-worker-stderr.log".
      const std::string errors = process.logPath.substr(0, process.logPath.rfind('.')) + "-worker-stderr.log";
      EXPECT_EQ(ModeOf(errors) & 07777, 0600u) << "the worker's standard error beside the log";
    }
  }
}

TEST_F(RelayTest, ForwardsRequestsUnchangedAndRewritesAnswers) {
  // "" runs with no --chunk, so writes have no limit; "1" makes each channel write one byte, so
  // answers reach AnswerReader in many pieces.
  for (const char* chunk : {"", "1"}) {
    SCOPED_TRACE(std::string("chunk ") + chunk);
    ScratchFolder folder;
    RelayProcess process(folder.Path());
    const std::string recordPath = folder / "record";
    std::vector<std::string> arguments = {"--worker", ZQ_TEST_WORKER_PROGRAM};
    if (*chunk)
      arguments.insert(arguments.end(), {"--chunk", chunk});
    ASSERT_TRUE(process.Start(ZQ_RELAY_PROGRAM, arguments, {"ZQ_TESTWORKER_RECORD=" + recordPath})) << process.Output();

    // Bodies pass unchanged both ways, whatever line ends they hold.
    const std::string first = Packet("0123456789abcdef0123456789abcdef", "a\r\nb\nc\r");
    const std::string second = Packet("second", "\r\n");
    int fd = process.Connect();
    // Two requests in one send: the relay must split them by Content-Length.
    ASSERT_TRUE(SendAll(fd, first + second));
    AnswerReader answers(fd);
    EXPECT_EQ(answers.Next(), EchoAnswer("0123456789abcdef0123456789abcdef", "a\r\nb\nc\r"));
    EXPECT_EQ(answers.Next(), EchoAnswer("second", "\r\n"));
    close(fd);

    // The worker stays for the next connection.
    fd = process.Connect();
    const std::string third = Packet("third", "3");
    ASSERT_TRUE(SendAll(fd, third));
    EXPECT_EQ(ReadAnswer(fd), EchoAnswer("third", "3"));
    close(fd);

    EXPECT_EQ(process.Stop(), 0);
    EXPECT_EQ(ScratchFolder::Read(recordPath), first + second + third) << "requests keep their bytes";
    const std::string log = process.Log();
    EXPECT_EQ(Count(log, " started: "), 1u) << log;
    // "7 bytes" is the body "a\r\nb\nc\r": a, CR, LF, b, LF, c, CR.
    EXPECT_NE(log.find("connection 1: packet 0123456789abcdef0123456789abcdef, 7 bytes"), std::string::npos) << log;
    EXPECT_NE(log.find("stray line: test worker "), std::string::npos) << log;
    EXPECT_NE(log.find("connection 2 closed"), std::string::npos) << log;
  }
}

// The relay's stop is the worker's session end: a worker that stays after
// its input closed (as one listening for a save-back does) writes its last
// packet and ends with 0, and that packet reaches the host although the
// worker ended before the host read it. Nothing is killed.
TEST_F(RelayTest, StopIsTheWorkersSessionEndAndItsLastPacketReachesTheHost) {
  ASSERT_TRUE(StartWithTestWorker("farewell")) << relay.Output();
  const int fd = relay.Connect();
  ASSERT_TRUE(SendAll(fd, Packet("p1", "x")));
  relay.WaitForLog("stray line: test worker");
  // Signal, not Stop, so the test can keep reading the connection while the relay winds down.
  relay.Signal(SIGTERM);
  // 1 MiB is more than the socket holds: the rest waits in the relay.
  const std::string log = relay.WaitForLog(" ended: exit code 0");
  EXPECT_NE(log.find("session end sent"), std::string::npos) << log;
  // The 1 << 20 bytes are 1048576 'f' characters, delivered whole though the worker ended first.
  EXPECT_EQ(ReadAnswer(fd), EchoAnswer("farewell", std::string(1 << 20, 'f')));
  // After the last answer the relay closes the connection with nothing more.
  EXPECT_EQ(ReadUntilClosed(fd), "");
  close(fd);
  EXPECT_EQ(relay.Wait(), 0);
  const std::string ended = relay.Log();
  // The worker ended within the bound, so no kill was needed.
  EXPECT_EQ(ended.find("killing it"), std::string::npos) << ended;
  EXPECT_NE(ended.find("connection 1: answer farewell"), std::string::npos) << ended;
  EXPECT_NE(ended.find(" stopped"), std::string::npos) << ended;
}

// A worker that outstays its session end holds the relay's stop only up to
// the bound; then it is killed, and the log says so.
TEST_F(RelayTest, StopKillsAWorkerThatOutstaysItsSessionEnd) {
  ASSERT_TRUE(StartWithTestWorker("linger")) << relay.Output();
  const int fd = relay.Connect();
  ASSERT_TRUE(SendAll(fd, Packet("p1", "x")));
  relay.WaitForLog("stray line: test worker");
  close(fd);
  // The lingering worker holds the stop for kWorkerStopWaitMilliseconds, 10000 ms, before it is
  // killed; the relay still exits with 0.
  EXPECT_EQ(relay.Stop(), 0);
  const std::string log = relay.Log();
  const size_t killing = log.find("ms after its session end: killing it");
  ASSERT_NE(killing, std::string::npos) << log;
  // Searching from the kill message checks the order: kill, then signal 9, then the relay's stop.
  EXPECT_NE(log.find(" ended: signal 9", killing), std::string::npos) << log;
  // The log gives the wait in milliseconds, e.g. "10000 ms".
  EXPECT_NE(log.find(std::to_string(ZqAddinRelay::kWorkerStopWaitMilliseconds) + " ms"), std::string::npos) << log;
  EXPECT_NE(log.find(" stopped", killing), std::string::npos) << log;
}

// A relay that dies without a stop takes its worker's session with it: the
// worker, which outlasts its closed input, gets the session end and ends.
TEST_F(RelayTest, AWorkerDoesNotOutliveItsKilledRelay) {
  ASSERT_TRUE(StartWithTestWorker("farewell")) << relay.Output();
  const int fd = relay.Connect();
  ASSERT_TRUE(SendAll(fd, Packet("p1", "x")));
  const pid_t worker = LatestWorker(relay.WaitForLog("stray line: test worker"));
  ASSERT_GT(worker, 0);
  // Opened while the relay holds it unreaped, so the pid is the worker's.
  const int end = static_cast<int>(syscall(SYS_pidfd_open, worker, 0));
  ASSERT_GE(end, 0) << strerror(errno);
  // SIGKILL gives the relay no chance to stop; Wait reports it as minus the signal, -9.
  EXPECT_EQ(relay.Stop(SIGKILL), -SIGKILL);
  pollfd ended = {end, POLLIN, 0};
  // A pidfd becomes readable once its process ends, so this waits for the worker's end within the
  // bound.
  const int ready = ZqClock::Poll(&ended, 1, ZqClock::DeadlineAfterMilliseconds(ZqTesting::kDefaultBoundMilliseconds));
  EXPECT_EQ(ready, 1) << "the worker outlived its relay";
  if (ready != 1)
    syscall(SYS_pidfd_send_signal, end, SIGKILL, nullptr, 0);
  close(end);
  close(fd);
}

TEST_F(RelayTest, AbortIsLoggedAndNeverReachesTheWorker) {
  ASSERT_TRUE(StartWithTestWorker("answer")) << relay.Output();
  const int fd = relay.Connect();
  const std::string call = Packet("after", "x");
  // The abort and a real call in one send: the abort is dropped, the call goes on.
  ASSERT_TRUE(SendAll(fd, Packet("cancelled", "AbortSoapCall", true) + call));
  EXPECT_EQ(ReadAnswer(fd), EchoAnswer("after", "x"));
  close(fd);
  EXPECT_EQ(relay.Stop(), 0);
  // The worker's record holds only the call, never the abort.
  EXPECT_EQ(Record(), call);
  EXPECT_NE(relay.Log().find("abort of packet cancelled dropped"), std::string::npos) << relay.Log();
}

TEST_F(RelayTest, AbortAloneStartsNoWorker) {
  ASSERT_TRUE(StartWithTestWorker("answer")) << relay.Output();
  const int fd = relay.Connect();
  ASSERT_TRUE(SendAll(fd, Packet("cancelled", "AbortSoapCall", true)));
  relay.WaitForLog("abort of packet cancelled dropped");
  close(fd);
  EXPECT_EQ(relay.Stop(), 0);
  // An abort is not a request, so no worker is started for it.
  EXPECT_EQ(Count(relay.Log(), " started: "), 0u) << relay.Log();
}

TEST_F(RelayTest, WorkerEndingDuringARequestClosesTheConnection) {
  const struct {
    const char* mode;
    bool kill;
    const char* end;
  } cases[] = {
      {"silent", true, "ended: signal 9"},
      {"exit", false, "ended: exit code 3"},
      {"breach", false, "ended: signal 9"},  // its output broke the limits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ScratchFolder folder;
    RelayProcess process(folder.Path());
    ASSERT_TRUE(process.Start(ZQ_RELAY_PROGRAM, {"--worker", ZQ_TEST_WORKER_PROGRAM},
                              {std::string("ZQ_TESTWORKER_MODE=") + c.mode}))
        << process.Output();
    pid_t firstWorker = -1;
    // Two rounds prove the relay recovers: the second request gets a new worker.
    for (size_t round = 1; round <= 2; ++round) {
      const int fd = process.Connect();
      ASSERT_TRUE(SendAll(fd, Packet("call" + std::to_string(round), "x")));
      // Waits for the round-th occurrence, so round 2 waits for the second worker's line.
      const std::string log = process.WaitForLog("stray line: test worker", round);
      const pid_t worker = LatestWorker(log);
      // Only the "silent" worker needs killing from outside; the other modes end by themselves.
      if (c.kill)
        kill(worker, SIGKILL);
      EXPECT_EQ(ReadUntilClosed(fd), "") << "no answer, the connection closed";
      close(fd);
      const std::string after = process.WaitForLog("closed: the worker ended during a request", round);
      // The end text accumulates over rounds: once after round 1, twice after round 2.
      EXPECT_EQ(Count(after, c.end), round) << after;
      if (round == 1)
        firstWorker = worker;
      else
        EXPECT_NE(worker, firstWorker) << "a fresh worker";
    }
    EXPECT_EQ(Count(process.Log(), " started: "), 2u) << process.Log();
    EXPECT_EQ(process.Stop(), 0);
  }
}

TEST_F(RelayTest, WorkerThatCannotStartClosesTheConnection) {
  // A worker that was there at the relay's start and is gone at the first request.
  const std::string worker = scratch / "worker";
  // The link exists when the relay starts, and is removed before the first request so starting the
  // worker fails.
  ASSERT_EQ(symlink(ZQ_TEST_WORKER_PROGRAM, worker.c_str()), 0);
  ASSERT_TRUE(relay.Start(ZQ_RELAY_PROGRAM, {"--worker", worker})) << relay.Output();
  ASSERT_EQ(unlink(worker.c_str()), 0);
  const int fd = relay.Connect();
  ASSERT_TRUE(SendAll(fd, Packet("orphan", "x")));
  // The request is not left waiting: the connection closes with no answer.
  EXPECT_EQ(ReadUntilClosed(fd), "") << "the caller learns at once";
  close(fd);
  EXPECT_EQ(relay.Stop(), 0);
  EXPECT_NE(relay.Log().find("closed: the worker could not be started"), std::string::npos) << relay.Log();
}

TEST_F(RelayTest, RealWorkerAnswersWithAFaultAndEndsWithoutClosingTheConnection) {
  // A method name that is no XML name: the worker cannot load the call, answers
  // with a fault and ends.
  const std::string soap =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<soap:Envelope "
      "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n  <soap:Body>\r\n    <1Bad "
      "xmlns=\"https://www.pelmora.com/unmanaged.zqwordprocessorstub\" />\r\n  </soap:Body>\r\n</soap:Envelope>";
  for (const char* chunk : {"", "1"}) {
    SCOPED_TRACE(std::string("chunk ") + chunk);
    ScratchFolder folder;
    RelayProcess process(folder.Path());
    std::vector<std::string> arguments = {"--worker", ZQ_WORKER_PROGRAM};
    if (*chunk)
      arguments.insert(arguments.end(), {"--chunk", chunk});
    ASSERT_TRUE(process.Start(ZQ_RELAY_PROGRAM, arguments)) << process.Output();
    const int fd = process.Connect();
    // Both rounds share one connection: the worker ends after each fault, but the connection stays
    // and the next request starts a new worker.
    for (size_t round = 1; round <= 2; ++round) {
      const std::string id = "fault" + std::to_string(round);
      const CVirtualChannelPacket request =
          CVirtualChannelPacket::FromBody(id, ZqVirtualChannel::CompressAndEncodeSoapCall(soap), TRUE, "1.0.0.1");
      ASSERT_TRUE(SendAll(fd, request.head + request.body));
      const std::string answer = ReadAnswer(fd);
      ASSERT_FALSE(answer.empty()) << process.Log();
      // The answer keeps the trailing line feed that the relay adds after the body.
      EXPECT_EQ(answer.back(), '\n');
      const CVirtualChannelPacket packet(answer.data(), static_cast<int>(answer.size()));
      ASSERT_TRUE(packet.complete);
      EXPECT_EQ(packet.headers.at("X-ZqPacketID"), id) << "no carriage return left in the id";
      // The relay leaves "\n" line ends in the answer's head; no carriage return may remain.
      EXPECT_EQ(packet.head.find('\r'), std::string::npos);
      // The body is decoded and decompressed back into the fault's SOAP text.
      const std::string fault = ZqVirtualChannel::DecodeAndDecompressSoapCall(packet.body);
      EXPECT_NE(fault.find("<faultstring>"), std::string::npos) << fault;
      EXPECT_NE(fault.find("<faultactor>"), std::string::npos) << fault;
      // Answered before it ended: the connection stays, the next call starts a new worker.
      process.WaitForLog(" ended: exit code 0", round);
    }
    close(fd);
    EXPECT_EQ(Count(process.Log(), " started: "), 2u) << process.Log();
    // No connection was closed because a worker ended: each answered first.
    EXPECT_EQ(Count(process.Log(), "closed: the worker ended"), 0u) << process.Log();
    EXPECT_EQ(process.Stop(), 0);
  }
}

// A head the relay cannot frame closes its connection; the worker that served
// the connection before goes on and serves the one after.
TEST_F(RelayTest, BrokenFramingClosesTheConnection) {
  const struct {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"no length", "POST / HTTP/1.1\nX-ZqPacketID: a\n\nbody", "without a usable Content-Length"},
      {"length that is no number", "POST / HTTP/1.1\nContent-Length: abc\nX-ZqPacketID: a\n\n",
       "without a usable Content-Length"},
      {"length with letters after its digits", "POST / HTTP/1.1\nContent-Length: 1abc\n\nx",
       "without a usable Content-Length"},
      {"length beyond the maximum", "POST / HTTP/1.1\nContent-Length: 268435457\n\n",
       "without a usable Content-Length"},
      {"head beyond the limit", "POST / HTTP/1.1\nX: " + std::string(ZqVirtualChannel::kMaxPacketHeadLength, 'x'),
       "packet head longer than the limit"},
  };
  ASSERT_TRUE(StartWithTestWorker("answer")) << relay.Output();
  // One request served before the broken ones, so a worker is already running when they arrive.
  int served = relay.Connect();
  ASSERT_TRUE(SendAll(served, Packet("before", "1")));
  EXPECT_EQ(ReadAnswer(served), EchoAnswer("before", "1"));
  close(served);
  size_t round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++round;
    const int fd = relay.Connect();
    ASSERT_TRUE(SendAll(fd, c.bytes));
    EXPECT_EQ(ReadUntilClosed(fd), "");
    close(fd);
    // The round-th closing line is awaited, then checked for this case's reason.
    EXPECT_NE(relay.WaitForLog("closed: the packet limits were broken", round).find(c.reason), std::string::npos);
  }
  served = relay.Connect();
  ASSERT_TRUE(SendAll(served, Packet("after", "2")));
  EXPECT_EQ(ReadAnswer(served), EchoAnswer("after", "2"));
  close(served);
  EXPECT_EQ(relay.Stop(), 0);
  EXPECT_EQ(Count(relay.Log(), " started: "), 1u) << relay.Log();
  // The worker started once and ended only at the stop, so broken heads never disturbed it.
  EXPECT_EQ(Count(relay.Log(), " ended: "), 1u) << "the worker ran until the relay stopped: " << relay.Log();
  EXPECT_EQ(Record(), Packet("before", "1") + Packet("after", "2")) << "nothing of the broken heads reached it";
}

TEST_F(RelayTest, RefusesToStartWhereItMustNot) {
  const struct {
    const char* name;
    std::function<std::vector<std::string>(RelayProcess&)> arrange;
    const char* message;
  } cases[] = {
      {"no runtime folder", [](RelayProcess&) { return std::vector<std::string>{"XDG_RUNTIME_DIR"}; },
       "XDG_RUNTIME_DIR is not set"},
      {"folder open to others",
       [](RelayProcess& p) {
         // Read and search rights for group and others make the runtime folder refused.
         chmod(p.runtimeFolder.c_str(), 0755);
         return std::vector<std::string>{};
       },
       "is unsafe"},
      {"folder is a link",
       [](RelayProcess& p) {
         (void)!symlink(p.runtimeFolder.c_str(), (p.homeFolder + "/link").c_str());
         // The link itself is the runtime folder given to the relay.
         return std::vector<std::string>{"XDG_RUNTIME_DIR=" + p.homeFolder + "/link"};
       },
       "is unsafe"},
      {"folder missing",
       [](RelayProcess& p) { return std::vector<std::string>{"XDG_RUNTIME_DIR=" + p.homeFolder + "/gone"}; },
       "does not exist"},
      {"something else at the socket's place",
       [](RelayProcess& p) {
         // A folder at the socket's path must not be replaced.
         mkdir(p.socketPath.c_str(), 0700);
         return std::vector<std::string>{};
       },
       "exists and is not a socket"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    RelayProcess process(folder.Path());
    // The relay ends before its socket appears; every refusal exits with 1 and says why.
    EXPECT_FALSE(process.Start(ZQ_RELAY_PROGRAM, {"--worker", ZQ_TEST_WORKER_PROGRAM}, c.arrange(process)));
    EXPECT_EQ(process.exitCode, 1);
    EXPECT_NE(process.Output().find(c.message), std::string::npos) << process.Output();
  }
}

TEST(Relay, HelpExitsZeroAndStartsNothing) {
  ScratchFolder folder;
  const std::string runtime = folder / "run";
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  for (const char* spelling : {"--help", "-h"}) {
    SCOPED_TRACE(spelling);
    ZqTesting::ProcessOptions options;
    // The worker path names nothing; --help still exits with 0.
    options.arguments = {ZQ_RELAY_PROGRAM, "--worker", folder / "no-worker", spelling};
    options.environment.Set("XDG_RUNTIME_DIR", runtime).Set("TMPDIR", folder.Path());
    const ZqTesting::ProcessEnd end = ZqTesting::RunProgram(std::move(options));
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_EQ(end.errors, "");
    // rfind from 0 is a starts-with check on the output.
    EXPECT_EQ(end.output.rfind("zqtsaddin-relay: a stand-in for the client-side add-in.", 0), 0u) << end.output;
    EXPECT_NE(end.output.find("\nusage: zqtsaddin-relay --worker PATH"), std::string::npos);
    struct stat info {};
    // lstat fails: help created no socket.
    EXPECT_NE(lstat((runtime + "/ZQTS").c_str(), &info), 0);
  }
}

TEST_F(RelayTest, SecondRelayRefusesToStartAndTheFirstGoesOn) {
  ASSERT_TRUE(StartWithTestWorker("answer")) << relay.Output();
  // Same root, so the same socket path as the running relay.
  RelayProcess second(scratch.Path());
  EXPECT_FALSE(second.Start(ZQ_RELAY_PROGRAM, {"--worker", ZQ_TEST_WORKER_PROGRAM}));
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_NE(second.Output().find("another relay is already listening on " + relay.socketPath), std::string::npos)
      << second.Output();
  const int fd = relay.Connect();
  ASSERT_TRUE(SendAll(fd, Packet("still", "here")));
  EXPECT_EQ(ReadAnswer(fd), EchoAnswer("still", "here"));
  close(fd);
  EXPECT_EQ(relay.Stop(), 0);
}

TEST_F(RelayTest, ReplacesAStaleSocket) {
  // A socket nobody listens on any more, as a relay that was killed leaves it.
  const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, relay.socketPath.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(stale);

  ASSERT_TRUE(StartWithTestWorker("answer")) << relay.Output();
  // The relay logs that it found the old socket unused and replaced it.
  EXPECT_NE(relay.Log().find("stale socket " + relay.socketPath + " replaced"), std::string::npos) << relay.Log();
  const int fd = relay.Connect();
  ASSERT_TRUE(SendAll(fd, Packet("fresh", "x")));
  EXPECT_EQ(ReadAnswer(fd), EchoAnswer("fresh", "x"));
  close(fd);
  EXPECT_EQ(relay.Stop(), 0);
}

// Becomes uid and gid 65534 (nobody) but keeps the right to pass file
// permissions, so it can reach a socket in a folder private to root.
bool BecomeNobodyWhoMayOpenFiles() {
  // KEEPCAPS keeps the permitted set across setuid. The groups and gid are dropped first, while
  // root still may; after setuid to 65534 they could not be changed.
  if (prctl(PR_SET_KEEPCAPS, 1) != 0 || setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
    return false;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  // CAP_DAC_OVERRIDE is below 32, so it sits in the first of the two data words; everything else
  // is left out.
  data[0].effective = data[0].permitted = 1u << CAP_DAC_OVERRIDE;
  return syscall(SYS_capset, &header, data) == 0;
}

TEST_F(RelayTest, RefusesAPeerOfAnotherUid) {
  // Only root can change to another uid and keep the capability.
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to connect from a process of another uid";
  ASSERT_TRUE(StartWithTestWorker("answer")) << relay.Output();
  // Each nonzero exit code names the step that failed: 2 the drop of identity, 3 the connect, 4 an
  // answer that should not have come.
  const ZqTesting::ProcessEnd end = ZqTesting::RunInForkedChild([&] {
    if (!BecomeNobodyWhoMayOpenFiles())
      return 2;
    const int fd = relay.Connect();
    if (fd < 0)
      return 3;
    // Closed unread: nothing comes back and no worker starts.
    const std::string packet = Packet("intruder", "x");
    (void)!send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
    // An empty read means the relay closed without answering.
    return ReadUntilClosed(fd).empty() ? 0 : 4;
  });
  ASSERT_EQ(end.signal, 0) << "the child did not exit";
  ASSERT_EQ(end.exitCode, 0);
  // The refusal is logged with the peer's uid.
  relay.WaitForLog("refused: peer uid 65534");
  EXPECT_EQ(relay.Stop(), 0);
  // The packet was never read, so its id never reaches the log.
  EXPECT_EQ(relay.Log().find("intruder"), std::string::npos) << relay.Log();
  EXPECT_EQ(Count(relay.Log(), " started: "), 0u);
  EXPECT_EQ(Record(), "");
}

}  // namespace
