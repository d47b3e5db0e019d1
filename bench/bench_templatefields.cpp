// Benchmarks: merge-field discovery on 1 MB and 10 MB templates, each beside a plain read of the same file.
//
// Goals: a .dot (the 10 MB one through a DIFAT chain) and the raw scan of a
// file that is no compound file within 3 times the plain read; a .dotx within
// 1.5 times the read plus inflating its parts with zlib; 10 times the size
// costs at most 12 times the time.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libraries/zqwordprocessorlib/compoundfile_testing.h"
#include "libraries/zqwordprocessorlib/templatemergefields.h"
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

// A letter's text of about size bytes: paragraphs of varied words with a
// merge field each, fifty names in turn.
std::string LetterText(size_t size) {
  std::string text;
  text.reserve(size + 512);
  uint32_t seed = 1;
  char field[160];
  for (int i = 0; text.size() < size; ++i) {
    std::snprintf(field, sizeof field,
                  "\x13 MERGEFIELD Field_%02d \\* MERGEFORMAT \x14\xAB"
                  "Field_%02d\xBB\x15 ",
                  i % 50, i % 50);
    text += Words(seed, 12) + field + Words(seed, 12) + "\r";
  }
  return text;
}

// The same kind of text in Office 2007 markup.
std::string DocumentXml(size_t size) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<w:document><w:body>";
  uint32_t seed = 1;
  char run[256];
  for (int i = 0; xml.size() < size; ++i) {
    std::snprintf(run, sizeof run,
                  "</w:t></w:r><w:r><w:instrText> MERGEFIELD Field_%02d \\* MERGEFORMAT </w:instrText></w:r><w:r><w:t>",
                  i % 50);
    xml += "<w:p><w:r><w:t>" + Words(seed, 12) + run + Words(seed, 12) + "</w:t></w:r></w:p>";
  }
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

  // The template of this kind and about this size, made on first use.
  const std::string& Path(Kind kind, size_t size) {
    const std::string key = std::string(kKindNames[kind]) + std::to_string(size);
    auto it = m_paths.find(key);
    if (it != m_paths.end())
      return it->second;
    const std::string path = m_folder + "/" + key + "." + (kind == kDotx ? "dotx" : "dot");
    if (kind == kDot) {
      // Pieces of 64 KB, in turn 8-bit and 16-bit, over about size bytes of file.
      const std::string text = LetterText(size * 2 / 3);
      std::vector<CompoundFileTesting::Piece> pieces;
      for (size_t at = 0; at < text.size(); at += 65536)
        pieces.push_back({text.substr(at, 65536), (at / 65536) % 2 == 1});
      Write(path, CompoundFileTesting::MakeWordFile(CompoundFileTesting::MakeWordStreams(pieces)).bytes);
    } else if (kind == kRaw) {
      Write(path, LetterText(size));
    } else {
      const std::string xml = DocumentXml(size);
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
  const std::string& path = TheTemplates().Path(kind, static_cast<size_t>(state.range(1)));
  for (auto _ : state) {
    CStringSortedArrayNoCase fields;
    GetWordTemplateMergeFields(path, fields, kind == kDotx ? "dotx" : "dot");
    if (fields.GetSize() != 50)
      state.SkipWithError("wrong names");
  }
  SetUp(state, path);
}

constexpr int64_t kMB = 1024 * 1024;

void Sizes(benchmark::internal::Benchmark* b, std::initializer_list<int64_t> kinds) {
  for (const int64_t kind : kinds)
    for (const int64_t size : {kMB, 10 * kMB})
      b->Args({kind, size});
  b->ArgNames({"kind", "bytes"})->Unit(benchmark::kMillisecond)->MinTime(1.0);
}

BENCHMARK(BM_PlainRead)->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, {kDot, kRaw, kDotx}); });
BENCHMARK(BM_Discover)->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, {kDot, kRaw, kDotx}); });
BENCHMARK(BM_ReadAndInflate)->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, {kDotx}); });

}  // namespace
