// The compressed SOAP payload of a channel packet body: base64 of two lengths and a zlib stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class CLogger;

// Payload bytes (the base64 body decodes to these; integers little-endian):
//   offset 0: u32 C, the number of zlib bytes that follow
//   offset 4: u32 U, the SOAP text's length plus 1 (its zero byte is compressed too)
//   offset 8: C bytes of zlib's compress output (zlib format, default level)
namespace ZqVirtualChannel {

// The largest packet body and the largest uncompressed payload that the
// channel accepts (256 MiB). Lengths read from a peer are checked against it
// before anything is allocated.
inline constexpr uint32_t kMaxPacketLength = 256u * 1024u * 1024u;

// Payload header size: C and U.
inline constexpr uint32_t kPayloadHeaderLength = 8;

// zlib never packs more than about 1032 bytes into one compressed byte; a U
// above kMaxInflateRatio * C + kInflateSlack cannot be genuine.
inline constexpr uint64_t kMaxInflateRatio = 1032;
inline constexpr uint64_t kInflateSlack = 64;

// The deliverable's channel log, for the decoder's lines. The logger is not
// owned and must outlive every later decode; null (the default) writes no
// lines. May be called from any thread.
void SetChannelLogger(CLogger* logger);

// The base64 packet body that carries text (which may hold zero bytes). Throws
// CZqException "Error %d compressing data:\r\n%s" when zlib fails, and
// CZqException when U would exceed kMaxPacketLength.
std::string CompressAndEncodeSoapCall(const std::string& text);

// The SOAP text carried by a base64 packet body; trailing zero bytes are
// dropped. Throws CZqException "Error %d decompressing data" when zlib
// rejects the data, and CZqException when the payload is shorter than its
// header, C exceeds the bytes received, U exceeds kMaxPacketLength or what C
// bytes can inflate to, or U claims a text longer than maxTextLength (checked
// before inflating). The output grows as the data inflates, so a claimed U
// allocates nothing by itself. Every failure is logged to the channel log (the
// report text, then the body's first 512 characters) and passed on.
std::string DecodeAndDecompressSoapCall(std::string_view body, size_t maxTextLength = kMaxPacketLength - 1);

}  // namespace ZqVirtualChannel
