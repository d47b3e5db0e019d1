// Benchmarks: large answers and requests decoded in pieces, beside the whole decode and the bare work on the same
// bytes.
//
// Rows, each at 5 and 50 MB on the wire (and the bitmaps answer):
//   BM_BareWork          base64-decode the body, inflate it, base64-decode the
//                        file's text and write the file: the floor.
//   BM_WholeDecode       the answer decoded as whole buffers (payload, SOAP
//                        text, tree, parameter map, file), as a body that
//                        does not load in pieces still is.
//   BM_PiecesDecode      the same answer loaded in pieces, its file spooled.
//   BM_AnswerThroughClient  the whole call through the call client over a
//                        socket: receive buffer, decode and the answer's file.
//   BM_RequestThroughWorker  a PrintFile request carrying a document through
//                        the worker program (its start and the print
//                        included: size 0 is a tiny request, to subtract).
//   BM_MergeThroughWorker  a Merge request shipping a document among its
//                        companion files (tempFiles) through the worker
//                        program, with a small template: the document is
//                        written to its local file and deleted after the
//                        merge (size 0: no companion, to subtract).
//   BM_BareBitmaps       the floor of LoadAllImages answered at its cap: 86
//                        bitmaps of 640x480x32 with incompressible pixels,
//                        the image list escaped as the result's text as the
//                        worker writes it: decode, inflate, decode each
//                        bitmap's text and make the bitmap.
//   BM_BitmapsThroughClient  that answer through the call client.
// Counters: wire_MB, and peak_over_wire, the peak heap above the start of the
// work divided by the wire size (for the worker, its peak resident size above
// that of a worker serving a tiny request).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "libraries/errors/zqexception.h"
#include "libraries/zqcanfieldlinklib/canfieldrecords.h"
#include "libraries/zqdatautilitieslib/base64.h"
#include "libraries/zqsystemutilitieslib/bitmaputils_testing.h"
#include "libraries/zqwendmarksharedlib/zqxmlutils.h"
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "libraries/zqwtsvirtualchannelutilslib/soappieces.h"
#include "libraries/zqwtsvirtualchannelutilslib/virtualchannelpacket.h"
#include "platform/file/cfile.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/gdi/gdi.h"
#include "platform/word/documentfile.h"
#include "tools/zqwtsvirtualchannel/channelobject.h"

#ifndef ZQ_BENCH_NO_HEAP_COUNT
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}
#endif

namespace {

// ---------------------------------------------------------------------------
// Memory: every allocation of this process (ours, libxml2's and zlib's, all
// through malloc) is counted, so a peak is the heap a piece of work held at
// most above what was held when it began. Resident pages would hide it: freed
// blocks stay with the allocator and are reused by the next iteration. Under
// a sanitizer, which brings its own allocator, nothing is counted.

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ZQ_BENCH_NO_HEAP_COUNT 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZQ_BENCH_NO_HEAP_COUNT 1
#endif

std::atomic<int64_t> g_heapLive{0};
std::atomic<int64_t> g_heapPeak{0};

[[maybe_unused]] void CountHeap(int64_t delta) {
  const int64_t now = g_heapLive.fetch_add(delta, std::memory_order_relaxed) + delta;
  int64_t peak = g_heapPeak.load(std::memory_order_relaxed);
  while (now > peak && !g_heapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

class PeakAboveStart {
 public:
  PeakAboveStart() : start(g_heapLive.load()) { g_heapPeak.store(start); }
  size_t Peak() const { return static_cast<size_t>(std::max<int64_t>(g_heapPeak.load() - start, 0)); }

 private:
  int64_t start;
};

// ---------------------------------------------------------------------------
// The answers and requests

std::string RandomBytes(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::mt19937_64 random(seed);
  for (size_t i = 0; i + 8 <= size; i += 8) {
    const uint64_t value = random();
    memcpy(&bytes[i], &value, 8);
  }
  return bytes;
}

std::string Base64Of(const std::string& bytes) {
  return CBase64::Encode(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), false);
}

// Random bytes barely compress: zlib brings their base64 back to about their
// own size, so base64 of that puts about 1.37 wire bytes on each file byte.
size_t FileBytesFor(size_t wireMegabytes) { return (wireMegabytes << 20) * 100 / 137; }

struct Prepared {
  std::string soap;
  std::string body;  // the packet body
  std::string fileBytes;
};

Prepared MergeAnswer(size_t wireMegabytes, const std::string& target) {
  Prepared prepared;
  prepared.fileBytes = RandomBytes(FileBytesFor(wireMegabytes), 7);
  prepared.soap = BuildSoapEnvelope(WordProcessorListenerNamespace, "MergeResponse", "filePath", target.c_str(),
                                    "fileData", Base64Of(prepared.fileBytes).c_str(), "mergeResult", "true", nullptr);
  prepared.body = ZqVirtualChannel::CompressAndEncodeSoapCall(prepared.soap);
  return prepared;
}

// ---------------------------------------------------------------------------
// The bare work: what any decoder of this answer must do at least.

void WriteWhole(const std::string& path, const BYTE* bytes, size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, bytes + done, size - done);
    if (n <= 0)
      std::abort();
    done += static_cast<size_t>(n);
  }
  close(fd);
}

// The bare work's first steps: base64-decode the body and inflate the SOAP text.
std::string BareSoapText(const std::string& body) {
  const std::vector<BYTE> payload = CBase64::Decode(body);
  uint32_t compressed, uncompressed;
  memcpy(&compressed, payload.data(), 4);
  memcpy(&uncompressed, payload.data() + 4, 4);
  std::string text(uncompressed, '\0');
  uLongf length = uncompressed;
  if (uncompress(reinterpret_cast<Bytef*>(text.data()), &length, payload.data() + 8, compressed) != Z_OK)
    std::abort();
  return text;
}

void BareWork(const std::string& body, const std::string& element, const std::string& path) {
  const std::string text = BareSoapText(body);
  const std::string open = "<" + element + ">", close = "</" + element + ">";
  const size_t start = text.find(open) + open.size();
  const size_t end = text.find(close, start);
  const std::vector<BYTE> file = CBase64::Decode(std::string_view(text).substr(start, end - start));
  WriteWhole(path, file.data(), file.size());
}

void Report(benchmark::State& state, size_t wire, size_t peak) {
  state.counters["wire_MB"] = static_cast<double>(wire) / (1 << 20);
  state.counters["peak_over_wire"] = static_cast<double>(peak) / static_cast<double>(wire);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire));
}

void BM_BareWork(benchmark::State& state) {
  ScratchFolder scratch;
  const Prepared answer = MergeAnswer(static_cast<size_t>(state.range(0)), "C:\\out.docx");
  const std::string path = scratch / "bare.bin";
  size_t peak = 0;
  for (auto _ : state) {
    const PeakAboveStart measure;
    BareWork(answer.body, "fileData", path);
    peak = std::max(peak, measure.Peak());
  }
  Report(state, answer.body.size(), peak);
}
BENCHMARK(BM_BareWork)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WholeDecode(benchmark::State& state) {
  ScratchFolder scratch;
  const Prepared answer = MergeAnswer(static_cast<size_t>(state.range(0)), "C:\\out.docx");
  const std::string path = scratch / "whole.bin";
  size_t peak = 0;
  for (auto _ : state) {
    const PeakAboveStart measure;
    std::string soap = ZqVirtualChannel::DecodeAndDecompressSoapCall(answer.body);
    XmlDomDocumentPtr document = ZqVirtualChannel::LoadSoapXml(soap, ZqVirtualChannel::kMaxPacketLength - 1);
    std::string().swap(soap);
    const SoapCallInfo info = ZqVirtualChannel::GetSoapCallInfo(document);
    document.reset();
    WriteBase64FileData(path, info.parameters.at("fileData"));
    peak = std::max(peak, measure.Peak());
  }
  Report(state, answer.body.size(), peak);
}
BENCHMARK(BM_WholeDecode)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PiecesDecode(benchmark::State& state) {
  ScratchFolder scratch;
  const Prepared answer = MergeAnswer(static_cast<size_t>(state.range(0)), "C:\\out.docx");
  const std::string path = scratch / "pieces.bin";
  size_t peak = 0;
  for (auto _ : state) {
    const PeakAboveStart measure;
    ZqVirtualChannel::SoapLoadInPieces pieces = ZqVirtualChannel::LoadSoapCallInPieces(
        answer.body, ZqVirtualChannel::kMaxPacketLength - 1,
        [](const std::string&, const std::string& name) { return name == "fileData"; });
    if (pieces.document == nullptr)
      std::abort();
    const SoapCallInfo info = ZqVirtualChannel::GetSoapCallInfo(pieces.document);
    pieces.document.reset();
    CFile file(path, CFile::modeCreate | CFile::modeWrite);
    pieces.files.at("fileData")->CopyTo(file);
    file.Close();
    peak = std::max(peak, measure.Peak());
  }
  Report(state, answer.body.size(), peak);
}
BENCHMARK(BM_PiecesDecode)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------
// Through the call client

void BM_AnswerThroughClient(benchmark::State& state) {
  PeerChannel setup;
  const std::string target = setup.folder + "/answer.bin";
  auto body = std::make_shared<std::string>(MergeAnswer(static_cast<size_t>(state.range(0)), target).body);
  const size_t wire = body->size();
  setup.peer->SetAnswerBody(std::move(body));
  size_t peak = 0;
  for (auto _ : state) {
    const PeakAboveStart measure;
    SoapCallResult result;
    setup.channel->InvokeBlockingSoapCall(&result, WordProcessorStubNamespace, "Merge", "saveFilePath", target.c_str(),
                                          nullptr);
    peak = std::max(peak, measure.Peak());
    if (std::filesystem::file_size(target) != FileBytesFor(static_cast<size_t>(state.range(0))))
      state.SkipWithError("the answer's file was not written");
  }
  Report(state, wire, peak);
}
BENCHMARK(BM_AnswerThroughClient)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

// LoadAllImages at its cap: 86 bitmaps of 640x480x32 (1,228,852 packed bytes
// each; the 87th would pass 100 MB), every pixel random, in the worker's form:
// the image list escaped as the result's text. The packet body.
constexpr int kCapBitmaps = 86;

const std::string& BitmapsAnswerBody() {
  static const std::string body = [] {
    std::string images = "<patientImages>\n";
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = 640;
    info.bmiHeader.biHeight = 480;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    for (int i = 0; i < kCapBitmaps; ++i) {
      void* bits = nullptr;
      HBITMAP bitmap = CreateDIBSection(nullptr, &info, 0, &bits);
      const std::string pixels = RandomBytes(640 * 480 * 4, static_cast<unsigned>(i));
      memcpy(bits, pixels.data(), pixels.size());
      const std::vector<BYTE> packed = PackedBitmapBytes(bitmap);
      DeleteObject(bitmap);
      images += "<patientImage>\n<patientID>1</patientID>\n<thumbnailID>" + std::to_string(i) +
                "</thumbnailID>\n<quality>1</quality>\n<bitmap>" +
                CBase64::Encode(packed.data(), packed.size(), false) + "</bitmap>\n</patientImage>";
    }
    images += "</patientImages>";
    const std::string soap =
        BuildSoapEnvelopeWithBody(CanfieldLinkStubNamespace, "LoadAllImagesResponse",
                                  "<loadAllImagesResult>" + EscapeXml(images.c_str()) + "</loadAllImagesResult>\r\n");
    return ZqVirtualChannel::CompressAndEncodeSoapCall(soap);
  }();
  return body;
}

// The bare work of that answer: base64-decode the body, inflate it, and for
// each bitmap base64-decode its text and make the bitmap.
void BM_BareBitmaps(benchmark::State& state) {
  const std::string& body = BitmapsAnswerBody();
  size_t peak = 0;
  for (auto _ : state) {
    const PeakAboveStart measure;
    std::vector<HBITMAP> bitmaps;
    {
      const std::string text = BareSoapText(body);
      const std::string open = "&lt;bitmap&gt;", close = "&lt;/bitmap&gt;";
      CScreenDC screen;
      for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
        at += open.size();
        const size_t end = text.find(close, at);
        const std::vector<BYTE> packed = CBase64::Decode(std::string_view(text).substr(at, end - at));
        bitmaps.push_back(UnpackBitmap(&screen, packed.data(), packed.size()));
      }
    }
    peak = std::max(peak, measure.Peak());
    if (bitmaps.size() != kCapBitmaps || bitmaps.back() == nullptr)
      state.SkipWithError("the bitmaps were not made");
    for (HBITMAP bitmap : bitmaps)
      DeleteObject(bitmap);
  }
  state.counters["bitmaps"] = kCapBitmaps;
  Report(state, body.size(), peak);
}
BENCHMARK(BM_BareBitmaps)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_BitmapsThroughClient(benchmark::State& state) {
  PeerChannel setup;
  const size_t wire = BitmapsAnswerBody().size();
  setup.peer->SetAnswerBody(std::make_shared<std::string>(BitmapsAnswerBody()));
  size_t peak = 0;
  for (auto _ : state) {
    const PeakAboveStart measure;
    {
      SoapCallResult result;
      try {
        setup.channel->InvokeBlockingSoapCall(&result, CanfieldLinkStubNamespace, "ZqCanfieldPatient_LoadAllImages",
                                              nullptr);
      } catch (const CZqException& e) {
        state.SkipWithError(e.message.c_str());
        break;
      }
      const auto* images = static_cast<const std::vector<CCanfieldPatientImage>*>(result.value.get());
      if (images == nullptr || images->size() != kCapBitmaps || images->back().GetBitmap() == nullptr)
        state.SkipWithError("the images did not arrive");
      // The peak counts while the caller still holds the bitmaps.
      peak = std::max(peak, measure.Peak());
    }
  }
  state.counters["bitmaps"] = kCapBitmaps;
  Report(state, wire, peak);
}
BENCHMARK(BM_BitmapsThroughClient)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// ---------------------------------------------------------------------------
// Through the worker

// Runs the worker program on one request with the Word stand-in registered
// and every folder in a scratch folder; gives its peak resident size. The
// answer's payload must hold expected, when given.
size_t RunWorker(const ScratchFolder& scratch, const std::string& request, const char* expected = nullptr) {
  WorkerProcess worker(ZQ_STUB_PROGRAM, scratch);
  worker.Send(request);
  // The answer and "idle", then an empty request ends the worker.
  std::string answer;
  while (answer.find("idle\r\n") == std::string::npos) {
    if (!worker.ReadSome(answer))
      break;
  }
  // The peak of the worker's own memory, read while it waits for the next request.
  const size_t peak = worker.PeakResident();
  if (answer.find("Content-Length") == std::string::npos)
    std::abort();
  if (expected != nullptr) {
    // The head's line ends are "\r\n"; the body follows the empty line.
    const size_t headEnd = answer.find("\r\n\r\n");
    const size_t bodyEnd = answer.find("\r\n", headEnd + 4);
    if (headEnd == std::string::npos || bodyEnd == std::string::npos ||
        ZqVirtualChannel::DecodeAndDecompressSoapCall(answer.substr(headEnd + 4, bodyEnd - headEnd - 4))
                .find(expected) == std::string::npos)
      std::abort();
  }
  return peak;
}

std::string PrintRequest(const std::string& documentBase64) {
  const std::string soap =
      BuildSoapEnvelope(WordProcessorStubNamespace, "PrintFile", "fileBytes", documentBase64.c_str(), nullptr);
  const CVirtualChannelPacket packet("0123456789abcdef0123456789abcdef", soap, TRUE);
  return packet.head + packet.body;
}

void BM_RequestThroughWorker(benchmark::State& state) {
  ScratchFolder scratch;
  RegisterWordStandIn(scratch / "config");

  const size_t baseline = RunWorker(scratch, PrintRequest(Base64Of("small")));
  // Size 0: the tiny request, whose time is the worker's start and the print.
  const std::string request =
      state.range(0) == 0 ? PrintRequest(Base64Of("small"))
                          : PrintRequest(Base64Of(RandomBytes(FileBytesFor(static_cast<size_t>(state.range(0))), 11)));
  const size_t wire = request.size();
  size_t peak = 0;
  for (auto _ : state) {
    const size_t used = RunWorker(scratch, request);
    peak = std::max(peak, used > baseline ? used - baseline : 0);
  }
  Report(state, wire, peak);
}
BENCHMARK(BM_RequestThroughWorker)->Arg(0)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string MergeRequest(const std::string& companionBase64) {
  Word::DocumentFile file;
  file.text = "Dear \xABName\xBB";
  file.fields = {{"main", Word::kFieldMergeField, 5, 6, "MERGEFIELD Name"}};
  const std::string tempFiles = companionBase64.empty() ? std::string()
                                                        : "<tempFiles><tempFile filePath=\"C:\\Letters\\photo.png\">" +
                                                              companionBase64 + "</tempFile>\r\n</tempFiles>";
  const std::string soap = BuildSoapEnvelope(
      WordProcessorStubNamespace, "Merge", "templateBytes", Base64Of(Word::SerializeDocumentFile(file)).c_str(),
      "mergeInfoBytes", Base64Of("Name\r\nAnn\r\n").c_str(), "saveFilePathName", "C:\\Letters\\merged.doc", "mergeTo",
      "mtNewDocument", "mergeFlags", "0", "emailSubject", "", "tempFiles", tempFiles.c_str(), nullptr);
  // An older caller's merge: Word is hidden and quits, nothing is listened for.
  const CVirtualChannelPacket packet = CVirtualChannelPacket::FromBody(
      "0123456789abcdef0123456789abcdef", ZqVirtualChannel::CompressAndEncodeSoapCall(soap), TRUE, "123.315.0.0");
  return packet.head + packet.body;
}

void BM_MergeThroughWorker(benchmark::State& state) {
  ScratchFolder scratch;
  RegisterWordStandIn(scratch / "config");

  const size_t baseline = RunWorker(scratch, MergeRequest(std::string()));
  const std::string request =
      state.range(0) == 0 ? MergeRequest(std::string())
                          : MergeRequest(Base64Of(RandomBytes(FileBytesFor(static_cast<size_t>(state.range(0))), 13)));
  const size_t wire = request.size();
  size_t peak = 0;
  for (auto _ : state) {
    const size_t used = RunWorker(scratch, request, "<mergeResult>true</mergeResult>");
    peak = std::max(peak, used > baseline ? used - baseline : 0);
  }
  Report(state, wire, peak);
}
BENCHMARK(BM_MergeThroughWorker)->Arg(0)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

#ifndef ZQ_BENCH_NO_HEAP_COUNT
// The counting allocator: glibc's own underneath.
extern "C" {
void* malloc(size_t size) {
  void* block = __libc_malloc(size);
  if (block != nullptr)
    CountHeap(static_cast<int64_t>(malloc_usable_size(block)));
  return block;
}
void* calloc(size_t count, size_t size) {
  void* block = __libc_calloc(count, size);
  if (block != nullptr)
    CountHeap(static_cast<int64_t>(malloc_usable_size(block)));
  return block;
}
void* realloc(void* block, size_t size) {
  const int64_t before = block != nullptr ? static_cast<int64_t>(malloc_usable_size(block)) : 0;
  void* moved = __libc_realloc(block, size);
  if (moved != nullptr || size == 0)
    CountHeap((moved != nullptr ? static_cast<int64_t>(malloc_usable_size(moved)) : 0) - before);
  return moved;
}
void free(void* block) {
  if (block != nullptr)
    CountHeap(-static_cast<int64_t>(malloc_usable_size(block)));
  __libc_free(block);
}
void* memalign(size_t alignment, size_t size) {
  void* block = __libc_memalign(alignment, size);
  if (block != nullptr)
    CountHeap(static_cast<int64_t>(malloc_usable_size(block)));
  return block;
}
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
  void* block = memalign(alignment, size);
  if (block == nullptr)
    return ENOMEM;
  *out = block;
  return 0;
}
}
#endif
