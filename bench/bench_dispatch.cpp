// Benchmarks: small requests through one worker process, answered by the dispatcher or matching no method.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/benchsupport.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "libraries/zqwtsvirtualchannelutilslib/virtualchannelpacket.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstubutils.h"
#include "platform/console/console_testing.h"
#include "platform/file/scratchfolder_testing.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Request(const char* method) {
  const std::string soap = BuildSoapEnvelope(WordProcessorStubNamespace, method, nullptr);
  const CVirtualChannelPacket packet("0123456789abcdef0123456789abcdef", soap, TRUE);
  return packet.head + packet.body;
}

// One worker (the shipped program) on a pair of pipes, with the Word stand-in
// registered for the user and every folder in a scratch folder.
class Worker {
 public:
  Worker() {
    RegisterWordStandIn(scratch / "config");
    process = std::make_unique<WorkerProcess>(ZQ_STUB_PROGRAM, scratch);
  }

  void Send(const std::string& bytes) { process->Send(bytes); }

  // Reads one request's output: an answer packet when answered, then "idle".
  void Receive(bool answered) {
    if (answered) {
      Fill("\r\n\r\n");
      const size_t headEnd = buffer.find("\r\n\r\n");
      const size_t length = std::stoul(buffer.substr(buffer.find("Content-Length: ") + 16));
      Need(headEnd + 4 + length + 2);
      buffer.erase(0, headEnd + 4 + length + 2);
    }
    Need(6);
    if (buffer.compare(0, 6, "idle\r\n") != 0)
      std::abort();
    buffer.erase(0, 6);
  }

 private:
  void Read() {
    if (!process->ReadSome(buffer))
      std::abort();
  }
  void Fill(const char* marker) {
    while (buffer.find(marker) == std::string::npos)
      Read();
  }
  void Need(size_t size) {
    while (buffer.size() < size)
      Read();
  }

  ScratchFolder scratch;
  std::unique_ptr<WorkerProcess> process;
  std::string buffer;
};

Worker& TheWorker() {
  static Worker* worker = [] {
    auto* made = new Worker;
    // The first answer probes Word; later ones come from the cache.
    made->Send(Request("CheckMSWordInstalled"));
    made->Receive(true);
    return made;
  }();
  return *worker;
}

// Seconds per request of every sample of each measurement, across
// repetitions, for the closing comparison. It compares medians, so that
// another process's burst on a shared machine does not decide the figures.
std::vector<double> answeredAll, unmatchedAll, encodingAll;

double Median(std::vector<double> samples) { return Percentile(std::move(samples), 50); }

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Sends count copies of request back to back while reading their outputs, as
// the add-in does when requests queue up: the stream stays busy, so the time
// per request is the worker's own rather than the wake-ups of an idle pipe.
// Returns the seconds per request.
double Batch(Worker& worker, const std::string& request, bool answered, int count) {
  std::string requests;
  for (int i = 0; i < count; ++i)
    requests += request;
  const Clock::time_point start = Clock::now();
  std::thread writer([&] { worker.Send(requests); });
  for (int i = 0; i < count; ++i)
    worker.Receive(answered);
  writer.join();
  return Seconds(start, Clock::now()) / count;
}

constexpr int kBatch = 32;

// Answered ("CheckMSWordInstalled", its installed check cached) and unmatched
// requests in alternating batches over the same stream, so both meet the same
// load.
void BM_AnsweredAgainstUnmatched(benchmark::State& state) {
  Worker& worker = TheWorker();
  const std::string answered = Request("CheckMSWordInstalled");
  const std::string unmatched = Request("NoSuchMethod");
  std::vector<double> answeredSamples, unmatchedSamples;
  for (auto _ : state) {
    unmatchedSamples.push_back(Batch(worker, unmatched, false, kBatch));
    answeredSamples.push_back(Batch(worker, answered, true, kBatch));
  }
  state.counters["answered_us"] = Median(answeredSamples) * 1e6;
  state.counters["unmatched_us"] = Median(unmatchedSamples) * 1e6;
  state.counters["requests_per_second"] = 1 / Median(answeredSamples);
  answeredAll.insert(answeredAll.end(), answeredSamples.begin(), answeredSamples.end());
  unmatchedAll.insert(unmatchedAll.end(), unmatchedSamples.begin(), unmatchedSamples.end());
  state.SetItemsProcessed(state.iterations() * 2 * kBatch);
}
BENCHMARK(BM_AnsweredAgainstUnmatched)->UseRealTime()->MinTime(3.0);

// The answer packet of "CheckMSWordInstalled" encoded alone: deflated,
// base64-coded and framed as the worker writes it.
void BM_EncodeAnswerPacket(benchmark::State& state) {
  const std::string answer =
      BuildSoapEnvelope(WordProcessorListenerNamespace, "MSWordInstalledResponse", "isInstalled", "true", nullptr);
  std::vector<double> samples;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    CMemoryOutputStream output;
    WritePacket(output, "0123456789abcdef0123456789abcdef", answer);
    benchmark::DoNotOptimize(output.flushed.data());
    samples.push_back(Seconds(t0, Clock::now()));
  }
  state.counters["encoding_us"] = Median(samples) * 1e6;
  encodingAll.insert(encodingAll.end(), samples.begin(), samples.end());
}
BENCHMARK(BM_EncodeAnswerPacket)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double answeredSeconds = Median(answeredAll), unmatchedSeconds = Median(unmatchedAll),
               encodingSeconds = Median(encodingAll);
  if (answeredSeconds > 0 && unmatchedSeconds > 0 && encodingSeconds > 0) {
    const double allowed = unmatchedSeconds + 1.5 * encodingSeconds;
    std::printf(
        "medians: answered %.1f us, unmatched %.1f us, encoding the answer %.1f us: answered %s unmatched + "
        "1.5 x encoding (%.1f us)\n",
        answeredSeconds * 1e6, unmatchedSeconds * 1e6, encodingSeconds * 1e6, answeredSeconds <= allowed ? "<=" : ">",
        allowed * 1e6);
  }
  return 0;
}
