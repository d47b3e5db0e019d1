// Benchmarks: decoding a merge-field list answer of many names, which grows linearly with the names.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "libraries/zqwendmarksharedlib/stringsortedarraynocase.h"
#include "tools/zqwtsvirtualchannel/vtsclistener.h"

namespace {

// A list as the worker writes it: sorted names without duplicates, one
// element and a line end each.
std::string FieldListText(int count) {
  std::string text = "<fields>";
  char name[48];
  for (int i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "<field>Field%07d</field>\n", i);
    text += name;
  }
  return text + "</fields>";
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
// Several runs of each size, so that each is measured on a heap already grown.
BENCHMARK(BM_ReadFieldList)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(300'000)
    ->MinTime(3.0)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
