// The worker run as a process on element-dense requests: refused or served, its peak memory bounded by the text.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "libraries/zqwtsvirtualchannelutilslib/virtualchannelpacket.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/msxml/xmldomdocument.h"

extern char** environ;

namespace {

// g++ and clang tell of AddressSanitizer in different ways.
#if defined(__SANITIZE_ADDRESS__)
#define ZQ_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZQ_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef ZQ_ADDRESS_SANITIZER
#define ZQ_ADDRESS_SANITIZER 0
#endif

struct RunResult {
  int exitCode = -1;
  std::string output;
  size_t peakBytes = 0;  // the worker's peak resident memory
};

// Runs the worker on input with TMPDIR and the data and configuration folders
// in the scratch folder; a worker that hangs is killed after a bound.
RunResult RunWorker(const ScratchFolder& scratch, const std::string& input) {
  RunResult result;
  const std::string tmpdir = scratch.Path();
  const std::string inputPath = tmpdir + "/input", outputPath = tmpdir + "/output";
  std::ofstream(inputPath, std::ios::binary) << input;
  std::vector<std::string> environment = {"TMPDIR=" + tmpdir, "XDG_DATA_HOME=" + tmpdir + "/data",
                                          "XDG_CONFIG_HOME=" + tmpdir + "/config"};
  for (char** entry = environ; *entry; ++entry) {
    const std::string variable = *entry;
    if (variable.rfind("TMPDIR=", 0) != 0 && variable.rfind("XDG_DATA_HOME=", 0) != 0 &&
        variable.rfind("XDG_CONFIG_HOME=", 0) != 0)
      environment.push_back(variable);
  }
  std::vector<char*> envp;
  for (std::string& entry : environment)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(ZQ_STUB_PROGRAM), nullptr};
  const int inputFd = open(inputPath.c_str(), O_RDONLY | O_CLOEXEC);
  const int outputFd = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int errorFd = open((tmpdir + "/errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(inputFd, STDIN_FILENO);
    dup2(outputFd, STDOUT_FILENO);
    dup2(errorFd, STDERR_FILENO);
    execve(ZQ_STUB_PROGRAM, argv, envp.data());
    _exit(127);
  }
  close(inputFd);
  close(outputFd);
  close(errorFd);
  int status = 0;
  rusage usage{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (wait4(pid, &status, WNOHANG, &usage) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      ADD_FAILURE() << "the worker did not end";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  result.peakBytes = static_cast<size_t>(usage.ru_maxrss) * 1024;
  result.output = ScratchFolder::Read(outputPath);
  return result;
}

// The SOAP text of the one packet the worker wrote ("\r\n" line ends in its
// head, one after its body), or empty.
std::string WrittenSoap(const std::string& written) {
  const size_t headEnd = written.find("\r\n\r\n");
  if (headEnd == std::string::npos || written.size() < headEnd + 6)
    return {};
  return ZqVirtualChannel::DecodeAndDecompressSoapCall(written.substr(headEnd + 4, written.size() - headEnd - 6));
}

// A request whose method no handler takes (its letter case differs), so a
// request that loads is answered by "idle" alone; its parameter holds count
// tiny elements.
std::string DenseSoap(size_t count) {
  std::string soap =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
      "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><openDocument "
      "xmlns=\"https://www.pelmora.com/unmanaged.zqwordprocessorstub\"><documentFilePath>";
  soap.reserve(soap.size() + 8 * count + 100);
  for (size_t i = 0; i < count; ++i)
    soap += "<a>x</a>";
  return soap + "</documentFilePath></openDocument></soap:Body></soap:Envelope>";
}

// The program's own memory; beside it a load holds at most four times the
// text and kXmlDomMaxNodes nodes of at most this many bytes each. A served
// request whose parameter holds elements has that parameter's markup made
// from a copy of its nodes, so up to twice the nodes.
constexpr size_t kProgramBytes = 32u << 20;
constexpr size_t kBytesPerNode = 256;

struct DenseCase {
  const char* name;
  size_t elements;
  bool served;  // else refused with the load error
};

class DenseRequestTest : public testing::TestWithParam<DenseCase> {
 protected:
  ScratchFolder scratch;
};

TEST_P(DenseRequestTest, IsServedOrRefusedWithinFourTimesTheTextAndTheNodeCap) {
#if ZQ_ADDRESS_SANITIZER
  GTEST_SKIP() << "the sanitizer's own memory hides the worker's";
#endif
  const DenseCase& c = GetParam();
  size_t textLength = 0;
  std::string request;
  {
    const std::string soap = DenseSoap(c.elements);
    textLength = soap.size();
    const CVirtualChannelPacket packet("f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0", soap, TRUE);
    request = packet.head + packet.body;
  }
  const RunResult result = RunWorker(scratch, request);
  EXPECT_EQ(result.exitCode, 0);
  if (c.served) {
    EXPECT_EQ(result.output, "idle\r\n");
  } else {
    EXPECT_NE(result.output.find("X-ZqPacketID: f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0"), std::string::npos);
    EXPECT_EQ(result.output.find("idle"), std::string::npos);
    EXPECT_NE(WrittenSoap(result.output).find("The document holds more than 1000000 nodes."), std::string::npos);
  }
  const size_t bound = 4 * textLength + kProgramBytes + (c.served ? 2 : 1) * kXmlDomMaxNodes * kBytesPerNode;
  EXPECT_LE(result.peakBytes, bound) << "text " << textLength;
  std::printf("%s: %zu elements, text %zu bytes, peak %zu bytes (bound %zu)\n", c.name, c.elements, textLength,
              result.peakBytes, bound);
}

INSTANTIATE_TEST_SUITE_P(Cases, DenseRequestTest,
                         testing::Values(DenseCase{"JustUnderTheCap", (kXmlDomMaxNodes - 20) / 2, true},
                                         DenseCase{"OneMillionElements", 1'000'000, false},
                                         DenseCase{"ThreeMillionElements", 3'000'000, false}),
                         [](const testing::TestParamInfo<DenseCase>& info) { return std::string(info.param.name); });

}  // namespace
