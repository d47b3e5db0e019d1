// Tests of the worker run as a process: a session-end signal during a long request cuts its wait short.
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nonreleased/zqtsaddin/zqtsaddinstub/densetemplate_testing.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/launchurlhandler.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/workerprocess_testing.h"
#include "platform/sessionend/sessionend.h"

namespace {

using namespace WorkerProcessTesting;

// A request that follows the signalled one is never read.
const std::string kPacketId = "0123456789abcdef0123456789abcdef";
const std::string kNextId = "fedcba9876543210fedcba9876543210";

// The worker with the Word stand-in registered for the user and its printer
// busy for 100 s, and a folder of stub programs first on PATH. Its input stays
// open, so only the signal ends it.
class SessionEndTest : public WordProcessTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(bin);
    RegisterWord("printingStatus=1000\n");  // 100 s of printing
  }

  // Runs the worker on input and sends it signal once signalWhen holds.
  RunResult RunUntilSignalled(const std::string& input, int signal,
                              const std::function<bool(ZqTesting::ChildProcess& worker)>& signalWhen) {
    RunOptions options;
    options.pathPrefix = bin;
    options.signal = signal;
    options.signalWhen = signalWhen;
    options.boundMilliseconds = 60000;  // normal runs end long before it
    return Run(input, options);
  }

  std::string PerformanceLogPath() const { return AppDataFolder() + "/Pelmora/ZqTSAddin/MirrorPerformanceTimes.log"; }

  const std::string bin = tmpdir + "/bin";
};

// Long work that no wait stops (here a template scan) looks at the session end
// as it goes: the request is answered with the session-end fault, then "idle",
// and the worker ends with 0, its copy of the template deleted. (The time
// from the signal to its end is measured in bench_sessionend.)
TEST_F(SessionEndTest, ATemplateScanStopsAndIsAnsweredWithTheSessionEndFault) {
  const std::string scan = WordRequest(kPacketId, "LoadTemplateMergeFields", "templateBytes",
                                       Base64Of(DenseFieldsPackage()).c_str(), "templateExtension", "dotx");
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    ASSERT_TRUE(scratch.Remove(PerformanceLogPath()));
    // The folder the mark will be watched in.
    std::filesystem::create_directories(AppDataFolder() + "/Pelmora/ZqTSAddin");
    const RunResult ended = RunUntilSignalled(
        scan + WordRequest(kNextId, "CheckMSWordInstalled"), signal, [&](ZqTesting::ChildProcess& worker) {
          return worker.WaitForFileText(PerformanceLogPath(), "Received SOAP request for LoadTemplateMergeFields");
        });
    EXPECT_EQ(ended.exitCode, 0);
    const std::vector<std::string> outputs = Outputs(ended.output);
    ASSERT_EQ(outputs.size(), 2u) << (outputs.empty() ? ended.output : outputs[0]);
    EXPECT_EQ(outputs[0].substr(0, 33), kPacketId + "|");
    EXPECT_NE(outputs[0].find(std::string("<faultstring>std::exception: ") + ZqSessionEnd::kSessionEndedText),
              std::string::npos)
        << outputs[0];
    EXPECT_EQ(outputs[1], "idle");
    EXPECT_TRUE(LeftFiles().empty()) << LeftFiles().front();
  }
}

TEST_F(SessionEndTest, PrintFileStopsWaitingForABusyPrinterAndQuitsWord) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    ASSERT_TRUE(scratch.Remove(JournalPath()));
    const std::string print =
        WordRequest(kPacketId, "PrintFile", "fileBytes", Base64Of(StandInDocumentOf("print me")).c_str());
    const RunResult ended =
        RunUntilSignalled(print + WordRequest(kNextId, "LaunchUrl", "url", "https://example.com/"), signal,
                          [&](ZqTesting::ChildProcess& worker) {
                            return worker.WaitForFileText(JournalPath(), "Application.BackgroundPrintingStatus get");
                          });
    EXPECT_EQ(ended.exitCode, 0);
    // Long before the 100 s the printer stays busy.
    EXPECT_LT(ended.afterSignalMilliseconds, 30000);
    const std::vector<std::string> outputs = Outputs(ended.output);
    ASSERT_EQ(outputs.size(), 2u) << ended.output;
    EXPECT_EQ(outputs[0].substr(0, 33), kPacketId + "|");
    EXPECT_NE(outputs[0].find("<printFileResult>true</printFileResult>"), std::string::npos) << outputs[0];
    EXPECT_EQ(outputs[1], "idle");
    // Word quits as after printing.
    const std::string journal = Journal();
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
    ASSERT_TRUE(scratch.Remove(started));
    const RunResult ended = RunUntilSignalled(
        WordRequest(kPacketId, "LaunchUrl", "url", "https://example.com/") +
            WordRequest(kNextId, "LaunchUrl", "url", "https://example.com/next"),
        signal, [&](ZqTesting::ChildProcess& worker) { return worker.WaitForFileText(started, "\n"); });
    // The handler is ours to end.
    const pid_t handler = static_cast<pid_t>(atoi(ZqTesting::ReadFileText(started).c_str()));
    if (handler > 0)
      kill(handler, SIGKILL);
    EXPECT_EQ(ended.exitCode, 0);
    EXPECT_LT(ended.afterSignalMilliseconds, ZqVirtualChannel::kLaunchUrlWaitMilliseconds);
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
