// Fuzz target: whole request streams (heads, bodies, several requests) through the worker's request loop in-process.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "nonreleased/zqtsaddin/zqtsaddinstub/requestdispatcher.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstub.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstubutils.h"
#include "platform/clock/clock.h"
#include "platform/console/console_testing.h"
#include "platform/console/consolestreams.h"
#include "platform/launcher/launcher_testing.h"

// The input is what the add-in writes to the worker's standard input; the
// answers are discarded. The stream ends where the input ends, so the reader
// never waits and the loop ends at the first unusable or failing request.
// LaunchUrl hands its URL to a recording launcher, which starts nothing (a
// real handler per input would cost a process start and open URLs on the
// desktop); one per input, so its records do not pile up.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZqLauncher::ScopedUrlLauncherRecording launcher;
  auto input = std::make_shared<CMemoryInputStream>(std::string(reinterpret_cast<const char*>(data), size));
  CMemoryOutputStream output;
  int exitCode = 0;
  {
    WorkerLoop loop(input, output, ZqClock::Current(), kReadTimeoutMilliseconds, ZqVirtualChannel::ProcessSoapRequest);
    exitCode = loop.Run();
  }
  // The loop's reader thread is detached and lets go of the input (and of
  // what it read) only once the loop is gone and the thread has seen it stop;
  // waiting for that here keeps those frees inside this input's run, so
  // libFuzzer does not take them for a leak and re-run the input under the
  // leak checker. The loop had every packet it asked for, so the reader is
  // waiting for the next ask and the wait is short. The loop is gone by now,
  // so this function holds the only other reference.
  while (input.use_count() > 1)
    std::this_thread::yield();
  if (exitCode != 0)
    __builtin_trap();  // only a time-out ends with another code, and memory input never makes one wait
  return 0;
}
