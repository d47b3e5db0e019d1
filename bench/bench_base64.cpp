// Benchmarks: base64 encoding and decoding from 1 KB to 16 MB.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "libraries/zqdatautilitieslib/base64.h"

namespace {

std::vector<BYTE> RandomBytes(size_t size) {
  // The fixed seed makes every run, and both benchmarks at one size, use the same bytes.
  std::mt19937 random(7);
  std::vector<BYTE> bytes(size);
  for (BYTE& byte : bytes)
    byte = static_cast<BYTE>(random());
  return bytes;
}

void BM_Base64Encode(benchmark::State& state) {
  const std::vector<BYTE> bytes = RandomBytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(CBase64::Encode(bytes.data(), bytes.size(), false));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Bytes processed count the decoded bytes, so both directions compare.
void BM_Base64Decode(benchmark::State& state) {
  const std::vector<BYTE> bytes = RandomBytes(static_cast<size_t>(state.range(0)));
  // Encoded once outside the loop with the same flag as the encode benchmark, so only decoding is
  // timed.
  const std::string text = CBase64::Encode(bytes.data(), bytes.size(), false);
  for (auto _ : state)
    benchmark::DoNotOptimize(CBase64::Decode(text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Sizes(benchmark::internal::Benchmark* b) {
  // int64_t{} keeps 16 << 20 and the other sizes in the 64-bit type that Arg takes.
  for (int64_t size : {int64_t{1} << 10, int64_t{64} << 10, int64_t{1} << 20, int64_t{16} << 20})
    b->Arg(size);
}

BENCHMARK(BM_Base64Encode)->Apply(Sizes);
BENCHMARK(BM_Base64Decode)->Apply(Sizes);

}  // namespace
