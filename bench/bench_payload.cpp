// Benchmarks: compressed SOAP payload encoding and decoding, against plain zlib deflate and uncompress of the same
// data.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "libraries/errors/zqformat.h"
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"

namespace {

// SOAP-like text of the given size: records that repeat in shape, not in content.
std::string SoapText(size_t size) {
  std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<soap:Envelope><soap:Body><Patients>\r\n";
  for (int i = 0; text.size() < size; ++i)
    text += FormatString(
        "<Patient id=\"%d\"><Name>Patient %d</Name><Chart>C%08X</Chart><Visit>2024-%02d-%02d"
        "</Visit></Patient>\r\n",
        i, i * 7919 % 100003, static_cast<unsigned>(i * 2654435761u), i % 12 + 1, i % 28 + 1);
  text.resize(size);
  return text;
}

void BM_PayloadEncode(benchmark::State& state) {
  const std::string text = SoapText(static_cast<size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(ZqVirtualChannel::CompressAndEncodeSoapCall(text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_PayloadDecode(benchmark::State& state) {
  const std::string body = ZqVirtualChannel::CompressAndEncodeSoapCall(SoapText(static_cast<size_t>(state.range(0))));
  for (auto _ : state)
    benchmark::DoNotOptimize(ZqVirtualChannel::DecodeAndDecompressSoapCall(body));
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.counters["body_bytes"] = static_cast<double>(body.size());
}

// zlib alone on the payload's own compressed bytes (the text and its zero),
// into a buffer made once: the floor that the decoder's base64 and buffer
// work are measured against.
void BM_ZlibUncompress(benchmark::State& state) {
  const std::string text = SoapText(static_cast<size_t>(state.range(0)));
  uLongf packedLength = compressBound(text.size() + 1);
  std::vector<Bytef> packed(packedLength);
  compress(packed.data(), &packedLength, reinterpret_cast<const Bytef*>(text.c_str()), text.size() + 1);
  std::vector<Bytef> output(text.size() + 1);
  for (auto _ : state) {
    uLongf length = output.size();
    if (uncompress(output.data(), &length, packed.data(), packedLength) != Z_OK)
      state.SkipWithError("uncompress failed");
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// zlib alone deflating the text and its zero with one stream set up before the
// loop and reset for each text, into a buffer made once: the floor that the
// encoder's base64 and buffer work are measured against.
void BM_ZlibDeflateReusedStream(benchmark::State& state) {
  const std::string text = SoapText(static_cast<size_t>(state.range(0)));
  z_stream stream{};
  deflateInit(&stream, Z_DEFAULT_COMPRESSION);
  std::vector<Bytef> output(compressBound(text.size() + 1));
  for (auto _ : state) {
    deflateReset(&stream);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.c_str()));
    stream.avail_in = static_cast<uInt>(text.size() + 1);
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
      state.SkipWithError("deflate failed");
    benchmark::DoNotOptimize(output.data());
  }
  deflateEnd(&stream);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t size : {int64_t{1} << 10, int64_t{64} << 10, int64_t{1} << 20, int64_t{16} << 20})
    b->Arg(size);
}

BENCHMARK(BM_PayloadEncode)->Apply(Sizes);
BENCHMARK(BM_PayloadDecode)->Apply(Sizes);
BENCHMARK(BM_ZlibUncompress)->Apply(Sizes);
BENCHMARK(BM_ZlibDeflateReusedStream)->Apply(Sizes);

}  // namespace
