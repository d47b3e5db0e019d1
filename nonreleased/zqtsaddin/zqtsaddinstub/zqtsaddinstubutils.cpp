// The worker's framing on its standard streams and its request dispatcher.
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstubutils.h"

#include <algorithm>
#include <vector>

#include "libraries/errors/logmask.h"
#include "libraries/errors/zqcatch.h"
#include "libraries/errors/zqexception.h"
#include "libraries/zqdatautilitieslib/stringutils.h"
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "libraries/zqwtsvirtualchannelutilslib/virtualchannelpacket.h"
#include "platform/zqutils/zqutils.h"

namespace {

const char kContentLengthField[] = "Content-Length: ";

// The sizes of the chunk a request body is read through.
constexpr size_t kFirstBodyChunk = 4096;
constexpr size_t kLargestBodyChunk = 65536;

// The Content-Length of a head read from standard input, or -1 when it has
// none that can be trusted: each "Content-Length: " runs to the next line
// feed, and two of them that differ leave the body's end ambiguous.
int32_t FindContentLength(const std::string& text) {
  bool found = false;
  std::string firstValue;
  for (size_t at = text.find(kContentLengthField); at != std::string::npos;
       at = text.find(kContentLengthField, at + 1)) {
    const size_t valueStart = at + sizeof kContentLengthField - 1;
    const size_t lineEnd = text.find('\n', valueStart);
    if (lineEnd == std::string::npos)
      return -1;
    std::string value = text.substr(valueStart, lineEnd - valueStart);
    if (!found) {
      found = true;
      firstValue = std::move(value);
    } else if (value != firstValue) {
      return -1;
    }
  }
  return found ? Atol32(firstValue) : -1;
}

}  // namespace

void ReadPacket(CInputStream& input, std::string& text) { LogReadFailure(ReadPacketOrFailure(input, text)); }

std::exception_ptr ReadPacketOrFailure(CInputStream& input, std::string& text) {
  try {
    // The head: lines up to the empty one. At the end of the input every read
    // gives an empty line, so this ends there too.
    size_t headLength = 0;
    std::string line;
    do {
      if (!input.ReadLine(line, kMaxRequestHeadLength - headLength))
        ZQ_THROW("The request head is longer than %u bytes", static_cast<uint32_t>(kMaxRequestHeadLength));
      headLength += line.size() + 1;
      text += line;
      text += '\n';
      if (headLength > kMaxRequestHeadLength)
        ZQ_THROW("The request head is longer than %u bytes", static_cast<uint32_t>(kMaxRequestHeadLength));
    } while (!(text.size() >= 2 && text.compare(text.size() - 2, 2, "\n\n") == 0));

    const int32_t length = FindContentLength(text);
    if (length < 0 || static_cast<uint32_t>(length) > ZqVirtualChannel::kMaxPacketLength)
      ZQ_THROW("Failed to get HTTP content length");
    const bool tooLong = static_cast<size_t>(length) > kMaxRequestBodyLength;

    // The body is taken as it arrives, never allocated from the claimed
    // length: a peer that announces much and sends little costs nothing. The
    // chunk starts small and doubles while the input fills it, up to its
    // largest size.
    size_t remaining = static_cast<size_t>(length);
    std::vector<char> chunk(std::min(remaining, kFirstBodyChunk));
    bool zeroSeen = false;
    while (remaining > 0) {
      const size_t got = input.Read(chunk.data(), std::min(remaining, chunk.size()));
      if (got == 0)
        break;
      remaining -= got;
      // Past a zero byte, or of a body too long to take, the bytes are only
      // consumed, so that the next request starts in the right place.
      if (!zeroSeen && !tooLong) {
        char* end = std::find(chunk.data(), chunk.data() + got, '\0');
        zeroSeen = end != chunk.data() + got;
        text.append(chunk.data(), static_cast<size_t>(end - chunk.data()));
      }
      if (got == chunk.size() && chunk.size() < kLargestBodyChunk && remaining > chunk.size())
        chunk = std::vector<char>(std::min({remaining, 2 * chunk.size(), kLargestBodyChunk}));
    }
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

void LogReadFailure(const std::exception_ptr& failure) {
  if (!failure)
    return;
  try {
    std::rethrow_exception(failure);
  } catch (...) {
    Log("%s", ReportForLog(ZqCatch::GetCurrentExceptionText("Exception reading data from standard input", __LINE__,
                                                            __FILE__, ZqCatch::kKeepException))
                  .c_str());
  }
}

bool IsRequestTooLong(const std::string& text) {
  if (text.size() < 2 || text.compare(text.size() - 2, 2, "\n\n") != 0)
    return false;
  const int32_t length = FindContentLength(text);
  return length >= 0 && static_cast<size_t>(length) > kMaxRequestBodyLength &&
         static_cast<uint32_t>(length) <= ZqVirtualChannel::kMaxPacketLength;
}

void ThrowRequestTooLong(const std::string& text) {
  ZQ_THROW("The request body of %d bytes is longer than the %u bytes a request may carry", FindContentLength(text),
           static_cast<uint32_t>(kMaxRequestBodyLength));
}

void WritePacket(COutputStream& output, const std::string& packetId, const std::string& soapXml, bool flush) {
  if (soapXml.empty())
    return;
  ZqVirtualChannel::SoapPayloadWriter writer(soapXml.size());
  writer.Append(soapXml);
  WritePacket(output, packetId, writer.Finish(), flush);
}

void WritePacket(COutputStream& output, const std::string& packetId, const ZqVirtualChannel::SoapPayloadBody& body,
                 bool flush) {
  body.ThrowIfFailed();
  const std::string head = CVirtualChannelPacket::HeadFor(packetId, body.Length(), TRUE);
  output.WriteText(head);
  if (!head.empty()) {
    // Handed on about a mebibyte at a time; the last part goes with what
    // follows it.
    constexpr size_t kSlice = 1024 * 1024;
    size_t left = body.Length();
    size_t held = 0;
    body.ForEachSlice(kSlice, [&](std::string_view slice) {
      output.WriteBytes(slice);
      left -= slice.size();
      held += slice.size();
      if (left > 0 && held >= kSlice) {
        output.Flush();
        held = 0;
      }
    });
  }
  output.WriteText("\n");
  if (flush)
    output.Flush();
}

void WritePacket(const std::string& packetId, const std::string& soapXml) {
  WritePacket(GetStandardOutput(), packetId, soapXml);
}

void WriteIdle(COutputStream& output) {
  output.WriteText("idle\n");
  output.Flush();
}
