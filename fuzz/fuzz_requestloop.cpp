// Fuzz target: whole request streams (heads, bodies, several requests) through the worker's request loop in-process.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "nonreleased/zqtsaddin/zqtsaddinstub/requestdispatcher.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstub.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstubutils.h"
#include "platform/clock/clock.h"
#include "platform/console/console_testing.h"
#include "platform/console/consolestreams.h"
#include "platform/launcher/launcher_testing.h"

namespace {

// The worker's standard input, one fuzz input at a time: each input is a
// stream of its own that ends where the input ends.
class FuzzInputStream : public CInputStream {
 public:
  void Replace(std::string data) { current = std::make_unique<CMemoryInputStream>(std::move(data)); }
  bool ReadLine(std::string& line, size_t maxLength) override { return current->ReadLine(line, maxLength); }
  size_t Read(char* buffer, size_t size) override { return current->Read(buffer, size); }

 private:
  std::unique_ptr<CMemoryInputStream> current = std::make_unique<CMemoryInputStream>(std::string());
};

}  // namespace

// The input is what the add-in writes to the worker's standard input; the
// answers are discarded. The loop ends at the end of the input or at the first
// unusable or failing request, as a worker whose input closed there would.
//
// One loop serves every input, as one serves the worker's whole life: its
// reader thread is started once and idles between inputs (each Run returns
// only after the reader handed over what it read, so replacing the stream
// then races with nothing). A thread per input would cost more than the input
// itself under the sanitizers. The loop keeps only the latest request's text
// from one Run to the next, for its failure line.
//
// LaunchUrl hands its URL to a recording launcher, which starts nothing (a
// real handler per input would cost a process start and open URLs on the
// desktop); one per input, so its records do not pile up.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto input = std::make_shared<FuzzInputStream>();
  static CMemoryOutputStream output;
  static WorkerLoop loop(input, output, ZqClock::Current(), kReadTimeoutMilliseconds,
                         ZqVirtualChannel::ProcessSoapRequest);
  ZqLauncher::ScopedUrlLauncherRecording launcher;
  input->Replace(std::string(reinterpret_cast<const char*>(data), size));
  const int exitCode = loop.Run();
  output.flushed.clear();
  output.pending.clear();
  if (exitCode != 0)
    __builtin_trap();  // only a time-out ends with another code, and memory input never makes one wait
  return 0;
}
