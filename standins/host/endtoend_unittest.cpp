// Tests of the whole road as processes: zq-host and the call client library, the relay, and the worker behind it.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/file/scratchfolder_testing.h"
#include "platform/process/processrunner_testing.h"
#include "standins/relay/relay_testing.h"

namespace {

using ZqTesting::ProcessEnd;

// A relay in a scratch folder of its own, and hosts run against it with the
// same runtime folder, temporary folder and home.
class Road {
 public:
  explicit Road(mode_t runtimeMode = 0700) : relay(scratch.Path()) {
    chmod(relay.runtimeFolder.c_str(), runtimeMode);
    environment.Set("XDG_RUNTIME_DIR", relay.runtimeFolder)
        .Set("TMPDIR", relay.tmpFolder)
        .Set("HOME", relay.homeFolder)
        .Unset("XDG_CONFIG_HOME")
        .Unset("XDG_DATA_HOME");
  }

  // Starts the relay with worker and options; true once it listens.
  bool Start(const std::string& worker, std::vector<std::string> options = {},
             std::vector<std::string> workerEnvironment = {}) {
    options.insert(options.begin(), {"--worker", worker});
    workerEnvironment.insert(workerEnvironment.end(), {"XDG_CONFIG_HOME", "XDG_DATA_HOME"});
    return relay.Start(ZQ_RELAY_PROGRAM, options, workerEnvironment);
  }

  std::unique_ptr<ZqTesting::ChildProcess> StartHost(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), ZQ_HOST_PROGRAM);
    ZqTesting::ProcessOptions options;
    options.arguments = std::move(arguments);
    options.environment = environment;
    options.folder = scratch.Path();
    return std::make_unique<ZqTesting::ChildProcess>(std::move(options));
  }
  ProcessEnd Host(std::vector<std::string> arguments) { return StartHost(std::move(arguments))->Wait(); }

  // The pids of the workers the relay started, in order.
  std::vector<std::string> WorkerStarts() const {
    std::vector<std::string> pids;
    const std::string log = relay.Log();
    const std::regex started("worker ([0-9]+) started");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), started); it != std::sregex_iterator(); ++it)
      pids.push_back((*it)[1]);
    return pids;
  }
  std::string WorkerErrors() const {
    return RelayProcess::Read(relay.tmpFolder + "/zq-" + std::to_string(geteuid()) +
                              "/zqtsaddin-relay-worker-stderr.log");
  }

  ScratchFolder scratch;
  RelayProcess relay;
  ZqTesting::ChildEnvironment environment;
};

TEST(EndToEnd, ConnectionTestReachesTheRelayAndAnUnsafeFolderStopsBoth) {
  Road road;
  ASSERT_TRUE(road.Start(ZQ_WORKER_PROGRAM)) << road.relay.Output();
  const ProcessEnd test = road.Host({"test"});
  EXPECT_EQ(test.exitCode, 0) << test.errors;
  EXPECT_EQ(test.output, "1\n");
  EXPECT_NE(road.relay.WaitForLog(": connection test").find("connection 1: connection test"), std::string::npos);
  EXPECT_TRUE(road.WorkerStarts().empty());

  Road unsafe(0750);
  EXPECT_FALSE(unsafe.Start(ZQ_WORKER_PROGRAM));
  EXPECT_NE(unsafe.relay.exitCode, 0);
  EXPECT_NE(unsafe.relay.Output(), "");
  const ProcessEnd refused = unsafe.Host({"test"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.output, "");
  EXPECT_EQ(refused.errors.rfind("Error 5: ", 0), 0u) << refused.errors;
}

TEST(EndToEnd, CallsThroughTheWorkerGiveItsFaultOrItsTypedAnswer) {
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"--chunk", "1"}}) {
    SCOPED_TRACE(options.empty() ? "whole writes" : "one-byte writes");
    Road road;
    ASSERT_TRUE(road.Start(ZQ_WORKER_PROGRAM, options)) << road.relay.Output();

    // A method that is no XML name: the worker answers with a fault and ends.
    const ProcessEnd fault = road.Host({"call", "1bad"});
    EXPECT_EQ(fault.exitCode, 1);
    EXPECT_EQ(fault.output, "");
    // The worker's faultstring (its report of the failed load), " at ", its faultactor (the catch site).
    const size_t faultString =
        fault.errors.find("The document could not be loaded; please verify this is valid XML. Reason: ");
    EXPECT_NE(faultString, std::string::npos) << fault.errors;
    EXPECT_NE(fault.errors.find(" at zqtsaddinstub.cpp line ", faultString), std::string::npos) << fault.errors;
    ASSERT_EQ(road.WorkerStarts().size(), 1u);
    road.relay.WaitForLog("worker " + road.WorkerStarts()[0] + " ended: exit code 0");

    // The next call starts a new worker, which stays for later connections.
    for (int call = 0; call < 2; ++call) {
      const ProcessEnd installed = road.Host({"call", "CheckMSWordInstalled"});
      EXPECT_EQ(installed.exitCode, 0) << installed.errors;
      EXPECT_EQ(installed.output, "false\n");
    }
    const std::vector<std::string> starts = road.WorkerStarts();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_NE(starts[0], starts[1]);
    // The user's machine shows why: no word processor is registered.
    EXPECT_NE(road.WorkerErrors().find("[message box] ZqTSAddinStub: Pelmora could not initialize Microsoft Word."),
              std::string::npos)
        << road.WorkerErrors();
  }
}

TEST(EndToEnd, AWorkerKilledDuringACallFailsItWithTheStreamError) {
  Road road;
  const std::string record = road.scratch / "record";
  ASSERT_TRUE(road.Start(ZQ_TEST_WORKER_PROGRAM, {}, {"ZQ_TESTWORKER_MODE=silent", "ZQ_TESTWORKER_RECORD=" + record}))
      << road.relay.Output();
  for (size_t call = 1; call <= 2; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    std::unique_ptr<ZqTesting::ChildProcess> host = road.StartHost({"call", "CheckMSWordInstalled"});
    // Killed once the worker holds the request it will never answer.
    ASSERT_TRUE(host->WaitForFileText(record, "X-ZqPacketID", call)) << host->Errors();
    road.relay.WaitForLog(" started", call);
    const std::vector<std::string> starts = road.WorkerStarts();
    ASSERT_EQ(starts.size(), call);
    kill(std::stoi(starts.back()), SIGKILL);

    const ProcessEnd run = host->Wait();
    EXPECT_EQ(run.exitCode, 1) << run.errors;
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors.rfind("CZqWTSVirtualChannel: stream error 0x", 0), 0u) << run.errors;
    road.relay.WaitForLog("worker " + starts.back() + " ended: signal 9");
  }
  const std::vector<std::string> starts = road.WorkerStarts();
  EXPECT_NE(starts[0], starts[1]);
}

}  // namespace
