// Benchmarks: a patient's images through the in-process worker loop (8 and 80 thumbnails, with the peak of the heap
// beside the answer's size), and the lookup of a program among the running processes beside a bare readlink loop.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "libraries/zqwtsvirtualchannelutilslib/virtualchannelpacket.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/imagingrequesthandlers.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/requestdispatcher.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstub.h"
#include "platform/clock/clock.h"
#include "platform/console/console_testing.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/imagingsdk/imagingsdk_testing.h"
#include "platform/process/process.h"
#include "platform/registry/registry_testing.h"
#include "platform/zqutils/zqutils.h"

// The heap in use and its peak, counted by every operator new of the process.
namespace {
std::atomic<size_t> g_heapInUse{0};
std::atomic<size_t> g_heapPeak{0};

void* CountedAllocation(size_t size) {
  void* block = std::malloc(size ? size : 1);
  if (!block)
    throw std::bad_alloc();
  const size_t now = g_heapInUse += malloc_usable_size(block);
  size_t peak = g_heapPeak.load();
  while (now > peak && !g_heapPeak.compare_exchange_weak(peak, now)) {
  }
  return block;
}

void CountedRelease(void* block) {
  if (!block)
    return;
  g_heapInUse -= malloc_usable_size(block);
  std::free(block);
}
}  // namespace

void* operator new(size_t size) { return CountedAllocation(size); }
void* operator new[](size_t size) { return CountedAllocation(size); }
void operator delete(void* block) noexcept { CountedRelease(block); }
void operator delete[](void* block) noexcept { CountedRelease(block); }
void operator delete(void* block, size_t) noexcept { CountedRelease(block); }
void operator delete[](void* block, size_t) noexcept { CountedRelease(block); }

namespace {

// Counts what the worker writes and keeps none of it.
class CountingOutputStream : public COutputStream {
 public:
  void WriteText(std::string_view text) override { written += text.size(); }
  void WriteBytes(std::string_view bytes) override { written += bytes.size(); }
  void Flush() override {}
  size_t written = 0;
};

std::string LoadAllImagesRequest() {
  const std::string soap = BuildSoapEnvelope(CanfieldLinkStubNamespace, "ZqCanfieldPatient_LoadAllImages",
                                             "wendmarkVersion", "7.2", "patientID", "7", nullptr);
  const CVirtualChannelPacket packet("0123456789abcdef0123456789abcdef", soap, TRUE);
  return packet.head + packet.body;
}

void BM_LoadAllImagesThroughTheWorkerLoop(benchmark::State& state) {
  ScratchFolder scratch;
  setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
  SetLogFilePathName(scratch / "general.log");
  ScopedRegistryFolder registry(scratch.Path());
  ImagingSdk::Scenario scenario;
  ImagingSdk::PatientData patient;
  patient.id = "7";
  patient.lastName = "Many";
  for (int64_t i = 0; i < state.range(0); ++i)
    patient.thumbnails.push_back(ImagingSdk::ThumbnailData{"img" + std::to_string(i), 640, 480, 32});
  scenario.patients.push_back(patient);
  ScopedImagingServer sdk(scenario);
  const std::string request = LoadAllImagesRequest();

  // The handler alone first: its own peak beside its answer.
  size_t answerLength = 0;
  size_t handlerPeak = 0;
  {
    const std::string soap = BuildSoapEnvelope(CanfieldLinkStubNamespace, "ZqCanfieldPatient_LoadAllImages",
                                               "wendmarkVersion", "7.2", "patientID", "7", nullptr);
    const size_t before = g_heapInUse.load();
    g_heapPeak = before;
    answerLength = ZqVirtualChannel::ProcessSoapRequest(
                       "bench0", ZqVirtualChannel::LoadSoapXml(soap, kMaxRequestSoapLength), "1.0.0.1")
                       .response.size();
    handlerPeak = g_heapPeak.load() - before;
    ZqVirtualChannel::ReleaseCanfieldLocalApp();
  }

  size_t peak = 0;
  size_t written = 0;
  for (auto _ : state) {
    CountingOutputStream output;
    const size_t before = g_heapInUse.load();
    g_heapPeak = before;
    {
      WorkerLoop loop(std::make_shared<CMemoryInputStream>(request), output, ZqClock::Current(),
                      kReadTimeoutMilliseconds, ZqVirtualChannel::ProcessSoapRequest);
      benchmark::DoNotOptimize(loop.Run());
    }
    ZqVirtualChannel::ReleaseCanfieldLocalApp();
    peak = std::max(peak, g_heapPeak.load() - before);
    written = output.written;
  }
  state.counters["images"] = static_cast<double>(state.range(0));
  state.counters["answer_soap_MB"] = static_cast<double>(answerLength) / 1e6;
  state.counters["written_MB"] = static_cast<double>(written) / 1e6;
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["peak_per_answer"] = static_cast<double>(peak) / static_cast<double>(answerLength);
  state.counters["handler_peak_per_answer"] = static_cast<double>(handlerPeak) / static_cast<double>(answerLength);
  SetLogFilePathName(std::string());
  unsetenv("XDG_DATA_HOME");
}
BENCHMARK(BM_LoadAllImagesThroughTheWorkerLoop)->Arg(8)->Arg(80)->Unit(benchmark::kMillisecond)->UseRealTime();

// A program no process runs, so every lookup walks all of /proc.
const std::string kMissingProgram = "/opt/Mirror Image/mpro/mpro.exe";

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return text;
}

void BM_ProcessLookup(benchmark::State& state) {
  const std::string wanted = Lower(kMissingProgram);
  size_t processes = 0;
  for (auto _ : state) {
    bool found = false;
    const std::vector<ZqProcess::RunningProcess> running = ZqProcess::ListRunningProcesses();
    for (const ZqProcess::RunningProcess& process : running)
      found = found || Lower(process.imagePath) == wanted;
    processes = running.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["processes"] = static_cast<double>(processes);
}
BENCHMARK(BM_ProcessLookup)->Unit(benchmark::kMicrosecond);

// The same walk by hand: each numeric entry of /proc, readlink of its "exe",
// the same comparison.
void BM_BareReadlinkLoop(benchmark::State& state) {
  const std::string wanted = Lower(kMissingProgram);
  size_t processes = 0;
  for (auto _ : state) {
    bool found = false;
    processes = 0;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
      if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
        continue;
      char target[4096];
      const std::string link = std::string("/proc/") + entry->d_name + "/exe";
      const ssize_t length = readlink(link.c_str(), target, sizeof target);
      if (length <= 0)
        continue;
      ++processes;
      found = found || Lower(std::string(target, static_cast<size_t>(length))) == wanted;
    }
    if (proc)
      closedir(proc);
    benchmark::DoNotOptimize(found);
  }
  state.counters["processes"] = static_cast<double>(processes);
}
BENCHMARK(BM_BareReadlinkLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
