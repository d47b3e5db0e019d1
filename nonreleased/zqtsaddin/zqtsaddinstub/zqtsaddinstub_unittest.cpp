// Tests of the worker program run as a process: start-up, the request loop, the log and the exit codes.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libraries/zqdatautilitieslib/base64.h"
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "libraries/zqwtsvirtualchannelutilslib/virtualchannelpacket.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstubutils.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/word/documentfile.h"
#include "platform/word/word.h"

// The test's own environment, which Run copies into each worker's with a few variables replaced.
extern char** environ;

namespace {

// Lines the worker's general log carries: the first two when the reader cannot take a request's
// length, the third when the loop finds the packet incomplete, and the fourth at the start of a
// fault's text when the SOAP text does not load as XML.
const char kFailedLength[] = "Failed to get HTTP content length";
const char kReaderException[] = "Exception reading data from standard input";
const char kInvalid[] = "Invalid request. Terminating stub.";
const char kNotLoaded[] = "The document could not be loaded; please verify this is valid XML. Reason: ";

// Writes text as the whole file, truncating it; a path that cannot be opened leaves nothing
// written and reports nothing.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// One request as the add-in sends it, optionally with "\r\n" head lines.
std::string Request(const std::string& soap, const std::string& packetId, bool crlf = false) {
  const CVirtualChannelPacket packet(packetId, soap, TRUE);
  std::string head = packet.head;
  // at += 2 steps past the "\r\n" just put in, so the same "\n" is not found again: for "a\nb" the
  // "\n" at 1 becomes "\r\n" and the next search starts at 3.
  if (crlf)
    for (size_t at = 0; (at = head.find('\n', at)) != std::string::npos; at += 2)
      head.replace(at, 1, "\r\n");
  return head + packet.body;
}

// A request whose method matches no handler (its letter case differs).
const std::string kUnmatched =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<soap:Envelope "
    "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n  <soap:Body>\r\n    <openDocument "
    "xmlns=\"https://www.pelmora.com/unmanaged.zqwordprocessorstub\">\r\n<documentFilePath>C:\\a.doc</"
    "documentFilePath>\r\n    "
    "</openDocument>\r\n  </soap:Body>\r\n</soap:Envelope>";

// Compressed and sent as the EmptyBody case, where reading its method fails with a COM error.
const std::string kEmptyBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<soap:Envelope "
    "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n  <soap:Body>\r\n  </soap:Body>\r\n</soap:Envelope>";

const std::string kCheckWord =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<soap:Envelope "
    "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n  <soap:Body>\r\n    <CheckMSWordInstalled "
    "xmlns=\"https://www.pelmora.com/unmanaged.zqwordprocessorstub\" />\r\n  </soap:Body>\r\n</soap:Envelope>";

// The packet the worker wrote, its head's text-mode line ends undone; the
// text must hold exactly one packet and its closing line end.
CVirtualChannelPacket ParseWrittenPacket(const std::string& written) {
  // A packet ends with its blank line (4 bytes) and a closing "\r\n" (2 bytes), so fewer than
  // headEnd + 6 bytes cannot hold one.
  const size_t headEnd = written.find("\r\n\r\n");
  if (headEnd == std::string::npos || written.size() < headEnd + 6)
    return CVirtualChannelPacket(nullptr, 0);
  std::string head = written.substr(0, headEnd + 4);
  for (size_t at; (at = head.find("\r\n")) != std::string::npos;)
    head.replace(at, 2, "\n");
  // The body runs from after the blank line to before the closing "\r\n": with 30 bytes written
  // and headEnd 10, the head is 14 bytes and the body is the next 14.
  const std::string wire = head + written.substr(headEnd + 4, written.size() - headEnd - 6);
  CVirtualChannelPacket packet(wire.data(), static_cast<int>(wire.size()));
  // The parse must use up the whole text, and the text must end in "\r\n"; anything else comes
  // back as the empty packet, which callers check through its complete flag.
  if (packet.head.size() + packet.body.size() != wire.size() || written.substr(written.size() - 2) != "\r\n")
    return CVirtualChannelPacket(nullptr, 0);
  return packet;
}

// By default the program is the worker that the build names in ZQ_STUB_PROGRAM.
struct RunOptions {
  const char* program = ZQ_STUB_PROGRAM;
  bool closeInput = false;        // no standard input at all
  bool outputReaderGone = false;  // standard output is a pipe nobody reads
  // Caps the worker's address space at 256 MiB, set in the child before exec.
  bool limitAddressSpace = false;
  std::string pathPrefix;  // a folder put first on PATH
  // Set: standard input is a pipe that holds the input and stays open, and
  // the signal goes to the worker once, when the test says it is time.
  int signal = 0;
  // Polled every 5 milliseconds while the worker runs, until it first returns true.
  std::function<bool()> signalWhen;
};

struct RunResult {
  // Stays -1 only when Run gives up before starting the worker; otherwise it holds the exit
  // status, or minus the signal that killed the worker.
  int exitCode = -1;
  std::string output;
  std::string errors;  // standard error
  std::string log;
  std::string logPath;
  // ru_maxrss counts kilobytes here, hence the factor of 1024 in Run.
  size_t peakBytes = 0;  // the worker's peak resident memory
};

// Runs the worker with TMPDIR set to a fresh folder of its own.
class WorkerProcessTest : public testing::Test {
 protected:
  // A private folder a test closed must be open again for the clean-up.
  void TearDown() override { chmod(PrivateFolder().c_str(), 0700); }

  // The per-user folder under TMPDIR, named after the effective user id (zq-1000 for user 1000);
  // the worker checks it at start-up and keeps its working folder inside it.
  std::string PrivateFolder() const { return tmpdir + "/zq-" + std::to_string(geteuid()); }
  std::string WorkingFolder() const { return PrivateFolder() + "/ZqTSAddin"; }
  std::string AppDataFolder() const { return tmpdir + "/data"; }
  std::string ConfigFolder() const { return tmpdir + "/config"; }

  // Runs the program once on input and gathers what it left: the exit code, standard output and
  // error, the general log and peak memory. The input goes through a file, so the worker sees its
  // end after the last byte, unless options.signal asks for a pipe.
  RunResult Run(const std::string& input, const RunOptions& options = RunOptions()) {
    RunResult result;
    const std::string inputPath = tmpdir + "/input";
    const std::string outputPath = tmpdir + "/output";
    const std::string errorPath = tmpdir + "/errors";
    WriteFile(inputPath, input);

    // The performance log goes to the application-data folder and the user's
    // registry to the configuration folder: keep both in the scratch folder too.
    std::vector<std::string> environment = {"TMPDIR=" + tmpdir, "XDG_DATA_HOME=" + AppDataFolder(),
                                            "XDG_CONFIG_HOME=" + ConfigFolder()};
    // PATH is replaced only when a prefix is given; when PATH is unset, /usr/bin:/bin follows the
    // prefix.
    const char* path = getenv("PATH");
    if (!options.pathPrefix.empty())
      environment.push_back("PATH=" + options.pathPrefix + ":" + (path ? path : "/usr/bin:/bin"));
    for (char** entry = environ; *entry; ++entry) {
      const std::string variable = *entry;
      // Inherited values of the variables set above are dropped, so the worker sees only the
      // test's; rfind at position 0 tests for the prefix.
      const bool replaced = variable.rfind("TMPDIR=", 0) == 0 || variable.rfind("XDG_DATA_HOME=", 0) == 0 ||
                            variable.rfind("XDG_CONFIG_HOME=", 0) == 0 ||
                            (!options.pathPrefix.empty() && variable.rfind("PATH=", 0) == 0);
      if (!replaced)
        environment.push_back(variable);
    }
    // envp points into the strings of environment, which must stay alive until execve.
    std::vector<char*> envp;
    for (std::string& entry : environment)
      envp.push_back(entry.data());
    envp.push_back(nullptr);
    // execve takes non-const pointers; nothing is written through the program's path.
    char* argv[] = {const_cast<char*>(options.program), nullptr};

    // Opened before the fork, so the worker inherits it as standard input.
    int inputFd = open(inputPath.c_str(), O_RDONLY);
    int inputWriteFd = -1;
    // With a signal to send, the input sits in a pipe whose write end stays open until the worker
    // ends, so the worker never reads the end of its input and the signal ends it instead. The
    // whole input is written before the fork, so it must fit in the pipe's buffer.
    if (options.signal) {
      int inputPipe[2];
      // O_CLOEXEC keeps the write end out of the worker; the read end reaches it through dup2,
      // whose copy does not keep the flag.
      if (pipe2(inputPipe, O_CLOEXEC) != 0 ||
          write(inputPipe[1], input.data(), input.size()) != ssize_t(input.size())) {
        ADD_FAILURE() << "input pipe";
        return result;
      }
      close(inputFd);
      inputFd = inputPipe[0];
      inputWriteFd = inputPipe[1];
    }
    // Standard output and error go to files that are read after the worker ends, both created for
    // their owner alone.
    int outputFd = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errorFd = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The read end is closed at once, so every write the worker makes to standard output meets a
    // broken pipe.
    if (options.outputReaderGone) {
      int outputPipe[2];
      if (pipe(outputPipe) != 0) {
        ADD_FAILURE() << "pipe";
        return result;
      }
      close(outputPipe[0]);
      close(outputFd);
      outputFd = outputPipe[1];
    }

    const pid_t pid = fork();
    if (pid == 0) {
      dup2(inputFd, STDIN_FILENO);
      dup2(outputFd, STDOUT_FILENO);
      dup2(errorFd, STDERR_FILENO);
      // Closed after the dup2 calls, so the worker starts with descriptor 0 not open at all.
      if (options.closeInput)
        close(STDIN_FILENO);
      if (options.limitAddressSpace) {
        // Far below what allocating a claimed length would take.
        const rlimit limit = {256u << 20, 256u << 20};
        setrlimit(RLIMIT_AS, &limit);
      }
      execve(options.program, argv, envp.data());
      // Reached only when execve fails; _exit leaves at once, without running the exit handlers of
      // the copied test process.
      _exit(127);
    }
    // The parent's copies are closed; the worker holds its own through the fork.
    close(inputFd);
    close(outputFd);
    close(errorFd);

    // A worker that hangs is killed so the suite can report it; normal runs end
    // long before this.
    int status = 0;
    rusage usage{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool signalled = false;
    // With WNOHANG, wait4 returns 0 while the worker still runs; once it has ended, status and
    // usage are filled in and the loop stops.
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
      // signalWhen is asked on each turn until the signal has been sent, which happens once.
      if (options.signal && !signalled && options.signalWhen()) {
        kill(pid, options.signal);
        signalled = true;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        // A blocking wait reaps the killed worker so that its status and usage can be read.
        wait4(pid, &status, 0, &usage);
        ADD_FAILURE() << "the worker did not end";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (inputWriteFd >= 0)
      close(inputWriteFd);
    // When a signal was asked for but never sent, signalWhen never became true before the worker
    // ended.
    EXPECT_EQ(signalled, options.signal != 0);
    // A worker killed by a signal gives minus its number: the SIGKILL after the deadline gives -9.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    result.peakBytes = static_cast<size_t>(usage.ru_maxrss) * 1024;
    result.output = ScratchFolder::Read(outputPath);
    result.errors = ScratchFolder::Read(errorPath);

    // The general log's name ends with the worker's process id, which picks this run's log out of
    // any others in the working folder.
    result.logPath = FindInWorkingFolder("ZqLog_*_" + std::to_string(pid) + ".log");
    if (!result.logPath.empty())
      result.log = ScratchFolder::Read(result.logPath);
    return result;
  }

  // The path of a file in the working folder whose name matches pattern, or empty.
  std::string FindInWorkingFolder(const std::string& pattern) const {
    // With several matches, the last one readdir returns wins, in an order readdir does not fix; a
    // missing working folder gives an empty path.
    std::string path;
    if (DIR* folder = opendir(WorkingFolder().c_str())) {
      while (dirent* entry = readdir(folder))
        if (fnmatch(pattern.c_str(), entry->d_name, 0) == 0)
          path = WorkingFolder() + "/" + entry->d_name;
      closedir(folder);
    }
    return path;
  }

  // scratch is declared before tmpdir, and members are initialized in declaration order, so
  // scratch exists when tmpdir reads its path.
  ScratchFolder scratch;
  const std::string tmpdir = scratch.Path();
};

// g++ and clang tell of AddressSanitizer in different ways.
#if defined(__SANITIZE_ADDRESS__)
#define ZQ_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZQ_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef ZQ_ADDRESS_SANITIZER
// 0 when neither compiler reports the sanitizer.
#define ZQ_ADDRESS_SANITIZER 0
#endif
// ThreadSanitizer's shadow memory is as large as AddressSanitizer's.
#if defined(__SANITIZE_THREAD__)
#define ZQ_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZQ_THREAD_SANITIZER 1
#endif
#endif
#ifndef ZQ_THREAD_SANITIZER
#define ZQ_THREAD_SANITIZER 0
#endif

struct UnusableInputCase {
  const char* name;
  std::string input;
  bool readerFails;  // the reader reports the length failure
};

class UnusableInputTest : public WorkerProcessTest, public testing::WithParamInterface<UnusableInputCase> {};

// Each unusable input ends the worker with 0 and no output at all, not even "idle", and the
// invalid-request line is in the log; only the cases whose reader fails also log the length
// failure and the reader's exception.
TEST_P(UnusableInputTest, EndsWithZeroAndLogsWhy) {
  const UnusableInputCase& c = GetParam();
  RunOptions options;
#if !ZQ_ADDRESS_SANITIZER && !ZQ_THREAD_SANITIZER
  options.limitAddressSpace = true;  // the sanitizer reserves far more than any limit allows
#endif
  const RunResult result = Run(c.input, options);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "");
  EXPECT_NE(result.log.find(kInvalid), std::string::npos) << result.log;
  EXPECT_EQ(result.log.find(kFailedLength) != std::string::npos, c.readerFails) << result.log;
  EXPECT_EQ(result.log.find(kReaderException) != std::string::npos, c.readerFails) << result.log;
}

// In HeadWithoutEmptyLine and the case at the request limit, the reader takes a length but the
// packet is not complete, so only the invalid-request line is logged; the other five cases, the
// empty input among them, fail in the reader.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableInputTest,
    testing::Values(UnusableInputCase{"Empty", "", true},
                    UnusableInputCase{"Garbage", std::string("\x01\x02garbage\xff\0zz", 13), true},
                    UnusableInputCase{"HeadWithoutEmptyLine", "POST / HTTP/1.1\nContent-Length: 5\n", false},
                    UnusableInputCase{"NegativeLength", "Content-Length: -5\n\nabc", true},
                    UnusableInputCase{"LengthAtThe32BitLimit", "Content-Length: 2147483647\n\nabc", true},
                    UnusableInputCase{"LengthBeyond32Bits", "Content-Length: 99999999999\n\nabc", true},
                    UnusableInputCase{"LengthAtTheRequestLimitWithAShortBody",
                                      "Content-Length: " + std::to_string(kMaxRequestBodyLength) + "\n\nabc", false}),
    [](const testing::TestParamInfo<UnusableInputCase>& info) { return std::string(info.param.name); });

// Three requests whose method matches no handler: each is answered with "idle" alone, with no
// packet. After the third, the end of the input is logged as an invalid request, as in the Empty
// case above.
TEST_F(WorkerProcessTest, EachRequestThatEndsNormallyPrintsIdle) {
  // A body sent as it is, without "Content-Encoding: deflate" (here in other letter case).
  const std::string plain =
      "POST / HTTP/1.1\nContent-Encoding: Deflate\nContent-Length: " + std::to_string(kUnmatched.size()) +
      "\nX-ZqPacketID: p\nX-ZqVersion: 1.0.0.1\n\n" + kUnmatched;
  // The second request's head uses "\r\n" line ends, so both kinds of line end are read.
  const RunResult result = Run(Request(kUnmatched, "0123456789abcdef0123456789abcdef") +
                               Request(kUnmatched, "fedcba9876543210fedcba9876543210", true) + plain);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "idle\r\nidle\r\nidle\r\n");
  EXPECT_NE(result.log.find(kInvalid), std::string::npos) << result.log;
  // No failure line: an unmatched method is not a failure.
  EXPECT_EQ(result.log.find("Exception in ZqTSAddinStub"), std::string::npos) << result.log;
}

TEST_F(WorkerProcessTest, SampleRequestFromAnotherEncoderIsDecodedAndRead) {
  // examples/request.txt was deflated and base64-coded by Python's zlib and
  // base64 modules, not by our encoder.
  const char* sourceDir = std::getenv("ZQ_SOURCE_DIR");
  ASSERT_NE(sourceDir, nullptr);
  const std::string request = ScratchFolder::Read(std::string(sourceDir) + "/examples/request.txt");
  ASSERT_NE(request.find("Content-Encoding: deflate"), std::string::npos);
  const RunResult result = Run(request);
  EXPECT_EQ(result.exitCode, 0);
  // Decoded, loaded and served: no Word is registered, so nothing opens it.
  const size_t idle = result.output.find("idle\r\n");
  ASSERT_NE(idle, std::string::npos) << result.output;
  EXPECT_EQ(result.output.substr(idle), "idle\r\n");
  const CVirtualChannelPacket answer = ParseWrittenPacket(result.output.substr(0, idle));
  ASSERT_TRUE(answer.complete) << result.output;
  // The answer's body is itself compressed and base64-coded, so it is decoded and decompressed
  // before it is searched.
  const std::string soap = ZqVirtualChannel::DecodeAndDecompressSoapCall(answer.body);
  EXPECT_NE(soap.find("<openDocumentResult>false</openDocumentResult>"), std::string::npos) << soap;
  EXPECT_EQ(result.log.find("Exception in ZqTSAddinStub"), std::string::npos) << result.log;
  const std::string channelLog = ScratchFolder::Read(FindInWorkingFolder("ZqWTSVirtualChannel*.log"));
  // This line in the channel log shows that the worker uncompressed the request.
  EXPECT_NE(channelLog.find("Uncompress result 0 with size "), std::string::npos) << channelLog;
}

// The worker's writes to standard output find no reader; it still ends with 0 and logs the end of
// its input as usual.
TEST_F(WorkerProcessTest, AnswerToAVanishedReaderDoesNotKillTheWorker) {
  RunOptions options;
  options.outputReaderGone = true;
  const RunResult result = Run(Request(kUnmatched, "0123456789abcdef0123456789abcdef"), options);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.log.find(kInvalid), std::string::npos) << result.log;
}

TEST_F(WorkerProcessTest, FailureLineShowsTheSoapTextCut) {
  // The failure comes before decoding, so the line shows the previous
  // request's text, which must be cut: patient records travel in it.
  const std::string longSoap = kUnmatched + std::string(2000, ' ') + "<!--TAIL-->";
  const std::string corrupt =
      "POST / HTTP/1.1\nContent-Encoding: deflate\nContent-Length: 4\nX-ZqPacketID: c\nX-ZqVersion: 1.0.0.1\n\n!!!!";
  // The first request is unmatched and answered with "idle" only. The corrupt one fails at
  // decoding, before its text replaces the kept one, so the line shows the first request's text,
  // masked and cut when it was kept. The third request is never read.
  const RunResult result = Run(Request(longSoap, "0123456789abcdef0123456789abcdef") + corrupt +
                               Request(kUnmatched, "fedcba9876543210fedcba9876543210"));
  EXPECT_EQ(result.exitCode, 0);
  // The output starts with the first request's "idle" (6 bytes), and the fault packet is all that
  // follows it.
  EXPECT_EQ(result.output.rfind("idle\r\n", 0), 0u) << result.output;
  EXPECT_TRUE(ParseWrittenPacket(result.output.substr(6)).complete) << result.output;
  EXPECT_NE(result.log.find("Exception in ZqTSAddinStub\r\n"), std::string::npos) << result.log;
  // Only the first 512 characters of the long text appear, followed by the line end.
  EXPECT_NE(result.log.find("\r\n\r\nSOAP XML:\r\n" + longSoap.substr(0, 512) + "\r\n"), std::string::npos)
      << result.log;
  EXPECT_EQ(result.log.find("TAIL"), std::string::npos);
  // The third request is never read, so the end of the input is never reached.
  EXPECT_EQ(result.log.find(kInvalid), std::string::npos);
  // The decoder reports its failure to the channel log in the working folder.
  const std::string channelLog = FindInWorkingFolder("ZqWTSVirtualChannel*.log");
  ASSERT_FALSE(channelLog.empty());
  EXPECT_NE(ScratchFolder::Read(channelLog).find("Error: "), std::string::npos) << ScratchFolder::Read(channelLog);
}

struct FailingRequestCase {
  const char* name;
  std::string request;
  std::string faultString;  // how the fault's faultstring begins: the exception class and its message
};

class FailingRequestTest : public WorkerProcessTest, public testing::WithParamInterface<FailingRequestCase> {};

// The failing request's fault is the only output: Serve's catch writes it and returns without
// "idle", so the request that follows stays unread.
TEST_P(FailingRequestTest, IsAnsweredWithAFaultAndEndsTheWorker) {
  const FailingRequestCase& c = GetParam();
  // The request after the failing one is never read.
  const RunResult result = Run(c.request + Request(kUnmatched, "fedcba9876543210fedcba9876543210"));
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output.find("idle"), std::string::npos) << result.output;
  const CVirtualChannelPacket fault = ParseWrittenPacket(result.output);
  ASSERT_TRUE(fault.complete) << result.output;
  // The fault carries the failing request's own packet id, the one that Head and the
  // MissingVersion case both set.
  EXPECT_EQ(fault.headers.at("X-ZqPacketID"), "f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0");
  const std::string soap = ZqVirtualChannel::DecodeAndDecompressSoapCall(fault.body);
  EXPECT_NE(soap.find("<faultcode>soap:Server</faultcode>"), std::string::npos) << soap;
  EXPECT_NE(soap.find(std::string("<faultstring>") + c.faultString), std::string::npos) << soap;
  // The catch site by file name only: no build path reaches the peer.
  EXPECT_NE(soap.find("<faultactor>zqtsaddinstub.cpp line "), std::string::npos) << soap;
  EXPECT_NE(result.log.find("Exception in ZqTSAddinStub\r\n"), std::string::npos) << result.log;
  EXPECT_EQ(result.log.find(kInvalid), std::string::npos) << result.log;
}

// A head with "\n" line ends, the given encoding and length, and the packet id that every failing
// case expects.
std::string Head(const std::string& encoding, size_t length) {
  return "POST / HTTP/1.1\nContent-Encoding: " + encoding + "\nContent-Length: " + std::to_string(length) +
         "\nX-ZqPacketID: f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0\nX-ZqVersion: 1.0.0.1\n\n";
}

// A deflated request whose payload claims a text of textLength bytes over
// enough compressed bytes to make the claim plausible.
std::string DeflatedRequestClaiming(size_t textLength) {
  // The payload's 8-byte header holds two little-endian 32-bit counts: first c, the compressed
  // bytes, then u, one more than textLength, since the fault for kMaxRequestSoapLength + 1 names
  // that length. For textLength 999999, u is 1000000, c is 1000 and the payload is 1008 bytes.
  const uint32_t u = static_cast<uint32_t>(textLength + 1);
  const uint32_t c = u / 1000;
  std::string payload = {static_cast<char>(c),       static_cast<char>(c >> 8), static_cast<char>(c >> 16),
                         static_cast<char>(c >> 24), static_cast<char>(u),      static_cast<char>(u >> 8),
                         static_cast<char>(u >> 16), static_cast<char>(u >> 24)};
  // c filler bytes follow, so the compressed count matches what the payload carries, at a ratio of
  // 1000 to 1.
  payload.append(c, 'x');
  const std::string body = CBase64::Encode(reinterpret_cast<const BYTE*>(payload.data()), payload.size(), false);
  return Head("deflate", body.size()) + body;
}

// Each faultString is only the start of the fault's faultstring, looked for right after the
// <faultstring> tag. The MissingVersion head has no version header, so the version read is empty
// and the message ends after its colon.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailingRequestTest,
    testing::Values(
        FailingRequestCase{"CorruptDeflatedBody", Head("deflate", 4) + "!!!!",
                           "CZqException: Compressed payload of 3 bytes is shorter than its 8-byte header"},
        // The abort packet's plain body read as a deflated one: its first four
        // bytes claim gigabytes, which are refused before anything is allocated.
        FailingRequestCase{"AbortBodyAsDeflatedBody", Head("deflate", 13) + "AbortSoapCall",
                           "CZqException: Compressed payload claims 3039541761 compressed bytes but carries 4"},
        FailingRequestCase{"DeflatedSoapNotWellFormed",
                           Head("deflate", ZqVirtualChannel::CompressAndEncodeSoapCall("<a><b></a>").size()) +
                               ZqVirtualChannel::CompressAndEncodeSoapCall("<a><b></a>"),
                           "CZqException: " + std::string(kNotLoaded)},
        // Only "deflate" exactly is decoded; the base64 text is then no XML.
        FailingRequestCase{"EncodingInOtherLetterCase",
                           Head("DEFLATE", ZqVirtualChannel::CompressAndEncodeSoapCall(kUnmatched).size()) +
                               ZqVirtualChannel::CompressAndEncodeSoapCall(kUnmatched),
                           "CZqException: " + std::string(kNotLoaded)},
        // Well-formed, but without a method element to read.
        FailingRequestCase{"EmptyBody",
                           Head("deflate", ZqVirtualChannel::CompressAndEncodeSoapCall(kEmptyBody).size()) +
                               ZqVirtualChannel::CompressAndEncodeSoapCall(kEmptyBody),
                           "_com_error: COM ERROR -2147467261: "},
        FailingRequestCase{"NotXml", Head("none", 9) + "<a><b></a", "CZqException: " + std::string(kNotLoaded)},
        // Over the cap on a request's SOAP text: refused before anything is
        // kept or inflated.
        FailingRequestCase{"BodyLongerThanARequestMayCarry", Head("none", kMaxRequestBodyLength + 1) + "<a/>",
                           "CZqException: The request body of " + std::to_string(kMaxRequestBodyLength + 1) +
                               " bytes is longer than the " + std::to_string(kMaxRequestBodyLength) +
                               " bytes a request may carry"},
        FailingRequestCase{"ClaimedTextLongerThanARequestMayCarry", DeflatedRequestClaiming(kMaxRequestSoapLength + 1),
                           "CZqException: Compressed payload claims a SOAP text of " +
                               std::to_string(kMaxRequestSoapLength + 1) + " bytes, more than the " +
                               std::to_string(kMaxRequestSoapLength) + " bytes allowed"},
        // Every request needs its version header, whatever its method.
        FailingRequestCase{
            "MissingVersion",
            "POST / HTTP/1.1\nContent-Encoding: none\nContent-Length: " + std::to_string(kCheckWord.size()) +
                "\nX-ZqPacketID: f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0\n\n" + kCheckWord,
            "CZqException: Invalid version string: \n"}),
    [](const testing::TestParamInfo<FailingRequestCase>& info) { return std::string(info.param.name); });

// A request's peak memory is at most four times its SOAP text (or, when it is
// refused before its text is made, its body) plus a fixed amount for the
// program itself.
struct MemoryInput {
  std::string request;
  size_t basis;         // the SOAP text's length, or the body's when refused
  bool answeredByIdle;  // else by a fault
};

struct MemoryCase {
  const char* name;
  MemoryInput (*make)();  // made when the test runs: the inputs are large
};

// The allowance for the program itself: 32u << 20 is 32 MiB.
constexpr size_t kFixedBytes = 32u << 20;

// parameterText goes in as it is, inside <data>, so it must carry no markup of its own.
std::string MergeRequest(const std::string& parameterText) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
         "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><Merge xmlns=\"urn:m\"><data>" +
         parameterText + "</data></Merge></soap:Body></soap:Envelope>";
}

// The raw payload, base64-coded behind a deflate head.
std::string DeflatedRequestOfPayload(const std::string& payload) {
  const std::string body = CBase64::Encode(reinterpret_cast<const BYTE*>(payload.data()), payload.size(), false);
  return Head("deflate", body.size()) + body;
}

MemoryInput EuroSigns() {
  // Each 0x80 byte is three bytes of UTF-8 inside the parser.
  const std::string soap = MergeRequest(std::string(64u << 20, '\x80'));
  const std::string body = ZqVirtualChannel::CompressAndEncodeSoapCall(soap);
  // The basis is the SOAP text's length, not the compressed body's.
  return {Head("deflate", body.size()) + body, soap.size(), true};
}

MemoryInput HeaderClaimingTheLongestText() {
  // A small real text whose compressed bytes make the claim plausible.
  std::mt19937 random(15);
  std::string letters(600 * 1024, 'a');
  for (char& c : letters)
    c = static_cast<char>('a' + random() % 26);
  const std::string soap = MergeRequest(letters);
  const std::vector<BYTE> decoded = CBase64::Decode(ZqVirtualChannel::CompressAndEncodeSoapCall(soap));
  std::string payload(decoded.begin(), decoded.end());
  // The header's text length, bytes 4 to 7, is overwritten with kMaxRequestSoapLength + 1, which
  // by DeflatedRequestClaiming's count claims exactly kMaxRequestSoapLength bytes, the most
  // allowed; the basis stays the real text's length, so the peak must follow the text actually
  // carried, not the claim.
  const uint32_t u = static_cast<uint32_t>(kMaxRequestSoapLength + 1);
  payload.replace(4, 4,
                  std::string{static_cast<char>(u), static_cast<char>(u >> 8), static_cast<char>(u >> 16),
                              static_cast<char>(u >> 24)});
  return {DeflatedRequestOfPayload(payload), soap.size(), true};
}

MemoryInput ClaimOverTheCap() {
  const std::string request = DeflatedRequestClaiming(kMaxRequestSoapLength + 1);
  // Refused before any text is made, so the basis is the request's own length and the answer is a
  // fault.
  return {request, request.size(), false};
}

class MemoryTest : public WorkerProcessTest, public testing::WithParamInterface<MemoryCase> {};

TEST_P(MemoryTest, PeakStaysUnderFourTimesTheText) {
#if ZQ_ADDRESS_SANITIZER || ZQ_THREAD_SANITIZER
  GTEST_SKIP() << "the sanitizer's own memory hides the worker's";
#endif
  const MemoryInput input = GetParam().make();
  const RunResult result = Run(input.request);
  EXPECT_EQ(result.exitCode, 0);
  // A Merge request that loads is answered with "idle" alone; a refused one with a fault that
  // carries Head's packet id.
  if (input.answeredByIdle) {
    EXPECT_EQ(result.output, "idle\r\n");
  } else {
    EXPECT_NE(result.output.find("X-ZqPacketID: f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0"), std::string::npos);
  }
  // The peak, taken from the worker's resource usage, must stay within four times the basis plus
  // the fixed allowance.
  EXPECT_LE(result.peakBytes, 4 * input.basis + kFixedBytes) << "basis " << input.basis;
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoryTest,
                         testing::Values(MemoryCase{"EuroSignsThreeBytesEachInUtf8", EuroSigns},
                                         MemoryCase{"HeaderClaimsTheLongestText", HeaderClaimingTheLongestText},
                                         MemoryCase{"ClaimOverTheCapIsRefusedBeforeInflating", ClaimOverTheCap}),
                         [](const testing::TestParamInfo<MemoryCase>& info) { return std::string(info.param.name); });

// Old general logs at least three days old go at start-up (259200 = 3 × 86400 seconds; 259000 is
// 200 short and stays); other names and extensions stay, and the new log is readable and writable
// by its owner alone.
TEST_F(WorkerProcessTest, OldGeneralLogsGoAtStartUpAndTheNewOneIsPrivate) {
  ASSERT_EQ(mkdir(PrivateFolder().c_str(), 0700), 0);
  ASSERT_EQ(mkdir(WorkingFolder().c_str(), 0700), 0);
  const time_t now = time(nullptr);
  struct Planted {
    const char* name;
    time_t age;
    bool stays;
  };
  const Planted planted[] = {
      {"ZqLog_20200101T000000_1.log", 259200, false},  // exactly three days
      {"ZqLog_old.log", 3000000, false},
      {"ZqLog_young.log", 259000, true},
      {"ZqLog_old.txt", 3000000, true},
      {"other.log", 3000000, true},
  };
  for (const Planted& file : planted) {
    const std::string path = WorkingFolder() + "/" + file.name;
    WriteFile(path, "x");
    // The access and the modification time, in that order, are both set to the planted age.
    const timespec times[2] = {{now - file.age, 0}, {now - file.age, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  const RunResult result = Run("");
  EXPECT_EQ(result.exitCode, 0);
  for (const Planted& file : planted)
    EXPECT_EQ(access((WorkingFolder() + "/" + file.name).c_str(), F_OK) == 0, file.stays) << file.name;
  ASSERT_FALSE(result.logPath.empty());
  struct stat info {};
  ASSERT_EQ(stat(result.logPath.c_str(), &info), 0);
  // 07777 also keeps the set-id and sticky bits, so any extra bit fails the check.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

struct StartUpCase {
  const char* name;
  int folderMode;        // the private folder made beforehand with this mode, or 0
  bool folderIsSymlink;  // the private folder is a link to a folder of ours
  bool closeInput;
  const char* why;  // the reason standard error gives after the folder's path, or null for nothing there
};

class FailedStartUpTest : public WorkerProcessTest, public testing::WithParamInterface<StartUpCase> {};

// Each refused start-up ends with 1 and the line on standard output, and makes no working folder,
// neither in the private folder nor in the link's target.
TEST_P(FailedStartUpTest, EndsWithOneBeforeTouchingAnything) {
  const StartUpCase& c = GetParam();
  if (c.folderMode) {
    ASSERT_EQ(mkdir(PrivateFolder().c_str(), 0700), 0);
    // chmod sets the exact mode, which the umask would have narrowed in mkdir.
    ASSERT_EQ(chmod(PrivateFolder().c_str(), c.folderMode), 0);
  }
  if (c.folderIsSymlink) {
    ASSERT_EQ(mkdir((tmpdir + "/elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(symlink((tmpdir + "/elsewhere").c_str(), PrivateFolder().c_str()), 0);
  }
  RunOptions options;
  options.closeInput = c.closeInput;
  const RunResult result = Run("", options);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.output, "Fatal Error: MFC initialization failed\r\n");
  EXPECT_EQ(
      result.errors,
      c.why ? "Fatal Error: the private temporary folder " + PrivateFolder() + " is refused: " + c.why + "\n" : "");
  EXPECT_NE(access(WorkingFolder().c_str(), F_OK), 0);
  EXPECT_NE(access((tmpdir + "/elsewhere/ZqTSAddin").c_str(), F_OK), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedStartUpTest,
    testing::Values(StartUpCase{"PrivateFolderOpenToOthers", 0755, false, false, "its mode is 0755, not 0700"},
                    StartUpCase{"PrivateFolderTooClosed", 0500, false, false, "its mode is 0500, not 0700"},
                    StartUpCase{"PrivateFolderIsASymlink", 0, true, false, "it is a symbolic link"},
                    StartUpCase{"NoStandardInput", 0, false, true, nullptr}),
    [](const testing::TestParamInfo<StartUpCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Two requests: the first is answered, and the second, unmatched, gets "idle" alone. Each is still
// timed in the performance log, which the worker keeps under XDG_DATA_HOME in a folder of mode
// 0700 and a file of mode 0600.
TEST_F(WorkerProcessTest, CheckMSWordInstalledIsAnsweredAndEachRequestIsTimed) {
  // No Word is registered for the process: the answer is "false".
  const RunResult result = Run(Request(kCheckWord, "0123456789abcdef0123456789ABCDEF") +
                               Request(kUnmatched, "00000000000000000000000000UVWXYZ"));
  EXPECT_EQ(result.exitCode, 0);
  const size_t idle = result.output.find("idle\r\n");
  ASSERT_NE(idle, std::string::npos) << result.output;
  // Exactly two "idle" lines follow the answer, one for each request.
  EXPECT_EQ(result.output.substr(idle), "idle\r\nidle\r\n");
  const CVirtualChannelPacket answer = ParseWrittenPacket(result.output.substr(0, idle));
  ASSERT_TRUE(answer.complete) << result.output;
  EXPECT_EQ(answer.headers.at("X-ZqPacketID"), "0123456789abcdef0123456789ABCDEF");
  const std::string soap = ZqVirtualChannel::DecodeAndDecompressSoapCall(answer.body);
  EXPECT_NE(soap.find("<MSWordInstalledResponse"), std::string::npos) << soap;
  EXPECT_NE(soap.find("<isInstalled>false</isInstalled>"), std::string::npos) << soap;

  const std::string folder = AppDataFolder() + "/Pelmora/ZqTSAddin";
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  const std::string logPath = folder + "/MirrorPerformanceTimes.log";
  ASSERT_EQ(stat(logPath.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string log = ScratchFolder::Read(logPath);
  std::vector<std::string> received;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.find("Received SOAP request for ") != std::string::npos)
      received.push_back(line);
  ASSERT_EQ(received.size(), 2u) << log;
  // Each line names the last six characters of the request's packet id, as Serve cuts it:
  // 0123456789abcdef0123456789ABCDEF is logged as ABCDEF.
  EXPECT_NE(received[0].find("ABCDEF"), std::string::npos) << received[0];
  EXPECT_NE(received[0].find("Received SOAP request for CheckMSWordInstalled"), std::string::npos) << received[0];
  EXPECT_NE(received[1].find("UVWXYZ"), std::string::npos) << received[1];
  EXPECT_NE(received[1].find("Received SOAP request for openDocument"), std::string::npos) << received[1];
}

}  // namespace

namespace {

// A Word request as the calling side writes it: the method and its name/value pairs.
template <class... Pairs>
std::string WordRequest(const std::string& packetId, const char* method, Pairs... pairs) {
  return Request(BuildSoapEnvelope(WordProcessorStubNamespace, method, pairs..., nullptr), packetId);
}

std::string Base64Of(const std::string& bytes) {
  return CBase64::Encode(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), false);
}

std::string StandInDocumentOf(const std::string& text) {
  Word::DocumentFile file;
  file.text = text;
  return Word::SerializeDocumentFile(file);
}

// What the worker wrote, in order: "idle" for each idle line, and for each
// packet "<packet id>|<SOAP text>"; "<garbage>" where neither can be read.
std::vector<std::string> Outputs(const std::string& written) {
  std::vector<std::string> items;
  size_t at = 0;
  while (at < written.size()) {
    if (written.compare(at, 6, "idle\r\n") == 0) {
      items.push_back("idle");
      at += 6;
      continue;
    }
    const size_t headEnd = written.find("\r\n\r\n", at);
    const size_t lengthAt = written.find("Content-Length: ", at);
    // The length must come from this packet's head: a "Content-Length: " found past the blank line
    // belongs to the body or to a later packet.
    if (headEnd == std::string::npos || lengthAt == std::string::npos || lengthAt > headEnd) {
      // Reading stops at the first item it cannot make out, so nothing after it is listed.
      items.push_back("<garbage>");
      break;
    }
    // "Content-Length: " is 16 characters; stoul reads the digits after it and stops at the line
    // end.
    const size_t length = std::stoul(written.substr(lengthAt + 16));
    // The next item starts after the blank line, the body and the closing "\r\n": with the blank
    // line at 40 and a length of 100, it starts at 146.
    const size_t next = headEnd + 4 + length + 2;
    const CVirtualChannelPacket packet = ParseWrittenPacket(written.substr(at, next - at));
    if (!packet.complete) {
      items.push_back("<garbage>");
      break;
    }
    items.push_back(packet.headers.at("X-ZqPacketID") + "|" +
                    ZqVirtualChannel::DecodeAndDecompressSoapCall(packet.body));
    at = next;
  }
  return items;
}

// One child of an answer's method element, or "<missing>".
std::string Value(const std::string& soap, const std::string& name) {
  // The answer's text is loaded as a request would be, under the same length cap, and its method
  // element's children are read by name.
  const SoapCallInfo call =
      ZqVirtualChannel::GetSoapCallInfo(ZqVirtualChannel::LoadSoapXml(soap, kMaxRequestSoapLength));
  const auto found = call.parameters.find(name);
  return found == call.parameters.end() ? "<missing>" : found->second;
}

// The worker with the Word stand-in registered for the user alone, as a
// scenario file and a journal file in the scratch folder.
class WordProcessTest : public WorkerProcessTest {
 protected:
  void RegisterWord(const std::string& scenario = std::string()) {
    const std::string folder = ConfigFolder() + "/zqtsaddin/registry";
    std::filesystem::create_directories(folder);
    WriteFile(tmpdir + "/scenario.txt", scenario);
    WriteFile(folder + "/HKEY_CURRENT_USER.reg",
              std::string("[Software\\Classes\\Word.Application\\CLSID]\n@=") + Word::kApplicationClsid +
                  "\n[Software\\Classes\\Word.Application\\StandIn]\nScenario=" + tmpdir +
                  "/scenario.txt\nJournal=" + JournalPath() + "\n");
    // Set to 0600 after writing, because ofstream creates the file with a mode shaped by the
    // umask.
    chmod((folder + "/HKEY_CURRENT_USER.reg").c_str(), 0600);
  }
  std::string JournalPath() const { return tmpdir + "/journal.txt"; }
  std::string Journal() const { return ScratchFolder::Read(JournalPath()); }
  // The files a request left in the private temporary folder, the worker's own folder aside.
  std::vector<std::string> LeftFiles() const {
    // directory_iterator throws when the private folder does not exist.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(PrivateFolder()))
      if (entry.path().filename() != "ZqTSAddin")
        names.push_back(entry.path().filename().string());
    return names;
  }
};

TEST_F(WordProcessTest, CheckMSWordInstalledTellsWhetherWordIsRegistered) {
  for (const bool registered : {true, false}) {
    SCOPED_TRACE(registered);
    std::filesystem::remove_all(ConfigFolder());
    if (registered)
      RegisterWord();
    const RunResult result = Run(Request(kCheckWord, "0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(result.exitCode, 0);
    const std::vector<std::string> outputs = Outputs(result.output);
    ASSERT_EQ(outputs.size(), 2u) << result.output;
    // outputs[0] is "<packet id>|<SOAP text>", and the text starts after the bar.
    EXPECT_EQ(Value(outputs[0].substr(outputs[0].find('|') + 1), "isInstalled"), registered ? "true" : "false");
    EXPECT_EQ(outputs[1], "idle");
    // A missing Word is told to the user; the box's text goes to standard error.
    EXPECT_EQ(result.errors.find("Pelmora could not initialize Microsoft Word.") != std::string::npos, !registered)
        << result.errors;
  }
}

TEST_F(WordProcessTest, RequestsWithoutSaveBackAnswerAndLeaveNoFile) {
  RegisterWord();
  // Three requests, none of them needing the save-back: each gives its answer and then "idle", so
  // the six items alternate.
  const RunResult result =
      Run(WordRequest("000000000000000000000000000000a1", "GetAllDocumentText", "documentBytes",
                      Base64Of(StandInDocumentOf("Dear \x93you\x94")).c_str()) +
          WordRequest("000000000000000000000000000000a2", "CreateNewDocument", "saveFilePath", "C:\\Docs\\new.docx",
                      "defaultText", "Hello & welcome", "openDocument", "false") +
          WordRequest("000000000000000000000000000000a3", "PrintFile", "fileBytes",
                      Base64Of(StandInDocumentOf("print me")).c_str()));
  EXPECT_EQ(result.exitCode, 0);
  const std::vector<std::string> outputs = Outputs(result.output);
  ASSERT_EQ(outputs.size(), 6u) << result.output;
  // 33 characters: the 32-character packet id and the bar.
  EXPECT_EQ(outputs[0].substr(0, 33), "000000000000000000000000000000a1|");
  EXPECT_NE(outputs[0].find("<GetAllDocumentTextResponse"), std::string::npos) << outputs[0];
  // The document's text comes back base64-coded, byte for byte.
  EXPECT_EQ(CBase64::DecodeToString(Value(outputs[0].substr(33), "documentText64")), "Dear \x93you\x94");
  EXPECT_EQ(outputs[2].substr(0, 33), "000000000000000000000000000000a2|");
  EXPECT_NE(outputs[2].find("<CreateNewDocumentResponse"), std::string::npos) << outputs[2];
  EXPECT_EQ(Value(outputs[2].substr(33), "filePath"), "C:\\Docs\\new.docx");
  const std::vector<BYTE> fileData = CBase64::Decode(Value(outputs[2].substr(33), "fileData"));
  Word::DocumentFile saved;
  ASSERT_TRUE(Word::ParseDocumentFile(std::string(fileData.begin(), fileData.end()), &saved));
  // The saved document holds the default text, with its & intact after the round trip through XML.
  EXPECT_EQ(saved.text, "Hello & welcome");
  EXPECT_EQ(outputs[4].substr(0, 33), "000000000000000000000000000000a3|");
  EXPECT_EQ(Value(outputs[4].substr(33), "printFileResult"), "true");
  for (const size_t idle : {1u, 3u, 5u})
    EXPECT_EQ(outputs[idle], "idle");
  const std::string journal = Journal();
  EXPECT_NE(journal.find("Dialog.Show call"), std::string::npos) << journal;
  // Every Word that was started quit again: nothing was left open for the user.
  std::istringstream lines(journal);
  std::map<std::string, bool> quit;  // by instance
  for (std::string line; std::getline(lines, line);) {
    const std::string instance = line.substr(0, line.find(' '));
    // quit[instance] turns true once any line of that instance records Application.Quit, and then
    // stays true.
    quit[instance] = quit[instance] || line.find(" Application.Quit call") != std::string::npos;
  }
  // There are at least as many instances as requests.
  EXPECT_GE(quit.size(), 3u) << journal;
  for (const auto& [instance, ended] : quit)
    EXPECT_TRUE(ended) << instance << "\n" << journal;
  EXPECT_TRUE(LeftFiles().empty()) << LeftFiles().front();
}

struct WordFailureCase {
  const char* name;
  const char* scenario;
  std::string request;
  const char* faultString;
};

class WordFailureTest : public WordProcessTest, public testing::WithParamInterface<WordFailureCase> {};

// The failing request's fault is the only item: no "idle" follows, the CheckMSWordInstalled
// request after it is never read, and no file is left in the private folder.
TEST_P(WordFailureTest, IsAFaultWithoutIdleAndLeavesNoFile) {
  const WordFailureCase& c = GetParam();
  RegisterWord(c.scenario);
  const RunResult result = Run(c.request + Request(kCheckWord, "fedcba9876543210fedcba9876543210"));
  EXPECT_EQ(result.exitCode, 0);
  const std::vector<std::string> outputs = Outputs(result.output);
  ASSERT_EQ(outputs.size(), 1u) << result.output;
  EXPECT_NE(outputs[0].find(std::string("<faultstring>") + c.faultString), std::string::npos) << outputs[0];
  EXPECT_TRUE(LeftFiles().empty()) << LeftFiles().front();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WordFailureTest,
    testing::Values(WordFailureCase{"CreateNewDocumentWithAnUnreadableOpenFlag", "",
                                    WordRequest("000000000000000000000000000000b1", "CreateNewDocument", "saveFilePath",
                                                "C:\\Docs\\new.docx", "openDocument", "yes"),
                                    "CZqException: Unexpected bool XML string: yes"},
                    // Word gone while the document closes: a silent failure, so no text.
                    WordFailureCase{"GetAllDocumentTextAfterASilentFailure", "fail=0 Document.Close 1 ole 0x80010108\n",
                                    WordRequest("000000000000000000000000000000b2", "GetAllDocumentText",
                                                "documentBytes", Base64Of(StandInDocumentOf("x")).c_str()),
                                    "CZqException: Failed to get document text"}),
    [](const testing::TestParamInfo<WordFailureCase>& info) { return std::string(info.param.name); });

// A fake xdg-open put first on PATH appends its argument count and then each argument, one per
// line, to the record, and exits 4 for a URL that contains exit4. The record must show only the
// first two URLs, each as a single argument; the rest are refused before anything is started.
TEST_F(WorkerProcessTest, LaunchUrlHandsOnlyWebAndMailUrlsToXdgOpenAsOneArgument) {
  const std::string bin = tmpdir + "/bin";
  std::filesystem::create_directories(bin);
  const std::string record = tmpdir + "/launched";
  WriteFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" + record +
                                   "'\ncase \"$1\" in *exit4*) exit 4;; esac\nexit 0\n");
  chmod((bin + "/xdg-open").c_str(), 0700);
  // Spaces, quotes and a command substitution: a shell would split it or run the touch, which
  // would leave the pwned file.
  const std::string tricky = "https://example.com/a b?q=\"it's\"&c=$(touch " + tmpdir + "/pwned)";
  struct Case {
    std::string url;
    const char* result;
  };
  // A URL that is launched but whose opener exits with 4 is also answered false.
  const Case cases[] = {
      {tricky, "true"},
      {"https://example.com/exit4", "false"},
      {"file:///etc/passwd", "false"},
      {"javascript:alert(1)", "false"},
      {"-x", "false"},
      {"https://example.com/\nsecond", "false"},
  };
  std::string input;
  for (const Case& c : cases)
    input += WordRequest("0123456789abcdef0123456789abcdef", "LaunchUrl", "url", c.url.c_str());
  RunOptions options;
  options.pathPrefix = bin;
  const RunResult result = Run(input, options);
  EXPECT_EQ(result.exitCode, 0);
  const std::vector<std::string> outputs = Outputs(result.output);
  // Each LaunchUrl request gives its answer and then an "idle".
  ASSERT_EQ(outputs.size(), 2 * std::size(cases)) << result.output;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].url);
    const std::string soap = outputs[2 * i].substr(outputs[2 * i].find('|') + 1);
    EXPECT_NE(soap.find("<LaunchUrlResponse"), std::string::npos) << soap;
    EXPECT_EQ(Value(soap, "LaunchUrlResult"), cases[i].result);
    EXPECT_EQ(outputs[2 * i + 1], "idle");
  }
  EXPECT_EQ(ScratchFolder::Read(record), "1\n" + tricky + "\n1\nhttps://example.com/exit4\n");
  // No such file means the command substitution never ran.
  EXPECT_NE(access((tmpdir + "/pwned").c_str(), F_OK), 0);
}

// SIGTERM or SIGHUP while the worker shows a document: the document goes back
// once more, the local file goes, "idle", and the worker ends with 0 without
// reading the request that waits.
TEST_F(WordProcessTest, SessionEndWhileListeningSendsTheDocumentOnceMoreAndEnds) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    // The previous run's journal is removed, or its Advise line would send the signal at once.
    std::filesystem::remove(JournalPath());
    RegisterWord();
    const std::string document = StandInDocumentOf("Dear Sir");
    RunOptions options;
    options.signal = signal;
    // The signal goes once the journal shows the Advise call, that is, once the worker waits for
    // the document to be saved.
    options.signalWhen = [&] { return Journal().find("ApplicationEvents2.Advise call") != std::string::npos; };
    const RunResult result = Run(WordRequest("0123456789abcdef0123456789abcdef", "OpenDocument", "documentFilePath",
                                             "C:\\Docs\\note.docx", "documentBytes", Base64Of(document).c_str()) +
                                     Request(kCheckWord, "fedcba9876543210fedcba9876543210"),
                                 options);
    EXPECT_EQ(result.exitCode, 0);
    const std::vector<std::string> outputs = Outputs(result.output);
    // Three items: the open answer, the document sent back, and "idle"; the waiting
    // CheckMSWordInstalled request is never answered.
    ASSERT_EQ(outputs.size(), 3u) << result.output;
    EXPECT_EQ(outputs[0].substr(0, 33), "0123456789abcdef0123456789abcdef|");
    EXPECT_EQ(Value(outputs[0].substr(33), "openDocumentResult"), "true");
    // The packet that sends the document back has an empty id, since it answers no request.
    ASSERT_EQ(outputs[1].substr(0, 1), "|");
    EXPECT_NE(outputs[1].find("<SaveDocument"), std::string::npos) << outputs[1];
    EXPECT_EQ(Value(outputs[1].substr(1), "filePath"), "C:\\Docs\\note.docx");
    EXPECT_EQ(CBase64::DecodeToString(Value(outputs[1].substr(1), "fileData")), document);
    EXPECT_EQ(outputs[2], "idle");
    EXPECT_NE(Journal().find("1 ApplicationEvents2.Unadvise call"), std::string::npos) << Journal();
    // The local copy of the document is gone.
    EXPECT_TRUE(LeftFiles().empty()) << LeftFiles().front();
  }
}

// At any other time the signal ends the worker at once, with 0.
TEST_F(WordProcessTest, SessionEndWhileWaitingForARequestEndsAtOnce) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    RunOptions options;
    options.signal = signal;
    // The first answer shows that the worker waits for the next request.
    options.signalWhen = [&] { return ScratchFolder::Read(tmpdir + "/output").find("idle") != std::string::npos; };
    // Without the signal, the worker would wait on the open pipe for its read time-out of 600
    // seconds, past Run's 120-second deadline.
    const RunResult result = Run(Request(kCheckWord, "0123456789abcdef0123456789abcdef"), options);
    EXPECT_EQ(result.exitCode, 0);
    const std::vector<std::string> outputs = Outputs(result.output);
    ASSERT_EQ(outputs.size(), 2u) << result.output;
    EXPECT_EQ(outputs[1], "idle");
    // A session end during the wait is not a failure, so no exception is logged.
    EXPECT_EQ(result.log.find("Exception"), std::string::npos) << result.log;
  }
}

}  // namespace
