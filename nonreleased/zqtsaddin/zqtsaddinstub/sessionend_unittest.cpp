// Tests of the worker run as a process: a session-end signal during a long request cuts its wait short.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libraries/zqdatautilitieslib/base64.h"
#include "libraries/zqwordprocessorlib/mswordapp.h"
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "libraries/zqwtsvirtualchannelutilslib/virtualchannelpacket.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/wordrequesthandlers.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/word/documentfile.h"
#include "platform/word/word.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string Base64Of(const std::string& bytes) {
  return CBase64::Encode(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), false);
}

// A Word request as the calling side writes it.
std::string WordRequest(const std::string& packetId, const char* method, const char* name, const std::string& value) {
  const CVirtualChannelPacket packet(
      packetId, BuildSoapEnvelope(WordProcessorStubNamespace, method, name, value.c_str(), nullptr), TRUE);
  return packet.head + packet.body;
}

// What the worker wrote: for each packet "<packet id>|<SOAP text>", "idle"
// for each idle line, "<garbage>" where neither can be read.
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
    if (headEnd == std::string::npos) {
      items.push_back("<garbage>");
      break;
    }
    std::string head = written.substr(at, headEnd + 4 - at);
    for (size_t crlf; (crlf = head.find("\r\n")) != std::string::npos;)
      head.replace(crlf, 2, "\n");
    const int64_t length = ZqVirtualChannel::ReadPacketContentLength(head);
    if (length < 0 || written.size() < headEnd + 4 + static_cast<size_t>(length) + 2) {
      items.push_back("<garbage>");
      break;
    }
    const std::string wire = head + written.substr(headEnd + 4, static_cast<size_t>(length));
    const CVirtualChannelPacket packet(wire.data(), static_cast<int>(wire.size()));
    items.push_back(packet.headers.at("X-ZqPacketID") + "|" +
                    ZqVirtualChannel::DecodeAndDecompressSoapCall(packet.body));
    at = headEnd + 4 + static_cast<size_t>(length) + 2;
  }
  return items;
}

struct Ended {
  int exitCode = -1;
  Clock::duration afterSignal{};  // from the signal to the worker's end
  std::string output;
  std::string log;
};

// The worker with TMPDIR, its data and configuration folders in a scratch
// folder, the Word stand-in registered for the user, and a folder of stub
// programs first on PATH. Its input stays open, so only the signal ends it.
class SessionEndTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(bin);
    const std::string registry = tmpdir + "/config/zqtsaddin/registry";
    std::filesystem::create_directories(registry);
    WriteFile(tmpdir + "/scenario.txt", "printingStatus=1000\n");  // 100 s of printing
    WriteFile(registry + "/HKEY_CURRENT_USER.reg",
              std::string("[Software\\Classes\\Word.Application\\CLSID]\n@=") + Word::kApplicationClsid +
                  "\n[Software\\Classes\\Word.Application\\StandIn]\nScenario=" + tmpdir +
                  "/scenario.txt\nJournal=" + Journal() + "\n");
    chmod((registry + "/HKEY_CURRENT_USER.reg").c_str(), 0600);
  }

  std::string Journal() const { return tmpdir + "/journal.txt"; }

  // Runs the worker on input, sends it signal once signalWhen holds, and
  // waits for its end (killing it, and failing, if it outlives the bound).
  Ended Run(const std::string& input, int signal, const std::function<bool()>& signalWhen) {
    Ended ended;
    const std::string outputPath = tmpdir + "/output";
    std::vector<std::string> environment = {"TMPDIR=" + tmpdir, "XDG_DATA_HOME=" + tmpdir + "/data",
                                            "XDG_CONFIG_HOME=" + tmpdir + "/config"};
    const char* path = getenv("PATH");
    environment.push_back("PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin"));
    for (char** entry = environ; *entry; ++entry) {
      const std::string variable = *entry;
      if (variable.rfind("TMPDIR=", 0) != 0 && variable.rfind("XDG_DATA_HOME=", 0) != 0 &&
          variable.rfind("XDG_CONFIG_HOME=", 0) != 0 && variable.rfind("PATH=", 0) != 0)
        environment.push_back(variable);
    }
    std::vector<char*> envp;
    for (std::string& entry : environment)
      envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(ZQ_STUB_PROGRAM), nullptr};

    int inputPipe[2];
    if (pipe2(inputPipe, O_CLOEXEC) != 0 ||
        write(inputPipe[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
      ADD_FAILURE() << "input pipe";
      return ended;
    }
    const int outputFd = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(inputPipe[0], STDIN_FILENO);
      dup2(outputFd, STDOUT_FILENO);
      execve(ZQ_STUB_PROGRAM, argv, envp.data());
      _exit(127);
    }
    close(inputPipe[0]);
    close(outputFd);

    // Normal runs end long before these bounds.
    const auto giveUp = Clock::now() + std::chrono::seconds(60);
    Clock::time_point signalled{};
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (signalled == Clock::time_point{} && signalWhen()) {
        kill(pid, signal);
        signalled = Clock::now();
      }
      if (Clock::now() > giveUp) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the worker did not end";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    close(inputPipe[1]);
    EXPECT_NE(signalled, Clock::time_point{}) << "the worker ended before the signal";
    ended.afterSignal = Clock::now() - signalled;
    ended.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    ended.output = ScratchFolder::Read(outputPath);
    const std::string working = tmpdir + "/zq-" + std::to_string(geteuid()) + "/ZqTSAddin";
    for (const auto& entry : std::filesystem::directory_iterator(working))
      if (entry.path().filename().string().rfind("ZqLog_", 0) == 0)
        ended.log += ScratchFolder::Read(entry.path().string());
    return ended;
  }

  ScratchFolder scratch;
  const std::string tmpdir = scratch.Path();
  const std::string bin = tmpdir + "/bin";
};

// A request that follows the signalled one is never read.
const std::string kPacketId = "0123456789abcdef0123456789abcdef";
const std::string kNextId = "fedcba9876543210fedcba9876543210";

TEST_F(SessionEndTest, PrintFileStopsWaitingForABusyPrinterAndQuitsWord) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    std::filesystem::remove(Journal());
    Word::DocumentFile document;
    document.text = "print me";
    const std::string print =
        WordRequest(kPacketId, "PrintFile", "fileBytes", Base64Of(Word::SerializeDocumentFile(document)));
    const Ended ended = Run(print + WordRequest(kNextId, "LaunchUrl", "url", "https://example.com/"), signal, [&] {
      return ScratchFolder::Read(Journal()).find("Application.BackgroundPrintingStatus get") != std::string::npos;
    });
    EXPECT_EQ(ended.exitCode, 0);
    // Long before the 100 s the printer stays busy.
    EXPECT_LT(ended.afterSignal, std::chrono::seconds(30));
    const std::vector<std::string> outputs = Outputs(ended.output);
    ASSERT_EQ(outputs.size(), 2u) << ended.output;
    EXPECT_EQ(outputs[0].substr(0, 33), kPacketId + "|");
    EXPECT_NE(outputs[0].find("<printFileResult>true</printFileResult>"), std::string::npos) << outputs[0];
    EXPECT_EQ(outputs[1], "idle");
    // Word quits as after printing.
    const std::string journal = ScratchFolder::Read(Journal());
    const size_t lastPoll = journal.rfind("Application.BackgroundPrintingStatus get");
    EXPECT_NE(journal.find("Application.Quit call VT_I2:0, VT_I2:1, VT_I2:0", lastPoll), std::string::npos) << journal;
    EXPECT_NE(ended.log.find("PrintFile: the session ends; Word quits without waiting for its printing"),
              std::string::npos)
        << ended.log;
    EXPECT_EQ(ended.log.find("Exception"), std::string::npos) << ended.log;
  }
}

TEST_F(SessionEndTest, LaunchUrlStopsWaitingForItsHandlerAndAnswers) {
  // The handler tells it started, then stays well past the worker's wait.
  const std::string started = tmpdir + "/handler-pid";
  WriteFile(bin + "/xdg-open",
            "#!/bin/sh\necho $$ > '" + started + ".tmp'\nmv '" + started + ".tmp' '" + started + "'\nexec sleep 60\n");
  chmod((bin + "/xdg-open").c_str(), 0700);
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    std::filesystem::remove(started);
    const Ended ended = Run(WordRequest(kPacketId, "LaunchUrl", "url", "https://example.com/") +
                                WordRequest(kNextId, "LaunchUrl", "url", "https://example.com/next"),
                            signal, [&] { return std::filesystem::exists(started); });
    // The handler is ours to end.
    const pid_t handler = static_cast<pid_t>(atoi(ScratchFolder::Read(started).c_str()));
    if (handler > 0)
      kill(handler, SIGKILL);
    EXPECT_EQ(ended.exitCode, 0);
    EXPECT_LT(ended.afterSignal, std::chrono::milliseconds(ZqVirtualChannel::kLaunchUrlWaitMilliseconds));
    const std::vector<std::string> outputs = Outputs(ended.output);
    ASSERT_EQ(outputs.size(), 2u) << ended.output;
    EXPECT_EQ(outputs[0].substr(0, 33), kPacketId + "|");
    // As at the end of its wait: the handler still runs, so the URL went to it.
    EXPECT_NE(outputs[0].find("<LaunchUrlResult>true</LaunchUrlResult>"), std::string::npos) << outputs[0];
    EXPECT_EQ(outputs[1], "idle");
    EXPECT_EQ(ended.log.find("Exception"), std::string::npos) << ended.log;
  }
}

}  // namespace
