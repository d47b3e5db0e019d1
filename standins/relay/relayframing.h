// The relay's two readers: request packets cut out of the channel's bytes, and the worker's output read as the add-in
// reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ZqAddinRelay {

// One request packet cut out of the channel's bytes.
struct ChannelPacket {
  std::string wire;      // head + body, exactly as received
  std::string packetId;  // "X-ZqPacketID", empty when missing
  size_t bodyLength = 0;
  // The call client's abort packet: body "AbortSoapCall" and no
  // "Accept-Encoding" line. The worker has nothing to do with it.
  bool abort = false;
};

// Cuts request packets out of a connection's bytes with the channel's packet
// limits. A head that does not end within the head limit, or that announces no
// usable length, breaks the framing: nothing more is read.
class ChannelPacketReader {
 public:
  // Appends the packets that bytes complete to packets; false once the
  // framing is broken (reason then says why).
  bool Feed(std::string_view bytes, std::vector<ChannelPacket>& packets);
  // Bytes of a packet that has not completed yet.
  size_t Buffered() const { return buffer.size() - start; }
  const std::string& BreachReason() const { return reason; }

 private:
  std::string buffer;
  size_t start = 0;
  std::string reason;
};

// One thing the worker's output held.
struct WorkerOutputEvent {
  enum Kind {
    kStrayLine,  // text: a line outside any packet, its line end removed
    kAnswer,     // text: the answer as it goes to the channel; packetId its id
    kIdle,       // the worker is ready for its next request
    kBreach,     // text: why the output broke the limits; nothing more is read
  };
  Kind kind;
  std::string text;
  std::string packetId;
};

// Reads the worker's standard output the way the add-in reads a text-mode
// stream: lines before "POST / HTTP/1.1" are stray; in a head one "\r" before
// each "\n" is dropped; the Content-Length body passes unchanged; the line end
// after it is dropped, the answer going on as head + body + "\n"; "idle" ends
// a request. A head or stray line beyond the head limit, or a head without a
// usable length, is a breach.
class WorkerOutputReader {
 public:
  void Feed(std::string_view bytes, std::vector<WorkerOutputEvent>& events);
  // The output ended: what is left of a line is a stray line; a packet cut
  // short is dropped (an event says so as a stray line of what was cut).
  void Finish(std::vector<WorkerOutputEvent>& events);
  bool Breached() const { return state == State::kBreached; }

 private:
  enum class State { kLine, kHead, kBody, kLineEnd, kBreached };
  void Breach(std::string why, std::vector<WorkerOutputEvent>& events);
  void Compact();

  State state = State::kLine;
  std::string buffer;
  size_t start = 0;
  std::string packet;  // the answer so far: its head, then its body
  size_t headLength = 0;
  size_t bodyLeft = 0;
};

// The value of the header name in a head ("\n" lines), by the packet
// reader's rules; empty when missing.
std::string HeadValue(const std::string& head, const std::string& name);

}  // namespace ZqAddinRelay
