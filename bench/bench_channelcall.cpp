// Benchmarks: a call client round trip over a real Unix socket against an in-process peer, beside a bare socket echo.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchsupport.h"
#include "libraries/zqdatautilitieslib/base64.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "libraries/zqwtsvirtualchannelutilslib/virtualchannelpacket.h"
#include "tools/zqwtsvirtualchannel/channelobject.h"

namespace {

using Clock = std::chrono::steady_clock;

// The peer answers OpenDocument unless a benchmark sets another answer.
struct Setup : PeerChannel {
  Setup() {
    peer->SetAnswer(BuildSoapEnvelope(WordProcessorListenerNamespace, "OpenDocumentResponse", "openDocumentResult",
                                      "true", nullptr));
  }
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

std::string SmallRequestPacket() {
  const std::string soap = BuildSoapEnvelope(WordProcessorStubNamespace, "OpenDocument", "documentFilePath",
                                             "/home/user/Letters/letter.doc", nullptr);
  const CVirtualChannelPacket packet(CreateGuidString(true), soap, TRUE);
  return packet.head + packet.body;
}

// Latencies of every thread of one run, for the percentiles.
std::mutex g_samplesMutex;
std::vector<double> g_samples;

void ReportPercentiles(const std::vector<double>& own) {
  std::lock_guard<std::mutex> guard(g_samplesMutex);
  g_samples.insert(g_samples.end(), own.begin(), own.end());
}

void FinishPercentiles(benchmark::State& state) {
  std::lock_guard<std::mutex> guard(g_samplesMutex);
  if (g_samples.empty())
    return;
  std::sort(g_samples.begin(), g_samples.end());
  state.counters["p50_us"] = g_samples[g_samples.size() / 2];
  state.counters["p99_us"] = g_samples[std::min(g_samples.size() - 1, g_samples.size() * 99 / 100)];
  g_samples.clear();
}

void BM_ChannelCallRoundTrip(benchmark::State& state) {
  Setup& setup = Shared();
  std::vector<double> own;
  const std::string path = "/home/user/Letters/letter.doc";
  for (auto _ : state) {
    const auto start = Clock::now();
    SoapCallResult result;
    setup.channel->InvokeBlockingSoapCall(&result, WordProcessorStubNamespace, "OpenDocument", "documentFilePath",
                                          path.c_str(), nullptr);
    own.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    benchmark::DoNotOptimize(result.value);
  }
  ReportPercentiles(own);
  // The last thread out reads every thread's samples.
  static std::atomic<int> done{0};
  if (++done == state.threads()) {
    done = 0;
    FinishPercentiles(state);
  }
}
BENCHMARK(BM_ChannelCallRoundTrip)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

// A bare Unix-socket echo of a small call packet's size: the floor a round trip stands on.
void BM_UnixSocketEcho(benchmark::State& state) {
  const std::string message = SmallRequestPacket();
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  std::thread echo([&] {
    std::vector<char> buffer(message.size());
    for (;;) {
      size_t got = 0;
      while (got < buffer.size()) {
        const ssize_t n = recv(fds[1], buffer.data() + got, buffer.size() - got, 0);
        if (n <= 0)
          return;
        got += static_cast<size_t>(n);
      }
      if (!SendAll(fds[1], buffer.data(), buffer.size()))
        return;
    }
  });
  std::vector<char> back(message.size());
  std::vector<double> own;
  for (auto _ : state) {
    const auto start = Clock::now();
    SendAll(fds[0], message.data(), message.size());
    size_t got = 0;
    while (got < back.size())
      got += static_cast<size_t>(recv(fds[0], back.data() + got, back.size() - got, 0));
    own.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  shutdown(fds[0], SHUT_RDWR);
  echo.join();
  close(fds[0]);
  close(fds[1]);
  state.counters["bytes"] = static_cast<double>(message.size());
  ReportPercentiles(own);
  FinishPercentiles(state);
}
BENCHMARK(BM_UnixSocketEcho)->UseRealTime();

// This process's peak resident size since the last reset, in bytes.
size_t PeakResident() { return ProcessStatusBytes(getpid(), "VmHWM"); }

// An answer of about wireBytes on the wire carrying a file of random bytes,
// written to a path the call sent.
void BM_ChannelLargeAnswer(benchmark::State& state) {
  Setup& setup = Shared();
  const size_t wireBytes = static_cast<size_t>(state.range(0)) << 20;
  // Random bytes barely compress: base64 (4/3) of zlib of base64 (4/3) puts
  // about 1.37 wire bytes on each file byte.
  const size_t fileBytes = wireBytes * 100 / 137;
  std::vector<BYTE> file(fileBytes);
  std::mt19937 random(7);
  for (BYTE& b : file)
    b = static_cast<BYTE>(random());
  const std::string target = setup.folder + "/answer.bin";
  const std::string soap =
      BuildSoapEnvelope(WordProcessorListenerNamespace, "MergeResponse", "filePath", target.c_str(), "fileData",
                        CBase64::Encode(file.data(), file.size(), false).c_str(), "mergeResult", "true", nullptr);
  setup.peer->SetAnswer(soap);
  const size_t wire = CVirtualChannelPacket("", soap, TRUE).body.size();
  std::vector<BYTE>().swap(file);
  size_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ResetPeakResident(getpid());
    const size_t base = PeakResident();
    state.ResumeTiming();
    SoapCallResult result;
    setup.channel->InvokeBlockingSoapCall(&result, WordProcessorStubNamespace, "Merge", "saveFilePath", target.c_str(),
                                          nullptr);
    state.PauseTiming();
    peak = std::max(peak, PeakResident() - std::min(base, PeakResident()));
    state.ResumeTiming();
  }
  setup.peer->SetAnswer(
      BuildSoapEnvelope(WordProcessorListenerNamespace, "OpenDocumentResponse", "openDocumentResult", "true", nullptr));
  state.counters["wire_MB"] = static_cast<double>(wire) / (1 << 20);
  state.counters["peak_over_answer"] = static_cast<double>(peak) / static_cast<double>(wire);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire));
}
BENCHMARK(BM_ChannelLargeAnswer)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
