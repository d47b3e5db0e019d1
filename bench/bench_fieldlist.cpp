// Benchmarks: decoding a merge-field list answer of many names, which grows linearly with the names.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "libraries/zqwendmarksharedlib/stringsortedarraynocase.h"
#include "tools/zqwtsvirtualchannel/vtsclistener.h"

namespace {

// A list as the worker sends it: sorted names without duplicates.
std::string FieldListText(int count) {
  std::string text = "<Fields>";
  char name[32];
  for (int i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "<F>Field%07d</F>", i);
    text += name;
  }
  return text + "</Fields>";
}

void BM_ReadFieldList(benchmark::State& state) {
  const std::string text = FieldListText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    CStringSortedArrayNoCase fields = ReadFieldList(text);
    benchmark::DoNotOptimize(fields.GetSize());
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadFieldList)->Arg(10'000)->Arg(100'000)->Arg(300'000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
