// The HTTP-like packet that carries every message over the channel and the worker's standard streams.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/wintypes/wintypes.h"

// One packet: a head of "\n"-separated lines ending at an empty line, and a
// body of exactly Content-Length bytes. Writers send head + body. A
// Content-Length that is negative, above ZqVirtualChannel::kMaxPacketLength or
// contradicted by another Content-Length line counts as no length at all, so a
// hostile head can never make a reader wait for, or allocate, more than that.
class CVirtualChannelPacket {
 public:
  // The writer: the packet for text under packetId, its body compressed and
  // base64-coded when compressBody is TRUE, the sending program's version in
  // "X-ZqVersion". The result is parsed back, so complete is TRUE. Throws what
  // the payload compression throws.
  CVirtualChannelPacket(const std::string& packetId, const std::string& text, BOOL compressBody);

  // The reader: starts empty and parses length bytes of data.
  CVirtualChannelPacket(const char* data, int length);
  // The same reader over the first length bytes of data, whose body it takes
  // over where it lies instead of copying it (data is left empty when the
  // packet is complete, unchanged otherwise).
  CVirtualChannelPacket(std::string&& data, int length);

  // The same writer with the body and version given: the packet text is formatted
  // from the fixed template and parsed back. body goes into the packet unchanged
  // (moved, not copied, when given as an rvalue).
  static CVirtualChannelPacket FromBody(const std::string& packetId, std::string body, BOOL compressedBody,
                                        const std::string& version);

  // The head the writer puts before a body of bodyLength characters (the
  // sending program's version in "X-ZqVersion"), so that a body held in
  // pieces can follow it; empty when that packet would not parse complete, in
  // which case the writer's packet holds neither head nor body.
  static std::string HeadFor(const std::string& packetId, size_t bodyLength, BOOL compressedBody);

  // Fills the packet from raw bytes. Never fails: malformed input (no line feed,
  // no empty line ending the head, a missing, negative, too large or
  // contradictory Content-Length, too few body bytes) only leaves complete FALSE.
  // Bytes after the body are not part of it. Called on a fresh packet.
  void Parse(const char* data, int length);

  // The text from the packet's start up to and including the line feed of the
  // empty line that ends the head; empty unless complete.
  std::string head;
  // Header name to value for every head line holding ": ", exactly as written
  // (no trimming; a carriage return before the line feed stays in the value).
  // Filled once the head has ended, also when the body is not all there, so a
  // reader may parse a head alone and take the body where it lies.
  std::map<std::string, std::string> headers;
  // The Content-Length bytes after the head; empty unless complete.
  std::string body;
  // TRUE only when the head has ended, a usable Content-Length was found and
  // all of its bytes are present.
  BOOL complete = FALSE;

 private:
  CVirtualChannelPacket() = default;
  // Parse without the body: the body's offset (its length in bodyLength).
  // text holds at least the head; length bytes are there in all.
  size_t ParseHead(std::string_view text, int64_t length, size_t& bodyLength);
};

namespace ZqVirtualChannel {

// A packet head must end within this many bytes. A reader that frames a
// stream with it never holds more than one head, one largest body and one
// read.
inline constexpr size_t kMaxPacketHeadLength = 64 * 1024;

// Where the head that starts data ends (just past the line feed of its empty
// line), or 0 when it has not ended within data. A reader looks only at the
// first kMaxPacketHeadLength bytes and gives up on the stream when they hold
// no end.
[[nodiscard]] size_t FindPacketHeadEnd(std::string_view data);

// The body length a head announces, by the packet reader's rules (its
// "Content-Length" line, repeated lines alike), or -1 when it has no usable
// one: missing, negative, contradicted or above kMaxPacketLength.
int64_t ReadPacketContentLength(std::string_view head);

}  // namespace ZqVirtualChannel
