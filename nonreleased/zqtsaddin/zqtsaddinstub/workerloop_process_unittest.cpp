// Tests of the worker run as a process: its request loop, the idle line, unusable input, the session's end while it
// waits, the timing of each request.
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nonreleased/zqtsaddin/zqtsaddinstub/workerprocess_testing.h"

namespace {

using namespace WorkerProcessTesting;

// Each case is fed to the worker as its whole input. readerFails says whether the log must also
// show the reader's length failure and its exception.
struct UnusableInputCase {
  const char* name;
  std::string input;
  bool readerFails;  // the reader reports the length failure
};

class UnusableInputTest : public WorkerProcessTest, public testing::WithParamInterface<UnusableInputCase> {};

TEST_P(UnusableInputTest, EndsWithZeroAndLogsWhy) {
  const UnusableInputCase& c = GetParam();
  RunOptions options;
#if !ZQ_ADDRESS_SANITIZER && !ZQ_THREAD_SANITIZER
  options.limitAddressSpace = true;  // the sanitizer reserves far more than any limit allows
#endif
  const RunResult result = Run(c.input, options);
  EXPECT_EQ(result.exitCode, 0);
  // Nothing is printed, not even "idle", because no request ends normally.
  EXPECT_EQ(result.output, "");
  EXPECT_NE(result.log.find(kInvalid), std::string::npos) << result.log;
  // The negative, 32-bit-limit and beyond-32-bit lengths are reported as length failures. A length
  // of exactly kMaxRequestBodyLength is accepted and fails only as invalid once the body runs out
  // after three bytes.
  EXPECT_EQ(result.log.find(kFailedLength) != std::string::npos, c.readerFails) << result.log;
  EXPECT_EQ(result.log.find(kReaderException) != std::string::npos, c.readerFails) << result.log;
}

// The Garbage input is built with an explicit length of 13 so that the embedded '\0' and the bytes
// after it stay in the string.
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

// Each of the three requests is logged as kInvalid, yet each still ends normally: three idle
// lines, no answer packet and no exception.
TEST_F(WorkerProcessTest, EachRequestThatEndsNormallyPrintsIdle) {
  // A body sent as it is, without "Content-Encoding: deflate" (here in other letter case).
  const std::string plain =
      "POST / HTTP/1.1\nContent-Encoding: Deflate\nContent-Length: " + std::to_string(kUnmatched.size()) +
      "\nX-ZqPacketID: p\nX-ZqVersion: 1.0.0.1\n\n" + kUnmatched;
  const RunResult result = Run(Request(kUnmatched, "0123456789abcdef0123456789abcdef") +
                               Request(kUnmatched, "fedcba9876543210fedcba9876543210", true) + plain);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "idle\r\nidle\r\nidle\r\n");
  EXPECT_NE(result.log.find(kInvalid), std::string::npos) << result.log;
  EXPECT_EQ(result.log.find("Exception in ZqTSAddinStub"), std::string::npos) << result.log;
}

// ZQ_SOURCE_DIR must name the source tree. Without it the test fails rather than skips.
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
  const std::string soap = ZqVirtualChannel::DecodeAndDecompressSoapCall(answer.body);
  EXPECT_NE(soap.find("<openDocumentResult>false</openDocumentResult>"), std::string::npos) << soap;
  EXPECT_EQ(result.log.find("Exception in ZqTSAddinStub"), std::string::npos) << result.log;
  const std::string channelLog = ScratchFolder::Read(FindInWorkingFolder("ZqWTSVirtualChannel*.log"));
  // An uncompress result of 0 in the channel log shows that the outside encoder's deflated body
  // was inflated.
  EXPECT_NE(channelLog.find("Uncompress result 0 with size "), std::string::npos) << channelLog;
}

// Writing the answer when no one reads the output must still end the worker with 0, after it has
// logged the request as kInvalid.
TEST_F(WorkerProcessTest, AnswerToAVanishedReaderDoesNotKillTheWorker) {
  RunOptions options;
  options.outputReaderGone = true;
  const RunResult result = Run(Request(kUnmatched, "0123456789abcdef0123456789abcdef"), options);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.log.find(kInvalid), std::string::npos) << result.log;
}

// The packet IDs end in upper-case letters so the timing log can be checked for the ID's end with
// its letter case kept.
TEST_F(WorkerProcessTest, CheckMSWordInstalledIsAnsweredAndEachRequestIsTimed) {
  // No Word is registered for the process: the answer is "false".
  const RunResult result = Run(Request(kCheckWord, "0123456789abcdef0123456789ABCDEF") +
                               Request(kUnmatched, "00000000000000000000000000UVWXYZ"));
  EXPECT_EQ(result.exitCode, 0);
  const size_t idle = result.output.find("idle\r\n");
  ASSERT_NE(idle, std::string::npos) << result.output;
  EXPECT_EQ(result.output.substr(idle), "idle\r\nidle\r\n");
  const CVirtualChannelPacket answer = ParseWrittenPacket(result.output.substr(0, idle));
  ASSERT_TRUE(answer.complete) << result.output;
  // The answer carries the request's packet ID exactly as sent, upper-case letters included.
  EXPECT_EQ(answer.headers.at("X-ZqPacketID"), "0123456789abcdef0123456789ABCDEF");
  const std::string soap = ZqVirtualChannel::DecodeAndDecompressSoapCall(answer.body);
  EXPECT_NE(soap.find("<MSWordInstalledResponse"), std::string::npos) << soap;
  EXPECT_NE(soap.find("<isInstalled>false</isInstalled>"), std::string::npos) << soap;

  // The timing folder must be owner-only (0700) and its log file owner read/write only (0600).
  const std::string folder = AppDataFolder() + "/Pelmora/ZqTSAddin";
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  const std::string logPath = folder + "/MirrorPerformanceTimes.log";
  ASSERT_EQ(stat(logPath.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string log = ScratchFolder::Read(logPath);
  // Only the lines that name a received request are counted. There must be one per request, in the
  // order the requests were sent.
  std::vector<std::string> received;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.find("Received SOAP request for ") != std::string::npos)
      received.push_back(line);
  ASSERT_EQ(received.size(), 2u) << log;
  EXPECT_NE(received[0].find("ABCDEF"), std::string::npos) << received[0];
  EXPECT_NE(received[0].find("Received SOAP request for CheckMSWordInstalled"), std::string::npos) << received[0];
  EXPECT_NE(received[1].find("UVWXYZ"), std::string::npos) << received[1];
  EXPECT_NE(received[1].find("Received SOAP request for openDocument"), std::string::npos) << received[1];
}

// At any other time the signal ends the worker at once, with 0.
TEST_F(WordProcessTest, SessionEndWhileWaitingForARequestEndsAtOnce) {
  // SIGTERM and SIGHUP are each sent only after the first "idle" appears, while the worker is
  // blocked reading the next request.
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    RunOptions options;
    options.signal = signal;
    // The first answer shows that the worker waits for the next request.
    options.signalWhen = [](ZqTesting::ChildProcess& worker) { return worker.WaitForOutput("idle"); };
    const RunResult result = Run(Request(kCheckWord, "0123456789abcdef0123456789abcdef"), options);
    EXPECT_EQ(result.exitCode, 0);
    const std::vector<std::string> outputs = Outputs(result.output);
    ASSERT_EQ(outputs.size(), 2u) << result.output;
    // The answer and its idle line are both complete, and nothing is logged as an exception: the
    // signal ended the wait, not a request.
    EXPECT_EQ(outputs[1], "idle");
    EXPECT_EQ(result.log.find("Exception"), std::string::npos) << result.log;
  }
}

}  // namespace
