// The channel packet: writing it from the fixed template and parsing it from raw bytes.
#include "libraries/zqwtsvirtualchannelutilslib/virtualchannelpacket.h"

#include <climits>
#include <string_view>

#include "libraries/errors/zqformat.h"
#include "libraries/zqdatautilitieslib/stringutils.h"
#include "libraries/zqsystemutilitieslib/systemutils.h"
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "platform/version/moduleversion.h"
#include "platform/wintypes/uncoveredscan.h"

namespace {

const char kContentLength[] = "Content-Length";

// The version the sending program puts into "X-ZqVersion": the file version
// of the program the process runs (this build's own for the worker, the one a
// host program registered on the calling side).
std::string SenderVersion() {
  const auto text = [](const ZqVersion::FileVersion& version) {
    return FormatString("%i.%i.%i.%i", version[0], version[1], version[2], version[3]);
  };
  // A host program may register its version at any time; without one the
  // answer depends only on the program's own file, so it is worked out once
  // (it costs a walk of the file's path, and every packet carries it).
  ZqVersion::FileVersion version;
  if (ZqVersion::GetRegisteredHostProgramVersion(version))
    return text(version);
  static const std::string own = [&] {
    const std::string path = GetModulePath(nullptr);
    return ZqVersion::GetUnhostedFileVersionFrom(ZqVersion::GetOwnModule(), path, version) ? text(version)
                                                                                           : std::string();
  }();
  return own;
}

}  // namespace

namespace ZqVirtualChannel {

ZQ_UNCOVERED_BYTE_SCAN size_t FindPacketHeadEnd(std::string_view data) {
  if (!data.empty() && data[0] == '\n')
    return 1;
  const size_t blank = data.find("\n\n");
  return blank == std::string_view::npos ? 0 : blank + 2;
}

int64_t ReadPacketContentLength(std::string_view head) {
  const std::string_view name = "Content-Length: ";
  int64_t length = -1;
  std::string_view seen;
  bool found = false;
  size_t lineStart = 0;
  while (lineStart < head.size()) {
    size_t lineEnd = head.find('\n', lineStart);
    if (lineEnd == std::string_view::npos)
      lineEnd = head.size();
    const std::string_view line = head.substr(lineStart, lineEnd - lineStart);
    if (line.size() >= name.size() && line.substr(0, name.size()) == name && line.find(": ") == name.size() - 2) {
      const std::string_view value = line.substr(name.size());
      if (found && value != seen)
        return -1;
      found = true;
      seen = value;
      length = Atol32(value);
    }
    lineStart = lineEnd + 1;
  }
  if (length < 0 || length > int64_t{kMaxPacketLength})
    return -1;
  return length;
}

}  // namespace ZqVirtualChannel

CVirtualChannelPacket::CVirtualChannelPacket(const std::string& packetId, const std::string& text, BOOL compressBody)
    : CVirtualChannelPacket(FromBody(packetId, compressBody ? ZqVirtualChannel::CompressAndEncodeSoapCall(text) : text,
                                     compressBody, SenderVersion())) {}

CVirtualChannelPacket::CVirtualChannelPacket(const char* data, int length) { Parse(data, length); }

namespace {

// The head lines of the fixed template for a body of bodyLength characters.
std::string FormatHead(const std::string& packetId, size_t bodyLength, BOOL compressedBody,
                       const std::string& version) {
  // The body's length goes into the head as "%d"; a body beyond the 32-bit
  // range cannot be announced (the payload coder never makes one).
  return FormatString(
      "POST / HTTP/1.1\nContent-Encoding: deflate\nContent-Length: %d\nContent-Type: text/xml; "
      "charset=utf-8%s\nX-ZqPacketID: %s\nX-ZqVersion: %s\n\n",
      static_cast<int32_t>(bodyLength), compressedBody ? "\nAccept-Encoding: deflate" : "", packetId.c_str(),
      version.c_str());
}

}  // namespace

CVirtualChannelPacket CVirtualChannelPacket::FromBody(const std::string& packetId, std::string body,
                                                      BOOL compressedBody, const std::string& version) {
  const std::string text = FormatHead(packetId, body.size(), compressedBody, version);
  // Parsed as the head followed by the body, which is taken over, not copied
  // behind the head; the packet's length is taken as an int, as Parse's is.
  CVirtualChannelPacket packet;
  size_t bodyLength = 0;
  const int length = static_cast<int>(text.size() + body.size());
  packet.ParseHead(text, length, bodyLength);
  if (packet.complete) {
    body.resize(bodyLength);
    packet.body = std::move(body);
  }
  return packet;
}

std::string CVirtualChannelPacket::HeadFor(const std::string& packetId, size_t bodyLength, BOOL compressedBody) {
  const std::string text = FormatHead(packetId, bodyLength, compressedBody, SenderVersion());
  CVirtualChannelPacket packet;
  size_t parsedLength = 0;
  packet.ParseHead(text, static_cast<int>(text.size() + bodyLength), parsedLength);
  return packet.complete && parsedLength == bodyLength ? packet.head : std::string();
}

CVirtualChannelPacket::CVirtualChannelPacket(std::string&& data, int length) {
  size_t bodyLength = 0;
  const size_t bodyStart =
      ParseHead(std::string_view(data.data(), length > 0 ? static_cast<size_t>(length) : 0), length, bodyLength);
  if (complete) {
    // The body stays where it arrived: only the head before it is moved out.
    data.resize(bodyStart + bodyLength);
    data.erase(0, bodyStart);
    body = std::move(data);
  }
}

void CVirtualChannelPacket::Parse(const char* data, int length) {
  size_t bodyLength = 0;
  const size_t bodyStart =
      ParseHead(std::string_view(data != nullptr && length > 0 ? data : "", data != nullptr && length > 0 ? length : 0),
                length, bodyLength);
  if (complete)
    body.assign(data + bodyStart, bodyLength);
}

size_t CVirtualChannelPacket::ParseHead(std::string_view text, int64_t length, size_t& bodyLength) {
  complete = FALSE;
  if (text.empty() || length <= 0)
    return 0;

  int64_t contentLength = -1;
  bool lengthSeen = false;
  bool lengthContradicted = false;
  std::string lengthValue;

  size_t lineStart = 0;
  size_t lineEnd = text.find('\n');
  if (lineEnd == std::string_view::npos)
    return 0;
  size_t headEnd = 0;
  for (;;) {
    const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    if (line.empty()) {
      headEnd = lineEnd + 1;
      break;
    }
    const size_t separator = line.size() >= 2 ? line.find(": ") : std::string_view::npos;
    if (separator != std::string_view::npos) {
      std::string name(line.substr(0, separator));
      std::string value(line.substr(separator + 2));
      if (name == kContentLength) {
        // Repeating the same line is harmless; two different lengths leave the
        // body's end ambiguous, so such a head has no usable length.
        if (lengthSeen && lengthValue != value)
          lengthContradicted = true;
        lengthSeen = true;
        lengthValue = value;
        contentLength = Atol32(value);
      }
      headers[name] = std::move(value);
    }
    lineStart = lineEnd + 1;
    lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string_view::npos)
      return 0;
  }

  if (lengthContradicted || contentLength < 0 || contentLength > int64_t{ZqVirtualChannel::kMaxPacketLength})
    return 0;
  // 64-bit sum: a length near the 32-bit limit must never wrap round and pass.
  if (static_cast<int64_t>(length) < static_cast<int64_t>(headEnd) + contentLength)
    return 0;

  complete = TRUE;
  head.assign(text.substr(0, headEnd));
  bodyLength = static_cast<size_t>(contentLength);
  return headEnd;
}
