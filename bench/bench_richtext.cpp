// Benchmarks: RTF tokenizing, RTF to HTML and to plain text, stored form to RTF for merges, HTML for merges.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "libraries/zqwendmarksharedlib/richeditutils.h"
#include "libraries/zqwendmarksharedlib/richtexthtmlwriter.h"
#include "libraries/zqwendmarksharedlib/richtexttokenizer.h"

namespace {

// The process keeps the memory it frees, as a worker whose heap has grown
// does, and each benchmark runs its conversion once before timing: what is
// measured is the conversion, not the first touch of fresh pages, which
// costs far more than the work on a virtual machine.
// (Not in the fresh process that measures one conversion's peak memory, below.)
constexpr char kPeakCaseVariable[] = "ZQ_BENCH_RICHTEXT_PEAK_CASE";
constexpr char kPeakFdVariable[] = "ZQ_BENCH_RICHTEXT_PEAK_FD";
const bool kKeepFreedMemory = [] {
  if (std::getenv(kPeakCaseVariable))
    return false;
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  return true;
}();

constexpr int64_t kKB = 1000;
constexpr int64_t kMB = 1000 * kKB;

const char kPreamble[] =
    "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\froman\\fcharset0 Times New Roman;}{\\f1\\fswiss Arial;}}"
    "{\\colortbl ;\\red0\\green0\\blue0;}\\viewkind4\\uc1\\pard\\f0\\fs24 ";

// A generated document of about size bytes: paragraphs with formatting,
// groups and special characters; every tenth paragraph holds the word
// ZQFIELD alone, where the field benchmarks put their empty fields. With
// pictureBytes, a picture group of that many hex digits stands in the middle.
std::string Document(int64_t size, int64_t pictureBytes = 0) {
  std::string rtf = kPreamble;
  rtf.reserve(static_cast<size_t>(size + 256));
  char line[160];
  bool pictureWritten = pictureBytes == 0;
  for (int i = 0; static_cast<int64_t>(rtf.size()) < size; ++i) {
    if (i % 10 == 5) {
      rtf += "ZQFIELD\\par ";
      continue;
    }
    std::snprintf(
        line, sizeof line,
        "Line %d has \\b bold\\b0 , {\\i italic} and caf\\'e9 text\\tab with \\ldblquote quotes\\rdblquote.\\par ", i);
    rtf += line;
    if (!pictureWritten && static_cast<int64_t>(rtf.size()) > (size - pictureBytes) / 2) {
      rtf += "{\\pict\\pngblip\\picw100\\pich100 ";
      for (int64_t n = 0; n < pictureBytes; ++n)
        rtf += "0123456789abcdef"[n % 16];
      rtf += "}";
      pictureWritten = true;
    }
  }
  rtf += "}";
  return rtf;
}

// The document in the stored form with fieldCount empty fields over ZQFIELD words spread through it.
std::string StoredDocument(int64_t size, int fieldCount) {
  const std::string rtf = Document(size);
  const std::string plain = RichEditUtils::ConvertTextFormat(rtf, tfRTF, tfPlainText, false, nullptr);
  std::vector<size_t> positions;
  for (size_t hit = plain.find("ZQFIELD"); hit != std::string::npos; hit = plain.find("ZQFIELD", hit + 1))
    positions.push_back(hit);
  std::string header = "[##ZQRTFHEADER=";
  for (int i = 0; i < fieldCount && !positions.empty(); ++i) {
    const size_t at = positions[positions.size() * static_cast<size_t>(i) / static_cast<size_t>(fieldCount)];
    header += "<MERGEFIELD=F" + std::to_string(i) + ";L;" + std::to_string(at) + ";" + std::to_string(at + 7) + ";;>";
  }
  return header + "ENDZQRTFHEADER##]" + rtf;
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t size : {100 * kKB, 1 * kMB, 10 * kMB})
    b->Arg(size)->Unit(benchmark::kMillisecond);
}

void BM_TokenizeRtf(benchmark::State& state) {
  const std::string rtf = Document(state.range(0));
  benchmark::DoNotOptimize(TokenizeRtf(rtf).First());
  for (auto _ : state)
    benchmark::DoNotOptimize(TokenizeRtf(rtf).First());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(rtf.size()));
}
BENCHMARK(BM_TokenizeRtf)->Apply(Sizes);

void BM_TokenizeRtfWithPicture(benchmark::State& state) {
  const std::string rtf = Document(state.range(0), 500 * kKB);
  benchmark::DoNotOptimize(TokenizeRtf(rtf).First());
  for (auto _ : state)
    benchmark::DoNotOptimize(TokenizeRtf(rtf).First());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(rtf.size()));
}
BENCHMARK(BM_TokenizeRtfWithPicture)->Arg(1 * kMB)->Arg(10 * kMB)->Unit(benchmark::kMillisecond);

void BM_RtfToPlainText(benchmark::State& state) {
  const std::string rtf = Document(state.range(0));
  benchmark::DoNotOptimize(RichEditUtils::ConvertTextFormat(rtf, tfRTF, tfPlainText, false, nullptr));
  for (auto _ : state)
    benchmark::DoNotOptimize(RichEditUtils::ConvertTextFormat(rtf, tfRTF, tfPlainText, false, nullptr));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(rtf.size()));
}
BENCHMARK(BM_RtfToPlainText)->Apply(Sizes);

void BM_RtfToHtml(benchmark::State& state) {
  const std::string rtf = Document(state.range(0));
  benchmark::DoNotOptimize(RichEditUtils::ConvertTextFormat(rtf, tfRTF, tfHTML, false, nullptr));
  for (auto _ : state)
    benchmark::DoNotOptimize(RichEditUtils::ConvertTextFormat(rtf, tfRTF, tfHTML, false, nullptr));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(rtf.size()));
}
BENCHMARK(BM_RtfToHtml)->Apply(Sizes);

// Hostile nesting: 60 font tables inside each other around 300 KB of font
// entries, and 30 destinations alternating with plain groups around 300 KB of
// small groups. Each nested group is read once, not once per level it sits in.
void BM_RtfToHtmlNested(benchmark::State& state) {
  const bool tables = state.range(0) == 0;
  std::string rtf = "{\\rtf1";
  const int depth = tables ? 60 : 30;
  for (int i = 0; i < depth; ++i)
    rtf += tables ? "{\\fonttbl" : "{\\*\\d {";
  const std::string_view unit = tables ? "{\\f1\\fswiss Arial;}" : "{\\b x}";
  while (rtf.size() < 300 * 1024)
    rtf += unit;
  for (int i = 0; i < depth; ++i)
    rtf += tables ? "}" : "}}";
  rtf += " text}";
  for (auto _ : state)
    benchmark::DoNotOptimize(RichEditUtils::WriteHtmlOfRtf(rtf, false));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(rtf.size()));
  state.SetLabel(tables ? "font tables" : "destinations");
}
BENCHMARK(BM_RtfToHtmlNested)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_StoredToRtfForMerge(benchmark::State& state) {
  const std::string stored = StoredDocument(state.range(0), static_cast<int>(state.range(1)));
  benchmark::DoNotOptimize(RichEditUtils::ConvertTextFormat(stored, tfRTFWithHeader, tfRTFForMerge, false, nullptr));
  for (auto _ : state)
    benchmark::DoNotOptimize(RichEditUtils::ConvertTextFormat(stored, tfRTFWithHeader, tfRTFForMerge, false, nullptr));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stored.size()));
}
BENCHMARK(BM_StoredToRtfForMerge)
    ->ArgsProduct({{100 * kKB, 1 * kMB, 10 * kMB}, {0, 10, 100}})
    ->Unit(benchmark::kMillisecond);

void BM_HtmlForMerge(benchmark::State& state) {
  std::string html;
  for (int64_t i = 0; i < state.range(0); ++i)
    html += "<p>Dear <a href=\"#\" zqmfname=\"Name\">Name</a>, see you in <a zqmfname=\"Town\">Berlin</a>.</p>";
  benchmark::DoNotOptimize(RichEditUtils::ConvertTextFormat(html, tfHTML, tfHTMLForMerge, false, nullptr));
  for (auto _ : state)
    benchmark::DoNotOptimize(RichEditUtils::ConvertTextFormat(html, tfHTML, tfHTMLForMerge, false, nullptr));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(html.size()));
}
BENCHMARK(BM_HtmlForMerge)->Arg(1)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The peak memory one conversion of a 5 MB input takes above what the process
// holds before it, its result included: measured in a fresh process (this
// program started again, told by its environment which conversion to run), as
// the growth of its peak resident size, so neither the memory the benchmarks
// before it kept nor their free heap hides any of it. Reported as the
// counters peak_MB, peak_per_input (peak over input size) and
// output_per_input (the result's size over the input's, the part of the peak
// no conversion can avoid).
enum PeakCase {
  kRtfLinesToHtml,
  kRtfLinesToPlainText,
  kDocumentToHtml,
  kHtmlLinesToPlainText,
  kHtmlForMerge,
  kStoredLinesToRtfForMerge,
  kStoredLinesToHtmlWithMergeFields,
  kStoredDocumentToRtfForMerge,
};

constexpr int kPeakFields = 100;

// Lines of one letter in the stored form, with kPeakFields empty fields over
// letters spread through them: each field's line goes in the merge.
std::string StoredLines(size_t size) {
  const size_t lines = size / 6;
  std::string header = "[##ZQRTFHEADER=";
  for (int i = 0; i < kPeakFields; ++i) {
    const size_t at = 3 * (lines * static_cast<size_t>(i) / kPeakFields);
    header += "<MERGEFIELD=F" + std::to_string(i) + ";L;" + std::to_string(at) + ";" + std::to_string(at + 1) + ";;>";
  }
  header += "ENDZQRTFHEADER##]{\\rtf1 ";
  std::string input;
  input.reserve(header.size() + 6 * lines + 1);
  input += header;
  for (size_t i = 0; i < lines; ++i)
    input += "a\\par ";
  return input + "}";
}

// Anchor attributes for every field of StoredLines.
const std::map<std::string, std::string>& PeakValues() {
  static const std::map<std::string, std::string> values = [] {
    std::map<std::string, std::string> result;
    for (int i = 0; i < kPeakFields; ++i)
      result["F" + std::to_string(i)] = "zqmfname=\"F" + std::to_string(i) + "\"";
    return result;
  }();
  return values;
}

// Appends unit to input until it holds at least size bytes, in one allocation.
std::string Repeated(std::string_view head, std::string_view unit, size_t size, std::string_view tail) {
  std::string input;
  input.reserve(size + head.size() + unit.size() + tail.size());
  input += head;
  while (input.size() < size)
    input += unit;
  input += tail;
  return input;
}

std::string PeakInput(PeakCase which) {
  const size_t size = 5 * kMB;
  switch (which) {
    case kRtfLinesToHtml:
    case kRtfLinesToPlainText:
      return Repeated("{\\rtf1 ", "a\\par ", size, "}");
    case kDocumentToHtml:
      return Document(5 * kMB);
    case kHtmlLinesToPlainText:
      return Repeated("", "a<br>", size, "");
    case kStoredLinesToRtfForMerge:
    case kStoredLinesToHtmlWithMergeFields:
      return StoredLines(size);
    case kStoredDocumentToRtfForMerge:
      return StoredDocument(5 * kMB, kPeakFields);
    case kHtmlForMerge:
      return Repeated(
          "", "<p>Dear <a href=\"#\" zqmfname=\"Name\">Name</a>, see you in <a zqmfname=\"Town\">Berlin</a>.</p>", size,
          "");
  }
  return std::string();
}

std::string PeakConvert(PeakCase which, const std::string& input) {
  switch (which) {
    case kRtfLinesToHtml:
    case kDocumentToHtml:
      return RichEditUtils::ConvertTextFormat(input, tfRTF, tfHTML, false, nullptr);
    case kRtfLinesToPlainText:
      return RichEditUtils::ConvertTextFormat(input, tfRTF, tfPlainText, false, nullptr);
    case kHtmlLinesToPlainText:
      return RichEditUtils::ConvertTextFormat(input, tfHTML, tfPlainText, false, nullptr);
    case kHtmlForMerge:
      return RichEditUtils::ConvertTextFormat(input, tfHTML, tfHTMLForMerge, false, nullptr);
    case kStoredLinesToRtfForMerge:
    case kStoredDocumentToRtfForMerge:
      return RichEditUtils::ConvertTextFormat(input, tfRTFWithHeader, tfRTFForMerge, false, nullptr);
    case kStoredLinesToHtmlWithMergeFields:
      return RichEditUtils::ConvertTextFormat(input, tfRTFWithHeader, tfHTMLWithMergeFields, false, &PeakValues());
  }
  return std::string();
}

// The process's peak resident size in kB (VmHWM), or -1.
long PeakKilobytes() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status)
    return -1;
  long peak = -1;
  char line[256];
  while (std::fgets(line, sizeof line, status)) {
    if (std::sscanf(line, "VmHWM: %ld kB", &peak) == 1)
      break;
  }
  std::fclose(status);
  return peak;
}

// Starts the peak resident size afresh from the current one, so making the
// input does not count.
bool ResetPeak() {
  FILE* clearRefs = std::fopen("/proc/self/clear_refs", "w");
  if (!clearRefs)
    return false;
  const bool written = std::fputs("5", clearRefs) >= 0;
  return std::fclose(clearRefs) == 0 && written;
}

// What the measuring process reports: the growth of its peak in kB and the output's size.
struct PeakReport {
  long growthKB = -1;
  size_t outputSize = 0;
  size_t inputSize = 0;
};

// In the measuring process: runs the conversion its environment names,
// writes the report to the pipe it names and ends, before any benchmark.
const bool kPeakChild = [] {
  const char* which = std::getenv(kPeakCaseVariable);
  const char* fd = std::getenv(kPeakFdVariable);
  if (!which || !fd)
    return false;
  const std::string input = PeakInput(static_cast<PeakCase>(std::atoi(which)));
  (void)PeakValues();
  // What making the input freed is given back, and large blocks are mapped
  // afresh rather than taken from it, so the conversion pays for its memory.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  malloc_trim(0);
  PeakReport report;
  report.inputSize = input.size();
  if (ResetPeak()) {
    const long before = PeakKilobytes();
    const std::string output = PeakConvert(static_cast<PeakCase>(std::atoi(which)), input);
    benchmark::DoNotOptimize(output.data());
    const long after = PeakKilobytes();
    if (before >= 0 && after >= 0)
      report.growthKB = after - before;
    report.outputSize = output.size();
  }
  const ssize_t written = write(std::atoi(fd), &report, sizeof report);
  _exit(written == sizeof report ? 0 : 1);
}();

void BM_PeakMemory5MB(benchmark::State& state, PeakCase which) {
  PeakReport report;
  for (auto _ : state) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
      state.SkipWithError("pipe failed");
      return;
    }
    const std::string caseSetting = std::string(kPeakCaseVariable) + "=" + std::to_string(static_cast<int>(which));
    const std::string fdSetting = std::string(kPeakFdVariable) + "=" + std::to_string(pipeEnds[1]);
    char* const argv[] = {const_cast<char*>("bench_richtext"), nullptr};
    char* const envp[] = {const_cast<char*>(caseSetting.c_str()), const_cast<char*>(fdSetting.c_str()), nullptr};
    pid_t child = -1;
    const int spawned = posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, envp);
    close(pipeEnds[1]);
    const ssize_t got = spawned == 0 ? read(pipeEnds[0], &report, sizeof report) : -1;
    close(pipeEnds[0]);
    if (spawned == 0)
      waitpid(child, nullptr, 0);
    if (got != sizeof report || report.growthKB < 0) {
      state.SkipWithError("the measuring process failed");
      return;
    }
  }
  const double inputSize = static_cast<double>(report.inputSize);
  state.counters["peak_MB"] = static_cast<double>(report.growthKB) * 1024 / 1e6;
  state.counters["peak_per_input"] = static_cast<double>(report.growthKB) * 1024 / inputSize;
  state.counters["output_per_input"] = static_cast<double>(report.outputSize) / inputSize;
}
BENCHMARK_CAPTURE(BM_PeakMemory5MB, RtfLinesToHtml, kRtfLinesToHtml)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeakMemory5MB, RtfLinesToPlainText, kRtfLinesToPlainText)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeakMemory5MB, DocumentToHtml, kDocumentToHtml)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeakMemory5MB, HtmlLinesToPlainText, kHtmlLinesToPlainText)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeakMemory5MB, HtmlForMerge, kHtmlForMerge)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeakMemory5MB, StoredLinesToRtfForMerge, kStoredLinesToRtfForMerge)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeakMemory5MB, StoredLinesToHtmlWithMergeFields, kStoredLinesToHtmlWithMergeFields)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeakMemory5MB, StoredDocumentToRtfForMerge, kStoredDocumentToRtfForMerge)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
