// Benchmarks: merge-field discovery over templates of growing numbers of distinct names, in this process and through
// the worker, each beside a plain read of the same file; and the packages whose parts inflate past their total.
//
// Goals, through the worker: 10 times the distinct names (in shuffled order) cost at most 12 times the time, 100,000
// names take under a second, and the packages over the total are refused in under a second. The plain read and zlib's
// inflating show what the file alone costs.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "libraries/zqdatautilitieslib/base64.h"
#include "libraries/zqwordprocessorlib/compoundfile_testing.h"
#include "libraries/zqwordprocessorlib/officepackage_testing.h"
#include "libraries/zqwordprocessorlib/templatemergefields.h"
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "libraries/zqwtsvirtualchannelutilslib/virtualchannelpacket.h"
#include "platform/notifier/notifier_testing.h"

namespace {

enum Kind { kDot = 0, kRaw = 1, kDotx = 2 };
const char* const kKindNames[] = {"dot", "raw", "dotx"};

// The raw scan's report of a file that is no compound file is shown to nobody.
class SilentNotifier : public INotifier {
 public:
  int Show(const MessageBoxCall&) override { return IDOK; }
};

// Words of a letter, picked pseudo-randomly so that the text compresses
// about as well as a real one.
const char* const kWords[] = {
    "patient", "appointment", "clinic",      "your",      "the",       "is",           "confirmed", "please",
    "arrive",  "minutes",     "before",      "treatment", "doctor",    "follow-up",    "results",   "consultation",
    "skin",    "procedure",   "recommended", "questions", "call",      "our",          "office",    "regards",
    "Monday",  "Tuesday",     "morning",     "afternoon", "insurance", "prescription", "dosage",    "review"};

std::string Words(uint32_t& seed, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    out += kWords[(seed >> 16) % (sizeof kWords / sizeof kWords[0])];
    out += ' ';
  }
  return out;
}

// The names Field_000000 to Field_<count - 1>, in an order shuffled the
// same way on every run.
std::vector<std::string> ShuffledNames(size_t count) {
  std::vector<size_t> order(count);
  std::iota(order.begin(), order.end(), size_t{0});
  std::shuffle(order.begin(), order.end(), std::mt19937(34));
  std::vector<std::string> names;
  names.reserve(count);
  char name[32];
  for (const size_t i : order) {
    std::snprintf(name, sizeof name, "Field_%06zu", i);
    names.emplace_back(name);
  }
  return names;
}

// A letter's text: short paragraphs of varied words, each with a merge
// field of the next name.
std::string LetterText(size_t names) {
  std::string text;
  uint32_t seed = 1;
  for (const std::string& name : ShuffledNames(names))
    text += Words(seed, 4) + "\x13 MERGEFIELD " + name + " \\* MERGEFORMAT \x14\xAB" + name + "\xBB\x15 " +
            Words(seed, 2) + "\r";
  return text;
}

// The same kind of text in Office 2007 markup.
std::string DocumentXml(size_t names) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<w:document><w:body>";
  uint32_t seed = 1;
  for (const std::string& name : ShuffledNames(names))
    xml += "<w:p><w:r><w:t>" + Words(seed, 4) + "</w:t></w:r><w:r><w:instrText> MERGEFIELD " + name +
           " \\* MERGEFORMAT </w:instrText></w:r><w:r><w:t>" + Words(seed, 2) + "</w:t></w:r></w:p>";
  return xml + "</w:body></w:document>";
}

class Templates {
 public:
  Templates() {
    SetNotifier(std::make_shared<SilentNotifier>());
    std::string pattern = (std::filesystem::temp_directory_path() / "zqbench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
      std::abort();
    m_folder = pattern;
  }
  ~Templates() {
    if (m_folder.find("/zqbench-") != std::string::npos)
      std::filesystem::remove_all(m_folder);
  }

  // The template of this kind with this many distinct names, made on first use.
  const std::string& Path(Kind kind, size_t names) {
    const std::string key = std::string(kKindNames[kind]) + std::to_string(names);
    auto it = m_paths.find(key);
    if (it != m_paths.end())
      return it->second;
    const std::string path = m_folder + "/" + key + "." + (kind == kDotx ? "dotx" : "dot");
    if (kind == kDot) {
      // Pieces of 64 KB, in turn 8-bit and 16-bit.
      const std::string text = LetterText(names);
      std::vector<CompoundFileTesting::Piece> pieces;
      for (size_t at = 0; at < text.size(); at += 65536)
        pieces.push_back({text.substr(at, 65536), (at / 65536) % 2 == 1});
      Write(path, CompoundFileTesting::MakeWordFile(CompoundFileTesting::MakeWordStreams(pieces)).bytes);
    } else if (kind == kRaw) {
      Write(path, LetterText(names));
    } else {
      const std::string xml = DocumentXml(names);
      int error = 0;
      zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
      zip_file_add(archive, "word/document.xml", zip_source_buffer(archive, xml.data(), xml.size(), 0), 0);
      zip_close(archive);
    }
    return m_paths.emplace(key, path).first->second;
  }

 private:
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  std::string m_folder;
  std::map<std::string, std::string> m_paths;
};

Templates& TheTemplates() {
  static Templates templates;
  return templates;
}

// The plain read: the whole file into a buffer of its size, in one call.
std::string ReadWhole(const std::string& path) {
  std::string bytes(static_cast<size_t>(std::filesystem::file_size(path)), '\0');
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr)
    return std::string();
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
  std::fclose(file);
  return bytes;
}

// Inflates every deflated member of a zip by its local headers, with zlib.
size_t InflateMembers(const std::string& zip) {
  size_t total = 0;
  std::vector<unsigned char> out(1u << 20);
  for (size_t at = 0; at + 30 <= zip.size() && std::memcmp(zip.data() + at, "PK\x03\x04", 4) == 0;) {
    auto u16 = [&](size_t o) {
      return static_cast<uint32_t>(static_cast<unsigned char>(zip[o]) | (static_cast<unsigned char>(zip[o + 1]) << 8));
    };
    auto u32 = [&](size_t o) { return u16(o) | (u16(o + 2) << 16); };
    const uint32_t method = u16(at + 8), compressed = u32(at + 18);
    const size_t data = at + 30 + u16(at + 26) + u16(at + 28);
    if (method == 8) {
      z_stream z{};
      inflateInit2(&z, -15);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + data));
      z.avail_in = compressed;
      int rc = Z_OK;
      while (rc == Z_OK) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
        total += out.size() - z.avail_out;
      }
      inflateEnd(&z);
    }
    at = data + compressed;
  }
  return total;
}

void SetUp(benchmark::State& state, const std::string& path) {
  const auto bytes = static_cast<int64_t>(std::filesystem::file_size(path));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
  state.counters["file_MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}

void BM_PlainRead(benchmark::State& state) {
  const std::string& path = TheTemplates().Path(static_cast<Kind>(state.range(0)), static_cast<size_t>(state.range(1)));
  for (auto _ : state)
    benchmark::DoNotOptimize(ReadWhole(path).size());
  SetUp(state, path);
}

void BM_ReadAndInflate(benchmark::State& state) {
  const std::string& path = TheTemplates().Path(kDotx, static_cast<size_t>(state.range(1)));
  size_t inflated = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(inflated = InflateMembers(ReadWhole(path)));
  SetUp(state, path);
  state.counters["inflated_MB"] = static_cast<double>(inflated) / (1024.0 * 1024.0);
}

void BM_Discover(benchmark::State& state) {
  const Kind kind = static_cast<Kind>(state.range(0));
  const auto names = static_cast<size_t>(state.range(1));
  const std::string& path = TheTemplates().Path(kind, names);
  for (auto _ : state) {
    CStringSortedArrayNoCase fields;
    GetWordTemplateMergeFields(path, fields, kind == kDotx ? "dotx" : "dot");
    if (static_cast<size_t>(fields.GetSize()) != names)
      state.SkipWithError("wrong names");
  }
  SetUp(state, path);
}

// ---------------------------------------------------------------------------
// Through the worker

using Clock = std::chrono::steady_clock;

std::string LoadFieldsRequest(const std::string& templateBytes, const char* extension) {
  const std::string soap = BuildSoapEnvelope(
      WordProcessorStubNamespace, "LoadTemplateMergeFields", "templateBytes",
      CBase64::Encode(reinterpret_cast<const BYTE*>(templateBytes.data()), templateBytes.size(), false).c_str(),
      "templateExtension", extension, nullptr);
  const CVirtualChannelPacket packet("0123456789abcdef0123456789abcdef", soap, TRUE);
  return packet.head + packet.body;
}

// Sends request to the worker and reads its answer up to "idle", or to the
// worker's end after a fault; gives the seconds from the first byte sent to
// then and the answer's SOAP text.
double Serve(WorkerProcess& worker, const std::string& request, std::string& soap) {
  std::string written;
  const Clock::time_point start = Clock::now();
  worker.Send(request);
  while (written.size() < 6 || written.compare(written.size() - 6, 6, "idle\r\n") != 0)
    if (!worker.ReadSome(written))
      break;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const size_t headEnd = written.find("\r\n\r\n");
  const size_t bodyEnd = written.find("\r\n", headEnd + 4);
  soap = headEnd == std::string::npos || bodyEnd == std::string::npos
             ? std::string()
             : ZqVirtualChannel::DecodeAndDecompressSoapCall(written.substr(headEnd + 4, bodyEnd - headEnd - 4));
  return seconds;
}

// Seconds per request of each worker row, for the closing comparison.
std::map<std::string, double> workerSeconds;

void BM_DiscoverThroughWorker(benchmark::State& state) {
  const Kind kind = static_cast<Kind>(state.range(0));
  const auto names = static_cast<size_t>(state.range(1));
  const std::string& path = TheTemplates().Path(kind, names);
  const std::string request = LoadFieldsRequest(ReadWhole(path), kind == kDotx ? "dotx" : "dot");
  ScratchFolder scratch;
  WorkerProcess worker(ZQ_STUB_PROGRAM, scratch);
  std::vector<double> samples;
  for (auto _ : state) {
    std::string soap;
    const double seconds = Serve(worker, request, soap);
    state.SetIterationTime(seconds);
    samples.push_back(seconds);
    // The last name and no more: every distinct name came back.
    char last[32];
    std::snprintf(last, sizeof last, "<field>Field_%06zu</field>", names - 1);
    if (soap.find(last) == std::string::npos || soap.find("<field>", soap.find(last) + 1) != std::string::npos)
      state.SkipWithError("wrong names");
  }
  std::sort(samples.begin(), samples.end());
  if (!samples.empty())
    workerSeconds[std::string(kKindNames[kind]) + "/" + std::to_string(names)] = samples[samples.size() / 2];
  state.counters["request_MB"] = static_cast<double>(request.size()) / (1024.0 * 1024.0);
  state.counters["peak_MB"] = static_cast<double>(worker.PeakResident()) / (1024.0 * 1024.0);
}

// The packages that claim no more than a template's parts may hold but
// inflate past their total: five parts just under the part cap, or 400
// directory entries sharing one such member.
void BM_PartsOverTheTotalThroughWorker(benchmark::State& state) {
  const bool shared = state.range(0) != 0;
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\nMERGEFIELD Shared<";
  text.resize(kMaxTemplatePartSize - 1, ' ');
  const std::string package =
      OfficePackageTesting::DeflatedPackage(OfficePackageTesting::PartNames(shared ? 400 : 5), text, shared);
  const std::string request = LoadFieldsRequest(package, "dotx");
  ScratchFolder scratch;
  for (auto _ : state) {
    // The fault ends the worker: one for each request (its peak is measured
    // by the worker's process test, as an ended worker shows none here).
    WorkerProcess worker(ZQ_STUB_PROGRAM, scratch);
    std::string soap;
    state.SetIterationTime(Serve(worker, request, soap));
    if (soap.find("The template&apos;s parts are larger than 134217728 bytes together.") == std::string::npos)
      state.SkipWithError("not refused for the total");
  }
  state.counters["template_KB"] = static_cast<double>(package.size()) / 1024.0;
}

void Names(benchmark::internal::Benchmark* b, std::initializer_list<int64_t> kinds) {
  for (const int64_t kind : kinds)
    for (const int64_t names : {10'000, 100'000})
      b->Args({kind, names});
  b->ArgNames({"kind", "names"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_PlainRead)->Apply([](benchmark::internal::Benchmark* b) { Names(b, {kDot, kRaw, kDotx}); })->MinTime(1.0);
BENCHMARK(BM_Discover)->Apply([](benchmark::internal::Benchmark* b) { Names(b, {kDot, kRaw, kDotx}); })->MinTime(1.0);
BENCHMARK(BM_ReadAndInflate)->Apply([](benchmark::internal::Benchmark* b) { Names(b, {kDotx}); })->MinTime(1.0);
BENCHMARK(BM_DiscoverThroughWorker)
    ->Apply([](benchmark::internal::Benchmark* b) {
      Names(b, {kDot, kRaw, kDotx});
    })
    ->UseManualTime()
    ->Iterations(5);
BENCHMARK(BM_PartsOverTheTotalThroughWorker)
    ->ArgName("shared")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const char* kind : kKindNames) {
    const auto small = workerSeconds.find(std::string(kind) + "/10000");
    const auto large = workerSeconds.find(std::string(kind) + "/100000");
    if (small != workerSeconds.end() && large != workerSeconds.end() && small->second > 0)
      std::printf("%s through the worker (medians): 10,000 names %.1f ms, 100,000 names %.1f ms: %.1f times\n", kind,
                  small->second * 1e3, large->second * 1e3, large->second / small->second);
  }
  return 0;
}
