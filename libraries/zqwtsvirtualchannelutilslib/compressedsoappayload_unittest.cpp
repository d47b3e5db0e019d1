// Tests of the compressed SOAP payload: its format, other implementations' payloads, bad payloads and the channel log.
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "libraries/errors/zqexception.h"
#include "libraries/logging/logfile.h"
#include "libraries/logging/logger.h"
#include "libraries/zqdatautilitieslib/base64.h"
#include "libraries/zqwendmarksharedlib/zqxmlutils.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/process/processrunner_testing.h"

// Every allocation of this test program passes here, so a test can tell the
// largest block that a call asked for. Kept out of line so that the compiler
// never pairs an inlined free with a new expression. ThreadSanitizer's runtime
// brings its own operator new, so there the allocator's hook counts instead
// (it also sees the blocks that malloc hands out, so the bound is no looser).
namespace {
std::atomic<size_t> g_largestAllocation{0};

void CountAllocation(size_t size) {
  size_t largest = g_largestAllocation.load(std::memory_order_relaxed);
  while (size > largest && !g_largestAllocation.compare_exchange_weak(largest, size, std::memory_order_relaxed)) {
  }
}
}  // namespace

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZQ_COUNT_THROUGH_SANITIZER_HOOK 1
#endif
#endif

#ifdef ZQ_COUNT_THROUGH_SANITIZER_HOOK
#include <sanitizer/allocator_interface.h>
namespace {
void OnMalloc(const volatile void*, size_t size) { CountAllocation(size); }
void OnFree(const volatile void*) {}
[[maybe_unused]] const int g_hooksInstalled = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
}  // namespace
#else
[[gnu::noinline]] void* operator new(size_t size) {
  CountAllocation(size);
  if (void* p = std::malloc(size ? size : 1))
    return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }
#endif

namespace {

using namespace std::string_literals;
using ZqVirtualChannel::CompressAndEncodeSoapCall;
using ZqVirtualChannel::DecodeAndDecompressSoapCall;

// A channel log that keeps its lines in memory.
class RecordingLogFile : public CLogFile {
 public:
  void Write(const std::string& text) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

// Registers a recording channel logger for the test's duration. Logger flags 0
// make each line ":\t" + text + "\r\n".
class ChannelLogTest : public testing::Test {
 protected:
  ChannelLogTest() { ZqVirtualChannel::SetChannelLogger(&logger); }
  ~ChannelLogTest() override { ZqVirtualChannel::SetChannelLogger(nullptr); }

  static std::string Line(const std::string& text) { return ":\t" + text + "\r\n"; }

  RecordingLogFile file;
  CLogger logger{&file, 0};
};

std::string LittleEndian(uint32_t value) {
  return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
          static_cast<char>(value >> 24)};
}

std::string Zlib(const std::string& bytes) {
  uLongf length = compressBound(bytes.size());
  std::string out(length, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(bytes.data()),
                     bytes.size()),
            Z_OK);
  out.resize(length);
  return out;
}

// A body of the given header fields and zlib bytes.
std::string Body(uint32_t compressed, uint32_t uncompressed, const std::string& zlibBytes) {
  const std::string payload = LittleEndian(compressed) + LittleEndian(uncompressed) + zlibBytes;
  return CBase64::Encode(reinterpret_cast<const BYTE*>(payload.data()), payload.size(), false);
}

std::string Body(const std::string& rawBytes) {
  return CBase64::Encode(reinterpret_cast<const BYTE*>(rawBytes.data()), rawBytes.size(), false);
}

TEST(CompressedSoapPayloadTest, BodyCarriesTheLengthsAndTheZlibStreamOfTheTextAndItsZero) {
  const std::string text = "<soap:Envelope>\r\n<x>1</x>\r\n</soap:Envelope>";
  const std::string body = CompressAndEncodeSoapCall(text);
  EXPECT_EQ(body.find_first_of("\r\n"), std::string::npos);

  const std::vector<BYTE> payload = CBase64::Decode(body);
  ASSERT_GE(payload.size(), 8u);
  const std::string raw(payload.begin(), payload.end());
  EXPECT_EQ(raw.substr(0, 4), LittleEndian(static_cast<uint32_t>(payload.size() - 8)));
  EXPECT_EQ(raw.substr(4, 4), LittleEndian(static_cast<uint32_t>(text.size() + 1)));
  EXPECT_EQ(raw.substr(8), Zlib(text + '\0'));  // default level, zlib format
}

// The thread's deflate stream is reused from text to text: every body, in any
// order and on any thread, still equals compress()'s output.
TEST(CompressedSoapPayloadTest, ReusedStreamGivesCompressOutputForEveryTextInTurn) {
  std::string noise(200000, '\0');
  uint32_t seed = 12345;
  for (char& c : noise) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
    if (c == '\0')
      c = 'z';
  }
  std::string soap;
  for (int i = 0; soap.size() < 1024; ++i)
    soap +=
        "<Patient id=\"" + std::to_string(i * 7919 % 10007) + "\"><Name>N" + std::to_string(i) + "</Name></Patient>";
  const std::vector<std::string> texts = {soap, "", noise, std::string(300000, 'a'), soap, "x"};
  auto check = [&texts] {
    for (const std::string& text : texts) {
      const std::vector<BYTE> payload = CBase64::Decode(CompressAndEncodeSoapCall(text));
      ASSERT_GE(payload.size(), 8u);
      EXPECT_EQ(std::string(payload.begin() + 8, payload.end()), Zlib(text + '\0')) << text.size();
    }
  };
  check();
  std::thread other(check);
  other.join();
}

// Bytes that barely compress, without zero bytes.
std::string Noise(size_t length, uint32_t seed) {
  std::string noise(length, '\0');
  for (char& c : noise) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
    if (c == '\0')
      c = 'z';
  }
  return noise;
}

// The body compress() makes of text, as the payload format states it.
std::string CompressedBody(const std::string& text) {
  const std::string zlib = Zlib(text + '\0');
  return Body(static_cast<uint32_t>(zlib.size()), static_cast<uint32_t>(text.size() + 1), zlib);
}

// The body's text handed on in slices of at most maxSlice characters, joined;
// a slice longer than that, or not of whole groups of four before the last,
// shows as "!".
std::string JoinedSlices(const ZqVirtualChannel::SoapPayloadBody& body, size_t maxSlice) {
  std::string joined;
  const size_t most = std::max<size_t>(maxSlice / 4, 1) * 4;
  body.ForEachSlice(maxSlice, [&](std::string_view slice) {
    if (slice.size() > most || joined.size() % 4 != 0)
      joined += '!';
    joined += slice;
  });
  return joined;
}

// A text written in pieces is coded into the same body as the text whole,
// wherever it is cut: around the writer's staging block (64 KiB), its deflate
// output block and its body pieces, with and without a length to expect, held
// as text or as bytes, and handed on whole or in slices.
TEST(SoapPayloadWriterTest, PiecesGiveTheWholeCodersBodyWhereverTheTextIsCut) {
  std::string envelope = "<?xml version=\"1.0\"?>\r\n<soap:Envelope><soap:Body><r>";
  for (int i = 0; i < 40; ++i)
    envelope += "<image><id>" + std::to_string(i) + "</id><bitmap>" +
                CBase64::Encode(reinterpret_cast<const BYTE*>(Noise(9000, i).data()), 9000, false) +
                "</bitmap></image>";
  envelope += "</r></soap:Body></soap:Envelope>";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"one byte", "x"},
      {"small envelope", "<a>1</a>"},
      {"many images", envelope},
      {"repetitive", std::string(300000, 'a')},
      {"staging block less one", Noise(65535, 1)},
      {"staging block", Noise(65536, 2)},
      {"staging block and one", Noise(65537, 3)},
      {"deflate block", Noise(48 * 1024, 4)},
      {"body piece", Noise(196593, 5)},
      {"several body pieces", Noise(700001, 6)},
      {"inner zero bytes", "a\0b\0\0c"s},
  };
  const size_t cuts[] = {1, 2, 3, 1000, 65535, 65536, 65537, 1u << 20};
  for (const auto& c : cases) {
    const std::string expected = CompressedBody(c.text);
    EXPECT_EQ(CompressAndEncodeSoapCall(c.text), expected) << c.name;
    for (const size_t cut : cuts) {
      if (cut < 1000 && c.text.size() > 100000)
        continue;  // the small cuts are covered by the smaller texts
      for (const size_t expectedLength : {size_t{0}, c.text.size()}) {
        for (const auto form : {ZqVirtualChannel::SoapBodyForm::kText, ZqVirtualChannel::SoapBodyForm::kBytes}) {
          ZqVirtualChannel::SoapPayloadWriter writer(expectedLength, form);
          for (size_t at = 0; at < c.text.size(); at += cut)
            writer.Append(std::string_view(c.text).substr(at, cut));
          ZqVirtualChannel::SoapPayloadBody body = writer.Finish();
          const std::string where = std::string(c.name) + ", cut " + std::to_string(cut) + ", expected length " +
                                    std::to_string(expectedLength) +
                                    (form == ZqVirtualChannel::SoapBodyForm::kText ? ", as text" : ", as bytes");
          EXPECT_NO_THROW(body.ThrowIfFailed());
          EXPECT_EQ(body.Length(), expected.size()) << where;
          EXPECT_EQ(body.Text(), expected) << where;
          EXPECT_EQ(JoinedSlices(body, 4098), expected) << where;
          EXPECT_EQ(body.TakeText(), expected) << where;
        }
      }
    }
  }
}

// Escaped text and base64 written straight into the writer, the bytes split
// anywhere across calls, give the body of the text the whole builders make.
TEST(SoapPayloadWriterTest, EscapedTextAndBase64GiveTheBodyOfTheWholeText) {
  const std::string bytes = Noise(100001, 9);
  const char* const escaped[] = {"plain", "a&b<c>'d\"e", "", "\x80\xff&amp;"};
  for (const size_t split : {size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{65536}, size_t{100000}}) {
    std::string whole;
    ZqVirtualChannel::SoapPayloadWriter writer;
    for (const char* text : escaped) {
      writer.Append("<v>");
      writer.AppendEscapedXml(text);
      whole += "<v>" + EscapeXml(text);
      // The same bytes in calls of split bytes, the last one ending the text.
      for (size_t at = 0; at < bytes.size(); at += split) {
        const size_t length = std::min(split, bytes.size() - at);
        writer.AppendBase64(reinterpret_cast<const BYTE*>(bytes.data()) + at, length, at + length < bytes.size());
      }
      whole += CBase64::Encode(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), false);
      writer.AppendBase64(reinterpret_cast<const BYTE*>("ab"), 2);
      whole += "YWI=";
    }
    EXPECT_EQ(writer.Finish().Text(), CompressedBody(whole)) << "split " << split;
  }
}

// A text too large to send keeps nothing while it is written and fails as the
// whole coder fails.
TEST(SoapPayloadWriterTest, ATextTooLargeToSendFailsLikeTheWholeCoder) {
  const std::string mebibyte(1u << 20, 'a');
  ZqVirtualChannel::SoapPayloadWriter writer;
  for (int i = 0; i < 256; ++i)
    writer.Append(mebibyte);
  writer.AppendBase64(reinterpret_cast<const BYTE*>("abc"), 3);
  const ZqVirtualChannel::SoapPayloadBody body = writer.Finish();
  EXPECT_EQ(body.Length(), 0u);
  try {
    body.ThrowIfFailed();
    FAIL() << "no failure";
  } catch (const CZqException& e) {
    EXPECT_EQ(e.message, "A SOAP text of 268435460 bytes is too large to send (at most 268435455 bytes)");
  }
}

// A compression failure shows zlib's result and the text's first 512 characters.
TEST(SoapPayloadWriterTest, CompressionFailureShowsTheResultAndTheTextsStart) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"<short/>", "<short/>"},
      {std::string(511, 'a') + "bc", std::string(511, 'a') + "b"},
  };
  for (const auto& c : cases) {
    try {
      ZqVirtualChannel::ThrowCompressionFailure(Z_MEM_ERROR, c.text);
      FAIL() << "no failure";
    } catch (const CZqException& e) {
      EXPECT_EQ(e.message, "Error -4 compressing data:\r\n" + c.shown);
    }
  }
}

TEST(CompressedSoapPayloadTest, DecodingGivesTheTextBackWithoutTrailingZeroBytes) {
  // Numbered records inflate to many times their compressed size: the text
  // is put together from several blocks, each with text of its own.
  std::string records;
  for (int i = 0; records.size() < 600000; ++i)
    records += "<r>" + std::to_string(i) + "</r>";
  const struct {
    std::string text;
    std::string decoded;
  } cases[] = {
      {"", ""},
      {"x", "x"},
      {"<a>\xE9t\xE9</a>", "<a>\xE9t\xE9</a>"},
      {"a\0b"s, "a\0b"s},
      // Cannot be told apart from the terminator.
      {"ab\0\0"s, "ab"},
      {std::string(100000, 'q'), std::string(100000, 'q')},
      {records, records},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text.size() << " bytes");
    EXPECT_EQ(DecodeAndDecompressSoapCall(CompressAndEncodeSoapCall(c.text)), c.decoded);
  }
}

TEST(CompressedSoapPayloadTest, TheHeaderCountDecides) {
  const std::string text = "<Envelope/>";
  const std::string zlib = Zlib(text + '\0');
  const uint32_t c = static_cast<uint32_t>(zlib.size());
  // A larger U leaves zero bytes behind the text; they are dropped.
  EXPECT_EQ(DecodeAndDecompressSoapCall(Body(c, 500, zlib)), text);
  // Bytes after the C zlib bytes are not read.
  EXPECT_EQ(DecodeAndDecompressSoapCall(Body(c, 12, zlib + "trailing")), text);
}

TEST(CompressedSoapPayloadTest, TheCallersCapIsAppliedBeforeInflating) {
  const std::string text(100, 'a');
  const std::string body = CompressAndEncodeSoapCall(text);
  EXPECT_EQ(DecodeAndDecompressSoapCall(body, 100), text);
  try {
    DecodeAndDecompressSoapCall(body, 99);
    ADD_FAILURE() << "no exception";
  } catch (const CZqException& e) {
    EXPECT_EQ(e.message, "Compressed payload claims a SOAP text of 100 bytes, more than the 99 bytes allowed");
  }
  // Data that is no zlib stream at all: the claim alone decides.
  try {
    DecodeAndDecompressSoapCall(Body(10, 1000, std::string(10, 'x')), 500);
    ADD_FAILURE() << "no exception";
  } catch (const CZqException& e) {
    EXPECT_EQ(e.message, "Compressed payload claims a SOAP text of 999 bytes, more than the 500 bytes allowed");
  }
}

// A header may claim up to what its compressed bytes could inflate to; only
// what they do inflate to is allocated.
TEST(CompressedSoapPayloadTest, AClaimedLengthAllocatesNothingByItself) {
  std::mt19937 random(15);
  std::string text(300 * 1024, '\0');
  for (char& c : text)
    c = static_cast<char>('a' + random() % 26);
  const std::string zlib = Zlib(text + '\0');
  const uint32_t c = static_cast<uint32_t>(zlib.size());
  const std::string body = Body(c, 128u << 20, zlib);
  g_largestAllocation = 0;
  EXPECT_EQ(DecodeAndDecompressSoapCall(body), text);
  EXPECT_LT(g_largestAllocation.load(), 2 * body.size());
}

struct BadPayload {
  const char* name;
  std::string body;
  std::string message;
};

class BadPayloadTest : public ChannelLogTest, public testing::WithParamInterface<BadPayload> {};

// Each bad body fails with its message, logs the report and the body, and
// never asks for a block larger than a few times the body.
TEST_P(BadPayloadTest, FailsCleanlyWithoutLargeAllocations) {
  const BadPayload& bad = GetParam();
  g_largestAllocation = 0;
  try {
    DecodeAndDecompressSoapCall(bad.body);
    ADD_FAILURE() << "no exception";
  } catch (const CZqException& e) {
    EXPECT_EQ(e.message, bad.message);
  }
  EXPECT_LT(g_largestAllocation.load(), 64 * 1024u);

  ASSERT_GE(file.lines.size(), 2u);
  const std::string& error = file.lines[file.lines.size() - 2];
  EXPECT_THAT(error, testing::StartsWith(":\tError: ZqVirtualChannel::DecodeAndDecompressSoapCall"));
  EXPECT_THAT(error, testing::HasSubstr(bad.message));
  EXPECT_EQ(file.lines.back(), Line(bad.body.substr(0, 512)));
}

// The same bodies read in pieces fail too, and leave the log to the whole decode.
TEST_P(BadPayloadTest, FailInPiecesWithoutLogging) {
  const BadPayload& bad = GetParam();
  const size_t linesBefore = file.lines.size();
  ZqVirtualChannel::SoapTextPieces pieces(bad.body, ZqVirtualChannel::kMaxPacketLength - 1);
  char buffer[64];
  while (pieces.Read(buffer, sizeof buffer) > 0) {
  }
  EXPECT_TRUE(pieces.Failed());
  EXPECT_EQ(file.lines.size(), linesBefore);
}

const std::string kZlibOfText = Zlib("<Envelope>some text</Envelope>"s + '\0');
const uint32_t kZlibLength = static_cast<uint32_t>(kZlibOfText.size());

INSTANTIATE_TEST_SUITE_P(
    Cases, BadPayloadTest,
    testing::Values(
        // The abort packet's plain body: 12 bytes whose "lengths" are text.
        BadPayload{"AbortPacketBody", "AbortSoapCall",
                   "Compressed payload claims 3039541761 compressed bytes but carries 4"},
        BadPayload{"EmptyBody", "", "Compressed payload of 0 bytes is shorter than its 8-byte header"},
        BadPayload{"ShortHeader", Body("\x05\0\0\0\x10\0\0"s),
                   "Compressed payload of 7 bytes is shorter than its 8-byte header"},
        BadPayload{
            "CompressedLengthBeyondData", Body(kZlibLength + 1, 31, kZlibOfText),
            FormatString("Compressed payload claims %u compressed bytes but carries %u", kZlibLength + 1, kZlibLength)},
        BadPayload{"HugeCompressedLength", Body(0xFFFFFFFF, 31, kZlibOfText),
                   FormatString("Compressed payload claims 4294967295 compressed bytes but carries %u", kZlibLength)},
        BadPayload{"UncompressedLengthAboveMaximum", Body(kZlibLength, 0x10000001, kZlibOfText),
                   FormatString("Compressed payload claims 268435457 uncompressed bytes, more than %u compressed "
                                "bytes can hold",
                                kZlibLength)},
        BadPayload{"UncompressedLengthBeyondZlibRatio", Body(10, 1032 * 10 + 65, std::string(10, 'x')),
                   "Compressed payload claims 10385 uncompressed bytes, more than 10 compressed bytes can hold"},
        // zlib itself: output buffer full, then data that is no zlib stream.
        BadPayload{"UncompressedLengthTooSmall", Body(kZlibLength, 10, kZlibOfText), "Error -5 decompressing data"},
        BadPayload{"NotZlib", Body(10, 1000, std::string(10, 'x')), "Error -3 decompressing data"},
        BadPayload{"CompressedLengthShort", Body(kZlibLength - 4, 31, kZlibOfText), "Error -5 decompressing data"},
        BadPayload{"LongBodyIsLoggedInPart", Body(2500, 5000, std::string(2500, 'x')), "Error -3 decompressing data"}),
    [](const testing::TestParamInfo<BadPayload>& info) { return std::string(info.param.name); });

TEST_F(ChannelLogTest, DecodingLogsTheLengthsAndZlibsResult) {
  const std::string body = CompressAndEncodeSoapCall("<Envelope/>");
  const size_t n = CBase64::Decode(body).size();
  ASSERT_EQ(DecodeAndDecompressSoapCall(body), "<Envelope/>");
  EXPECT_THAT(file.lines,
              testing::ElementsAre(Line(FormatString("Decoded %zu of base64 into %zu bytes: %zu compressed, 12 "
                                                     "uncompressed",
                                                     body.size(), n, n - 8)),
                                   Line("Uncompress result 0 with size 12")));
}

TEST_F(ChannelLogTest, WithoutALoggerNothingIsLogged) {
  ZqVirtualChannel::SetChannelLogger(nullptr);
  EXPECT_EQ(DecodeAndDecompressSoapCall(CompressAndEncodeSoapCall("x")), "x");
  EXPECT_THROW(DecodeAndDecompressSoapCall("AbortSoapCall"), CZqException);
  EXPECT_TRUE(file.lines.empty());
}

// Payloads made by Python's zlib and base64 modules decode here, and ours
// decode there. Python starts slowly, so one run serves every case and both
// directions.
class PythonPayloadTest : public testing::Test {
 protected:
  void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream(folder / name, std::ios::binary) << bytes;
  }
  std::string ReadFile(const std::string& name) {
    std::ifstream in(folder / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // For each i below count: text<i> becomes python-body<i>, and our-body<i>
  // is checked and decoded into python-text<i>.
  // False when there is no python3 to run.
  bool RunPython(size_t count) {
    WriteFile("payload.py", R"(import base64, os, struct, sys, zlib
folder, count = sys.argv[1], int(sys.argv[2])
def path(name, i):
    return os.path.join(folder, '%s%d' % (name, i))
for i in range(count):
    text = open(path('text', i), 'rb').read()
    packed = zlib.compress(text + b'\0')
    body = base64.b64encode(struct.pack('<II', len(packed), len(text) + 1) + packed)
    open(path('python-body', i), 'wb').write(body)

    raw = base64.b64decode(open(path('our-body', i), 'rb').read(), validate=True)
    packed_length, text_length = struct.unpack_from('<II', raw)
    if len(raw) != 8 + packed_length:
        sys.exit('case %d: compressed length %d, but %d bytes follow' % (i, packed_length, len(raw) - 8))
    text = zlib.decompress(raw[8:])
    if len(text) != text_length or text[-1:] != b'\0':
        sys.exit('case %d: uncompressed length %d, but %d bytes' % (i, text_length, len(text)))
    open(path('python-text', i), 'wb').write(text[:-1])
)");
    if (access(ZQ_PYTHON, X_OK) != 0)
      return false;
    const ZqTesting::ProcessEnd checked =
        ZqTesting::RunCommand({ZQ_PYTHON, (folder / "payload.py").string(), folder.string(), std::to_string(count)});
    EXPECT_EQ(checked.Code(), 0) << checked.errors;
    return true;
  }

  ScratchFolder scratch;
  std::filesystem::path folder{scratch.Path()};
};

std::string MegabyteOfText() {
  std::string text;
  for (int i = 0; text.size() < 1000000; ++i)
    text += FormatString("<Patient id=\"%d\"><Name>Name %d</Name><Notes>line %d</Notes></Patient>\r\n", i, i * 7, i);
  return text.substr(0, 1000000);
}

std::string MegabyteOfRandomBytes() {
  std::mt19937 random(20240501);
  std::string bytes(1000000, '\0');
  for (char& byte : bytes)
    byte = static_cast<char>(random());
  // Zero bytes inside survive; the trailing ones are taken for the terminator.
  bytes[500000] = '\0';
  bytes[bytes.size() - 2] = bytes[bytes.size() - 1] = '\0';
  return bytes;
}

std::string WithoutTrailingZeros(std::string text) {
  while (!text.empty() && text.back() == '\0')
    text.pop_back();
  return text;
}

TEST_F(PythonPayloadTest, PayloadsDecodeBothWays) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"one byte", "x"},
      {"1 MB of text", MegabyteOfText()},
      {"1 MB of random bytes", MegabyteOfRandomBytes()},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    WriteFile("text" + std::to_string(i), cases[i].text);
    WriteFile("our-body" + std::to_string(i), CompressAndEncodeSoapCall(cases[i].text));
  }
  if (!RunPython(std::size(cases)))
    GTEST_SKIP() << "python3 is not available";
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(DecodeAndDecompressSoapCall(ReadFile("python-body" + std::to_string(i))),
              WithoutTrailingZeros(cases[i].text));
    EXPECT_EQ(ReadFile("python-text" + std::to_string(i)), cases[i].text);
  }
}

}  // namespace

std::string ReadAllPieces(ZqVirtualChannel::SoapTextPieces& pieces, size_t capacity) {
  std::string text;
  std::vector<char> buffer(capacity);
  for (size_t n; (n = pieces.Read(buffer.data(), buffer.size())) > 0;)
    text.append(buffer.data(), n);
  return text;
}

// Bodies that decode whole give the same text in pieces of any size, with the
// same start and length, and the same log lines once asked.
TEST_F(ChannelLogTest, PiecesGiveTheWholeDecodingsText) {
  std::mt19937 random(3);
  std::string noisy(700000, '\0');
  for (char& c : noisy)
    c = static_cast<char>('a' + random() % 26);
  const std::string zeros = "<a>"s + std::string(300000, '\0') + "x</a>" + std::string(5, '\0');
  const std::string text = "<Envelope>some text</Envelope>";
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"Small", CompressAndEncodeSoapCall(text)},
      {"Large", CompressAndEncodeSoapCall(noisy)},
      {"InnerZerosKeptTrailingDropped", CompressAndEncodeSoapCall(zeros)},
      {"OnlyZeros", CompressAndEncodeSoapCall(std::string(70000, '\0'))},
      {"Empty", CompressAndEncodeSoapCall("")},
      {"BytesAfterTheStreamIgnored", Body(Zlib(text + '\0').size(), 31, Zlib(text + '\0') + "trailing")},
      {"LengthClaimsMore", Body(Zlib(text + '\0').size(), 4000, Zlib(text + '\0'))},
      {"LineBreaksInTheBase64",
       [&] {
         std::string body = CompressAndEncodeSoapCall(noisy);
         for (size_t at = 76; at < body.size(); at += 78)
           body.insert(at, "\r\n");
         return body;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string whole = DecodeAndDecompressSoapCall(c.body);
    const std::vector<std::string> wholeLines(file.lines.end() - 2, file.lines.end());
    for (size_t capacity : {1, 7, 100000}) {
      ZqVirtualChannel::SoapTextPieces pieces(c.body, ZqVirtualChannel::kMaxPacketLength - 1);
      const std::string read = ReadAllPieces(pieces, capacity);
      ASSERT_FALSE(pieces.Failed());
      EXPECT_EQ(read, whole);
      EXPECT_EQ(pieces.TextLength(), whole.size());
      EXPECT_EQ(pieces.TextStart(), whole.substr(0, 512));
      const size_t linesBefore = file.lines.size();
      pieces.LogDecoded();
      EXPECT_EQ(std::vector<std::string>(file.lines.begin() + linesBefore, file.lines.end()), wholeLines);
    }
  }
}

// The caller's cap on the text fails a body in pieces as it fails it whole.
TEST(CompressedSoapPayloadTest, PiecesApplyTheCallersCap) {
  const std::string body = CompressAndEncodeSoapCall(std::string(100, 'x'));
  for (size_t cap : {99, 100}) {
    ZqVirtualChannel::SoapTextPieces pieces(body, cap);
    EXPECT_EQ(ReadAllPieces(pieces, 64).size(), cap == 100 ? 100u : 0u);
    EXPECT_EQ(pieces.Failed(), cap == 99);
  }
}
