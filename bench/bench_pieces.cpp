// Benchmarks: large answers and requests decoded in pieces, beside the whole decode and the bare work on the same
// bytes.
//
// Rows, each at 5 and 50 MB on the wire (and the bitmaps answer):
//   BM_BareWork          base64-decode the body, inflate it, base64-decode the
//                        file's text and write the file, a piece at a time
//                        through reused buffers with reference decoders
//                        (zlib's inflate, a table base64 decoder): the floor.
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
//   BM_MergeCompanionsOfOneName  a Merge request shipping 100 and 1,000
//                        small companion files that share one name.
//   BM_CostlyMerge       Merge requests whose few bytes once multiplied
//                        into gigabytes and minutes, at 1, 10 and 100 times
//                        their size: kind 0, a page.htm (12 KB per scale)
//                        among companions named by single characters of the
//                        worker's temporary path; kind 1, 200 companions
//                        of distinct paths per scale and 20,000 "}"; kind 2,
//                        200 companions without a path and 20,000 "}" per
//                        scale; kind 3, a "{ZQRTFNOFILE" tag nesting 10,000
//                        "{x" per scale (the Word stand-in holds 16 MiB at
//                        most). Subtract BM_MergeThroughWorker/0 for the
//                        merge's own time.
//   BM_MergeTagWithoutItsEnd  a Merge request whose narrative is stored rich
//                        text of 4 KiB and 4 MiB with escaped braces and
//                        backslashes: kind 0, the tag without its closing
//                        brace (every one of the 3,000 finds finds it again,
//                        and the request fails with the fault about too many
//                        tags); kind 1, the same tag closed, merged.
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
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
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
#include "libraries/zqwtsvirtualchannelutilslib/soapdecode.h"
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
// The bare work: what any decoder of this answer must do at least, done with
// reference decoders (zlib's inflate and a table base64 decoder of this
// file's own) a piece at a time through buffers made once per run, as the
// decoders measured beside it work, so that fresh pages do not make the floor.

constexpr size_t kBarePiece = 256 * 1024;

// Base64 by a 256-entry table: characters outside the alphabet (line breaks,
// padding) are passed over; four symbols at a time while they come whole.
class TableBase64 {
 public:
  static constexpr size_t MaxBytes(size_t symbols) { return symbols / 4 * 3 + 3; }

  // The bytes of text, continuing what earlier pieces left.
  size_t Feed(const char* text, size_t length, BYTE* out) {
    BYTE* to = out;
    size_t at = 0;
    while (at < length) {
      if (m_held == 0) {
        for (; at + 4 <= length; at += 4) {
          const uint32_t a = Symbol(text[at]), b = Symbol(text[at + 1]), c = Symbol(text[at + 2]),
                         d = Symbol(text[at + 3]);
          if ((a | b | c | d) > 63)
            break;
          const uint32_t group = a << 18 | b << 12 | c << 6 | d;
          to[0] = static_cast<BYTE>(group >> 16);
          to[1] = static_cast<BYTE>(group >> 8);
          to[2] = static_cast<BYTE>(group);
          to += 3;
        }
        if (at >= length)
          break;
      }
      const uint32_t symbol = Symbol(text[at++]);
      if (symbol > 63)
        continue;
      m_group = m_group << 6 | symbol;
      if (++m_held == 4) {
        to[0] = static_cast<BYTE>(m_group >> 16);
        to[1] = static_cast<BYTE>(m_group >> 8);
        to[2] = static_cast<BYTE>(m_group);
        to += 3;
        m_held = 0;
        m_group = 0;
      }
    }
    return static_cast<size_t>(to - out);
  }
  // The last group's bytes; the decoder is then fresh.
  size_t Finish(BYTE* out) {
    size_t count = 0;
    if (m_held == 2) {
      out[count++] = static_cast<BYTE>(m_group >> 4);
    } else if (m_held == 3) {
      out[count++] = static_cast<BYTE>(m_group >> 10);
      out[count++] = static_cast<BYTE>(m_group >> 2);
    }
    m_held = 0;
    m_group = 0;
    return count;
  }

 private:
  static uint32_t Symbol(char c) {
    static const auto table = [] {
      std::array<uint8_t, 256> symbols{};
      symbols.fill(0xFF);
      const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      for (uint8_t i = 0; i < 64; ++i)
        symbols[static_cast<uint8_t>(alphabet[i])] = i;
      return symbols;
    }();
    return table[static_cast<uint8_t>(c)];
  }

  uint32_t m_group = 0;
  int m_held = 0;
};

// Reads a packet body as the floor: base64-decodes it and inflates the
// payload a piece at a time, and base64-decodes the text of every element
// between open and close as it passes, handing its bytes to take a piece at
// a time and calling ended after each element. Every buffer is made once.
class BareReader {
 public:
  BareReader(std::string open, char closeStart, std::function<void(const BYTE*, size_t)> take,
             std::function<void()> ended)
      : m_open(std::move(open)), m_closeStart(closeStart), m_take(std::move(take)), m_ended(std::move(ended)) {}

  void Read(const std::string& body) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
      std::abort();
    size_t lengths = 8;  // the payload's compressed and inflated lengths come first
    bool done = false;
    for (size_t at = 0; at < body.size() && !done; at += kBarePiece) {
      size_t count = m_bodyDecoder.Feed(body.data() + at, std::min(kBarePiece, body.size() - at), m_payload.data());
      if (at + kBarePiece >= body.size())
        count += m_bodyDecoder.Finish(m_payload.data() + count);
      const size_t skipped = std::min(lengths, count);
      lengths -= skipped;
      stream.next_in = m_payload.data() + skipped;
      stream.avail_in = static_cast<uInt>(count - skipped);
      do {
        stream.next_out = reinterpret_cast<Bytef*>(m_text.data());
        stream.avail_out = static_cast<uInt>(m_text.size());
        const int result = inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
          std::abort();
        Scan(m_text.data(), m_text.size() - stream.avail_out);
        done = result == Z_STREAM_END;
      } while (!done && (stream.avail_in > 0 || stream.avail_out == 0));
    }
    inflateEnd(&stream);
  }

 private:
  void Scan(const char* text, size_t length) {
    size_t at = 0;
    while (at < length) {
      if (!m_inside) {
        // The open tag may begin in the piece before.
        size_t after = std::string::npos;  // where the tag ends
        if (!m_carry.empty()) {
          const std::string joint = m_carry + std::string(text + at, std::min(m_open.size() - 1, length - at));
          const size_t found = joint.find(m_open);
          if (found != std::string::npos)
            after = at + found + m_open.size() - m_carry.size();
        }
        if (after == std::string::npos) {
          const char* found = std::search(text + at, text + length, m_open.begin(), m_open.end());
          if (found == text + length) {
            const size_t kept = std::min(length - at, m_open.size() - 1);
            m_carry.append(text + length - kept, kept);
            m_carry.erase(0, m_carry.size() - std::min(m_carry.size(), m_open.size() - 1));
            return;
          }
          after = static_cast<size_t>(found - text) + m_open.size();
        }
        at = after;
        m_carry.clear();
        m_inside = true;
        continue;
      }
      // Base64 holds neither "<" nor "&": the element's text ends at the first.
      const void* end = std::memchr(text + at, m_closeStart, length - at);
      const size_t stop = end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - text) : length;
      for (size_t from = at; from < stop; from += kBarePiece) {
        const size_t count = m_textDecoder.Feed(text + from, std::min(kBarePiece, stop - from), m_bytes.data());
        m_take(m_bytes.data(), count);
      }
      at = stop;
      if (end != nullptr) {
        m_take(m_bytes.data(), m_textDecoder.Finish(m_bytes.data()));
        m_ended();
        m_inside = false;
      }
    }
  }

  const std::string m_open;
  const char m_closeStart;
  const std::function<void(const BYTE*, size_t)> m_take;
  const std::function<void()> m_ended;
  TableBase64 m_bodyDecoder, m_textDecoder;
  std::vector<BYTE> m_payload = std::vector<BYTE>(TableBase64::MaxBytes(kBarePiece));
  std::vector<char> m_text = std::vector<char>(kBarePiece);
  std::vector<BYTE> m_bytes = std::vector<BYTE>(TableBase64::MaxBytes(kBarePiece));
  std::string m_carry;
  bool m_inside = false;
};

// Writes the bytes of the answer's element into a new file at path; the size written.
size_t BareWork(const std::string& body, const std::string& element, const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  size_t written = 0;
  BareReader reader(
      "<" + element + ">", '<',
      [fd, &written](const BYTE* bytes, size_t size) {
        for (size_t done = 0; done < size;) {
          const ssize_t n = write(fd, bytes + done, size - done);
          if (n <= 0)
            std::abort();
          done += static_cast<size_t>(n);
        }
        written += size;
      },
      [] {});
  reader.Read(body);
  close(fd);
  return written;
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
    const size_t written = BareWork(answer.body, "fileData", path);
    peak = std::max(peak, measure.Peak());
    if (written != answer.fileBytes.size())
      state.SkipWithError("the floor did not write the file");
  }
  if (ScratchFolder::Read(path) != answer.fileBytes)
    state.SkipWithError("the floor wrote other bytes");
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
    ZqVirtualChannel::SoapDecodedBody decoded = ZqVirtualChannel::DecodeSoapBody(
        answer.body, {.maxTextLength = ZqVirtualChannel::kMaxPacketLength - 1,
                      .fileElements = [](const std::string&, const std::string& name) { return name == "fileData"; }});
    if (!decoded.inPieces)
      std::abort();
    const SoapCallInfo info = ZqVirtualChannel::GetSoapCallInfo(decoded.document);
    decoded.document.reset();
    CFile file(path, CFile::modeCreate | CFile::modeWrite);
    decoded.files.at("fileData")->CopyTo(file);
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
// each bitmap base64-decode its text and make the bitmap, a piece at a time
// as BM_BareWork; one bitmap's bytes are held at a time.
void BM_BareBitmaps(benchmark::State& state) {
  const std::string& body = BitmapsAnswerBody();
  size_t peak = 0;
  for (auto _ : state) {
    const PeakAboveStart measure;
    std::vector<HBITMAP> bitmaps;
    {
      CScreenDC screen;
      std::vector<BYTE> packed;  // one bitmap's bytes at a time
      BareReader reader(
          "&lt;bitmap&gt;", '&',
          [&packed](const BYTE* bytes, size_t size) { packed.insert(packed.end(), bytes, bytes + size); },
          [&] {
            bitmaps.push_back(UnpackBitmap(&screen, packed.data(), packed.size()));
            packed.clear();
          });
      reader.Read(body);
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
    const std::string soap =
        headEnd == std::string::npos || bodyEnd == std::string::npos
            ? std::string()
            : ZqVirtualChannel::DecodeAndDecompressSoapCall(answer.substr(headEnd + 4, bodyEnd - headEnd - 4));
    if (soap.find(expected) == std::string::npos) {
      fprintf(stderr, "unexpected answer: %.2000s\n", soap.empty() ? answer.c_str() : soap.c_str());
      std::abort();
    }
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

// A Merge request with the companion list given (tempFiles, empty for none).
std::string MergeRequestWith(const std::string& tempFiles) {
  Word::DocumentFile file;
  file.text = "Dear \xABName\xBB";
  file.fields = {{"main", Word::kFieldMergeField, 5, 6, "MERGEFIELD Name"}};
  const std::string soap = BuildSoapEnvelope(
      WordProcessorStubNamespace, "Merge", "templateBytes", Base64Of(Word::SerializeDocumentFile(file)).c_str(),
      "mergeInfoBytes", Base64Of("Name\r\nAnn\r\n").c_str(), "saveFilePathName", "C:\\Letters\\merged.doc", "mergeTo",
      "mtNewDocument", "mergeFlags", "0", "emailSubject", "", "tempFiles", tempFiles.c_str(), nullptr);
  // An older caller's merge: Word is hidden and quits, nothing is listened for.
  const CVirtualChannelPacket packet = CVirtualChannelPacket::FromBody(
      "0123456789abcdef0123456789abcdef", ZqVirtualChannel::CompressAndEncodeSoapCall(soap), TRUE, "123.315.0.0");
  return packet.head + packet.body;
}

std::string MergeRequest(const std::string& companionBase64) {
  return MergeRequestWith(companionBase64.empty() ? std::string()
                                                  : "<tempFiles><tempFile filePath=\"C:\\Letters\\photo.png\">" +
                                                        companionBase64 + "</tempFile>\r\n</tempFiles>");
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

// A Merge request shipping count small companion files of one name, each from
// a folder of its own (the same picture in many letters' folders), through
// the worker program: each local copy is named photo.png, photo1.png, ...
// BM_MergeThroughWorker/0 is the same request without companions.
void BM_MergeCompanionsOfOneName(benchmark::State& state) {
  ScratchFolder scratch;
  RegisterWordStandIn(scratch / "config");
  const int count = static_cast<int>(state.range(0));
  std::string items;
  for (int i = 0; i < count; ++i)
    items += "<tempFile filePath=\"C:\\Letters\\" + std::to_string(i) + "\\photo.png\">" +
             Base64Of("picture " + std::to_string(i)) + "</tempFile>\r\n";
  const std::string request = MergeRequestWith("<tempFiles>" + items + "</tempFiles>");
  for (auto _ : state)
    RunWorker(scratch, request, "<mergeResult>true</mergeResult>");
  state.counters["files"] = count;
}
BENCHMARK(BM_MergeCompanionsOfOneName)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string Repeated(const std::string& text, size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (size_t i = 0; i < times; ++i)
    out += text;
  return out;
}

// A Merge request of merge data (one record, its narrative given) and companions (path, bytes).
std::string MergeRequestOf(const std::string& narrative,
                           const std::vector<std::pair<std::string, std::string>>& files) {
  Word::DocumentFile file;
  file.text = "Dear \xABName\xBB: \xABNarrative\xBB.";
  file.fields = {{"main", Word::kFieldMergeField, 5, 6, "MERGEFIELD Name"},
                 {"main", Word::kFieldMergeField, 13, 11, "MERGEFIELD Narrative"}};
  std::string list;
  for (const auto& [path, bytes] : files)
    list += "<tempFile filePath=\"" + path + "\">" + Base64Of(bytes) + "</tempFile>";
  const std::string soap = BuildSoapEnvelope(
      WordProcessorStubNamespace, "Merge", "templateBytes", Base64Of(Word::SerializeDocumentFile(file)).c_str(),
      "mergeInfoBytes", Base64Of("Name,Narrative\r\nAnn," + narrative + "\r\n").c_str(), "saveFilePathName",
      "C:\\Letters\\merged.doc", "mergeTo", "mtNewDocument", "mergeFlags", "0", "emailSubject", "", "tempFiles",
      files.empty() ? "" : ("<tempFiles>" + list + "</tempFiles>").c_str(), nullptr);
  const CVirtualChannelPacket packet = CVirtualChannelPacket::FromBody(
      "0123456789abcdef0123456789abcdef", ZqVirtualChannel::CompressAndEncodeSoapCall(soap), TRUE, "123.315.0.0");
  return packet.head + packet.body;
}

void BM_CostlyMerge(benchmark::State& state) {
  ScratchFolder scratch;
  RegisterWordStandIn(scratch / "config");
  const size_t scale = static_cast<size_t>(state.range(1));
  const std::vector<std::pair<std::string, std::string>> unnamed(200, {std::string(), "unnamed companion"});
  std::string request;
  switch (state.range(0)) {
    case 0: {
      const std::string folder = scratch.Path() + "/zq-" + std::to_string(geteuid());
      std::vector<std::pair<std::string, std::string>> letters;
      std::string links;
      for (const char c : folder)
        if (std::none_of(letters.begin(), letters.end(), [c](const auto& l) { return l.first[0] == c; })) {
          letters.push_back({std::string(1, c), std::string("companion ") + c});
          links += "<img src=\"" + std::string(1, c) + "\">" + folder + "\r\n";
        }
      letters.push_back({"page.htm", Repeated(links, 12 * 1024 * scale / links.size() + 1)});
      request = MergeRequestOf("none", letters);
      break;
    }
    case 1: {
      // Named ones: the private folder holds only so many default-named files.
      std::vector<std::pair<std::string, std::string>> named;
      for (size_t i = 0; i < 200 * scale; ++i)
        named.push_back({"C:\\Peer\\" + std::to_string(i) + ".rtf", "companion " + std::to_string(i)});
      request = MergeRequestOf(std::string(20000, '}'), named);
      break;
    }
    case 2:
      request = MergeRequestOf(std::string(20000 * scale, '}'), unnamed);
      break;
    default:
      request =
          MergeRequestOf("{ZQRTFNOFILE " + Repeated("{x", 10000 * scale) + std::string(10000 * scale, '}') + "}", {});
  }
  size_t peak = 0;
  for (auto _ : state)
    peak = std::max(peak, RunWorker(scratch, request, "<mergeResult>true</mergeResult>"));
  state.counters["peak_MB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["wire_MB"] = static_cast<double>(request.size()) / (1 << 20);
}
BENCHMARK(BM_CostlyMerge)
    ->ArgsProduct({{0, 1, 2, 3}, {1, 10, 100}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_MergeTagWithoutItsEnd(benchmark::State& state) {
  ScratchFolder scratch;
  RegisterWordStandIn(scratch / "config");
  const std::string words = "a \\{ b \\} c \\\\ d ";
  const size_t length = static_cast<size_t>(state.range(1)) * 1024;
  std::string narrative = "{ZQRTFNOFILE {\\rtf1\\ansi " + Repeated(words, length / words.size() + 1);
  const bool closed = state.range(0) == 1;
  if (closed)
    narrative += "\\par}}";
  const std::string request = MergeRequestOf(narrative, {});
  const char* expected =
      closed ? "<mergeResult>true</mergeResult>" : "The document has too many embedded Pelmora-specific field tags!";
  for (auto _ : state)
    RunWorker(scratch, request, expected);
  state.counters["wire_MB"] = static_cast<double>(request.size()) / (1 << 20);
}
BENCHMARK(BM_MergeTagWithoutItsEnd)
    ->ArgsProduct({{0, 1}, {4, 4096}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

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
