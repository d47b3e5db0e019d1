// Benchmarks: loading a SOAP request and reading its call information, at 1 KB and 1 MB, and a compressed
// 1 KB one in pieces; writing a thumbnail-sized answer.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "libraries/zqdatautilitieslib/base64.h"

#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "libraries/zqwtsvirtualchannelutilslib/soappieces.h"

namespace {

// A request shaped like the system's own: a few short parameters and one long
// base64-like value that brings the text to about `size` bytes.
std::string MakeRequest(size_t size) {
  std::string data;
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string shell =
      BuildSoapEnvelope(WordProcessorStubNamespace, "Merge", "templatePath", "C:\\caf\xE9\\a.dot", "mergeTo",
                        "mtNewDocument", "mergeFlags", "3", "templateBytes", "", nullptr);
  while (shell.size() + data.size() < size) {
    data += alphabet[data.size() % alphabet.size()];
  }
  return BuildSoapEnvelope(WordProcessorStubNamespace, "Merge", "templatePath", "C:\\caf\xE9\\a.dot", "mergeTo",
                           "mtNewDocument", "mergeFlags", "3", "templateBytes", data.c_str(), nullptr);
}

void BM_LoadSoapCallInfo(benchmark::State& state) {
  const std::string request = MakeRequest(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    SoapCallInfo info = ZqVirtualChannel::GetSoapCallInfo(ZqVirtualChannel::LoadSoapXml(request, kXmlDomMaxTextLength));
    benchmark::DoNotOptimize(info);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(request.size()));
  state.counters["request_bytes"] = static_cast<double>(request.size());
}
BENCHMARK(BM_LoadSoapCallInfo)->Arg(1024)->Arg(1024 * 1024)->Unit(benchmark::kMicrosecond);

// A compressed body decoded, inflated and loaded in pieces, then its call
// information read: what each end of the road does with a packet it receives.
void BM_LoadSoapCallInPieces(benchmark::State& state) {
  const std::string body =
      ZqVirtualChannel::CompressAndEncodeSoapCall(MakeRequest(static_cast<size_t>(state.range(0))));
  const ZqVirtualChannel::SoapDecodeOptions options{
      .maxTextLength = kXmlDomMaxTextLength,
      .fileElements = [](const std::string&, const std::string&) { return false; }};
  for (auto _ : state) {
    ZqVirtualChannel::SoapLoadInPieces loaded = ZqVirtualChannel::LoadSoapCallInPieces(body, options);
    SoapCallInfo info = ZqVirtualChannel::GetSoapCallInfo(loaded.document);
    benchmark::DoNotOptimize(info);
  }
  state.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_LoadSoapCallInPieces)->Arg(1024)->Unit(benchmark::kMicrosecond);

// The answer to a thumbnail request of a packed 640x480x32 bitmap, as the
// worker writes it: the bytes encoded straight into the envelope, against
// their base64 text written (and scanned for escaping) as an ordinary value.
void BM_WriteThumbnailAnswer(benchmark::State& state, bool inPlace) {
  std::vector<unsigned char> packed(52 + 640 * 480 * 4);
  uint32_t seed = 1;
  for (unsigned char& byte : packed) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<unsigned char>(seed >> 16);
  }
  for (auto _ : state) {
    if (inPlace) {
      benchmark::DoNotOptimize(BuildSoapEnvelopeWithBase64(CanfieldLinkStubNamespace, "LoadThumbnailResponse",
                                                           "loadThumbnailResult", packed.data(), packed.size()));
    } else {
      const std::string text = CBase64::Encode(packed.data(), packed.size(), false);
      benchmark::DoNotOptimize(BuildSoapEnvelope(CanfieldLinkStubNamespace, "LoadThumbnailResponse",
                                                 "loadThumbnailResult", text.c_str(), nullptr));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(packed.size()));
}
BENCHMARK_CAPTURE(BM_WriteThumbnailAnswer, EncodedInPlace, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_WriteThumbnailAnswer, EscapedValue, false)->Unit(benchmark::kMicrosecond);

}  // namespace
