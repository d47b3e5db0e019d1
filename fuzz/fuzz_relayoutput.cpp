// Fuzz target: the relay's reading of the worker's output (stray lines, "\r\n" heads, "idle", bodies, limits) in any
// pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "libraries/zqwtsvirtualchannelutilslib/virtualchannelpacket.h"
#include "standins/relay/relayframing.h"

// Input: one byte of piece size (0 means 1), then the worker's output. Every
// answer must be a packet the channel's own reader takes whole, with one "\n"
// after its body.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  const size_t pieceSize = data[0] == 0 ? 1 : data[0];
  const std::string_view output(reinterpret_cast<const char*>(data + 1), size - 1);

  ZqAddinRelay::WorkerOutputReader reader;
  std::vector<ZqAddinRelay::WorkerOutputEvent> events;
  for (size_t at = 0; at < output.size() && !reader.Breached(); at += pieceSize)
    reader.Feed(output.substr(at, pieceSize), events);
  reader.Finish(events);

  size_t answerBytes = 0;
  for (const ZqAddinRelay::WorkerOutputEvent& event : events) {
    if (event.kind == ZqAddinRelay::WorkerOutputEvent::kStrayLine &&
        event.text.size() > ZqVirtualChannel::kMaxPacketHeadLength)
      abort();
    if (event.kind != ZqAddinRelay::WorkerOutputEvent::kAnswer)
      continue;
    const std::string& answer = event.text;
    answerBytes += answer.size();
    if (answer.empty() || answer.back() != '\n')
      abort();
    const std::string wire = answer.substr(0, answer.size() - 1);
    const size_t headEnd =
        ZqVirtualChannel::FindPacketHeadEnd(std::string_view(wire).substr(0, ZqVirtualChannel::kMaxPacketHeadLength));
    if (headEnd == 0)
      abort();
    const CVirtualChannelPacket packet(wire.data(), static_cast<int>(wire.size()));
    if (!packet.complete || packet.head.size() + packet.body.size() != wire.size())
      abort();
    const auto id = packet.headers.find("X-ZqPacketID");
    if (event.packetId != (id == packet.headers.end() ? std::string() : id->second))
      abort();
  }
  // Nothing is made up: answers come from the output's own bytes, each
  // gaining at most its closing line feed.
  if (answerBytes > output.size() + events.size())
    abort();
  return 0;
}
