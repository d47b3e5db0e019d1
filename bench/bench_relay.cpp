// Benchmarks: the relay's readers on large packets, cut into the relay's 64 KiB reads, against copying the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "standins/relay/relayframing.h"

namespace {

// Each Feed call gets at most this many bytes, and the last slice of an input is shorter, because
// substr clamps its count at the string's end.
constexpr size_t kReadSize = 64 * 1024;

// The head's line ending is e, and its Content-Length is length, which each benchmark sets to the
// body size: Head(65536, "\n") holds "Content-Length: 65536".
std::string Head(size_t length, const char* e) {
  const std::string end = e;
  return "POST / HTTP/1.1" + end + "Content-Encoding: deflate" + end + "Content-Length: " + std::to_string(length) +
         end + "Content-Type: text/xml; charset=utf-8" + end + "Accept-Encoding: deflate" + end +
         "X-ZqPacketID: 0123456789abcdef0123456789abcdef" + end + "X-ZqVersion: 1.0.0.1" + end + end;
}

// A base64 body of the given size, as the worker's answers carry.
std::string Body(size_t size) {
  std::string body(size, 'A');
  // Bits 26 to 31 of the product pick one of the 64 characters, so the body is not one repeated
  // letter.
  for (size_t i = 0; i < size; ++i)
    body[i] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(i * 2654435761u) >> 26 & 63];
  return body;
}

void BM_WorkerOutputAnswer(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  // The worker's output uses "\r\n" line ends and has "\r\nidle\r\n" after the body.
  const std::string output = Head(size, "\r\n") + Body(size) + "\r\nidle\r\n";
  for (auto _ : state) {
    // The reader and its event vector are made anew in every iteration, so each pass parses from
    // the first byte and their construction is timed too.
    ZqAddinRelay::WorkerOutputReader reader;
    std::vector<ZqAddinRelay::WorkerOutputEvent> events;
    for (size_t at = 0; at < output.size(); at += kReadSize)
      reader.Feed(std::string_view(output).substr(at, kReadSize), events);
    benchmark::DoNotOptimize(events.data());
  }
  // The byte rate counts the whole output, head and trailer included, not only the body.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(output.size()));
}
BENCHMARK(BM_WorkerOutputAnswer)->Arg(64 << 10)->Arg(4 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

void BM_ChannelRequest(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  // Channel input uses bare "\n" line ends and ends right after the body.
  const std::string input = Head(size, "\n") + Body(size);
  for (auto _ : state) {
    ZqAddinRelay::ChannelPacketReader reader;
    std::vector<ZqAddinRelay::ChannelPacket> packets;
    for (size_t at = 0; at < input.size(); at += kReadSize)
      reader.Feed(std::string_view(input).substr(at, kReadSize), packets);
    benchmark::DoNotOptimize(packets.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(input.size()));
}
BENCHMARK(BM_ChannelRequest)->Arg(64 << 10)->Arg(4 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

// The floor: the same bytes appended read by read into one string, nothing parsed.
void BM_CopyOnly(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const std::string input = Head(size, "\n") + Body(size);
  for (auto _ : state) {
    // The copy starts empty each pass, so the string's growth by reallocation is inside the
    // timing.
    std::string copy;
    for (size_t at = 0; at < input.size(); at += kReadSize)
      copy.append(std::string_view(input).substr(at, kReadSize));
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(input.size()));
}
BENCHMARK(BM_CopyOnly)->Arg(64 << 10)->Arg(4 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
