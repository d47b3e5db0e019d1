// Benchmark: loading 1 MB and 6 MB SOAP requests of one repeated name, of distinct names and of many attributes.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <climits>

#include <string>

#include "platform/msxml/xmldomdocument.h"

namespace {

// The loader's own cost, not the kernel's: with the allocator's defaults each
// freed tree goes back to the system and the next load faults every page in
// again, which on a busy virtual machine costs more than the parse and varies
// from run to run. The allocator keeps what it has for the whole run.
const bool g_allocatorKeepsMemory = [] {
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  mallopt(M_MMAP_THRESHOLD, INT_MAX);
  return true;
}();

enum Shape { kRepeatedName, kDistinctNames, kManyAttributes, kNamesPastTheCap };

// As many different names as the loader accepts, with room for the envelope's
// own names and those the parser files in advance.
constexpr size_t kNames = kXmlDomMaxNames - 64;

// A short name for number n, different for every n: letters, then base 36.
std::string NameFor(size_t n) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string name = "n";
  do {
    name += kDigits[n % 36];
    n /= 36;
  } while (n != 0);
  return name;
}

// A request of about size bytes whose method element holds many small
// elements: all named alike, named with every name the loader accepts in turn,
// each carrying many attributes named the same way, or each named differently
// (refused once past the cap).
std::string MakeRequest(Shape shape, size_t size) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<soap:Envelope "
      "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><Merge xmlns=\"urn:bench\">";
  const std::string end = "</Merge></soap:Body></soap:Envelope>";
  size_t n = 0;
  while (text.size() + end.size() < size) {
    switch (shape) {
      case kRepeatedName:
        text += "<item>x</item>";
        break;
      case kDistinctNames:
      case kNamesPastTheCap: {
        const std::string name = NameFor(shape == kDistinctNames ? n++ % kNames : n++);
        text += "<" + name + ">x</" + name + ">";
        break;
      }
      case kManyAttributes:
        text += "<item";
        for (int i = 0; i < 200; ++i)
          text += " " + NameFor(n++ % kNames) + "=\"x\"";
        text += "/>";
        break;
    }
  }
  return text + end;
}

void BM_LoadXml(benchmark::State& state) {
  const std::string request =
      MakeRequest(static_cast<Shape>(state.range(0)), static_cast<size_t>(state.range(1)) * 1024 * 1024);
  for (auto _ : state) {
    XmlDomDocumentPtr document = XmlDomDocument::Create();
    const bool loaded = document->loadXML(request);
    if (loaded != (state.range(0) != kNamesPastTheCap)) {
      state.SkipWithError("unexpected load result");
      break;
    }
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(request.size()));
}
BENCHMARK(BM_LoadXml)
    ->ArgNames({"shape", "MB"})
    ->ArgsProduct({{kRepeatedName, kDistinctNames, kManyAttributes, kNamesPastTheCap}, {1, 6}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
