// Compressing a SOAP text into a base64 packet body and decoding such a body back to its text.
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "libraries/errors/zqcatch.h"
#include "libraries/errors/zqexception.h"
#include "libraries/logging/logger.h"
#include "libraries/zqdatautilitieslib/base64.h"

namespace ZqVirtualChannel {

namespace {

std::atomic<CLogger*> g_channelLogger{nullptr};

// How much of a failed body the channel log keeps.
constexpr size_t kLoggedBodyLength = 512;

void PutUInt32(BYTE* at, uint32_t value) {
  at[0] = static_cast<BYTE>(value);
  at[1] = static_cast<BYTE>(value >> 8);
  at[2] = static_cast<BYTE>(value >> 16);
  at[3] = static_cast<BYTE>(value >> 24);
}

uint32_t GetUInt32(const BYTE* at) {
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

// Lengths as the channel log prints them: 32-bit.
int32_t LoggedLength(size_t length) { return static_cast<int32_t>(static_cast<uint32_t>(length)); }

// Inflates the compressed bytes into at most limit bytes of output, as zlib's
// uncompress does into a buffer of that size and with its result codes, but in
// blocks that double as the output grows: a header may claim far more than the
// data holds. The first block already holds a limit within kFirstBlockRatio
// times the compressed length, which every genuine answer carrying a file is,
// so such an answer is inflated in place and never copied. Returns zlib's
// result; text holds what was inflated.
int Inflate(const BYTE* compressed, uint32_t compressedLength, uint32_t limit, std::string& text) {
  z_stream stream{};
  stream.next_in = const_cast<Bytef*>(compressed);
  stream.avail_in = compressedLength;
  int result = inflateInit(&stream);
  if (result != Z_OK)
    return result;
  constexpr size_t kFirstBlock = 64 * 1024;
  constexpr size_t kFirstBlockRatio = 2;
  std::vector<std::string> blocks;
  size_t allocated = 0;
  try {
    do {
      if (stream.avail_out == 0 && allocated < limit) {
        const size_t wanted =
            allocated == 0 ? std::max(kFirstBlock, kFirstBlockRatio * size_t{compressedLength}) : allocated;
        const size_t size = std::min<size_t>(limit - allocated, std::max(kFirstBlock, wanted));
        allocated += size;
        std::string& block = blocks.emplace_back(size, '\0');
        stream.next_out = reinterpret_cast<Bytef*>(block.data());
        stream.avail_out = static_cast<uInt>(size);
      }
      result = inflate(&stream, Z_NO_FLUSH);
    } while (result == Z_OK);
  } catch (...) {
    inflateEnd(&stream);
    throw;
  }
  inflateEnd(&stream);
  if (!blocks.empty())
    blocks.back().resize(blocks.back().size() - stream.avail_out);
  const size_t total = stream.total_out;
  // uncompress's own reading of the end: input that stops short of the
  // stream's end while output room is left is corrupt data.
  if (result == Z_STREAM_END)
    result = Z_OK;
  else if (result == Z_NEED_DICT || (result == Z_BUF_ERROR && total < limit))
    result = Z_DATA_ERROR;
  if (result == Z_OK && blocks.size() == 1) {
    text.swap(blocks.front());
  } else if (result == Z_OK) {
    text.reserve(total);
    for (std::string& block : blocks) {
      text += block;
      std::string().swap(block);
    }
  }
  return result;
}

// The calling thread's deflate stream, set up once and reset for each text:
// setting a stream up costs far more than deflating a small text. Its
// parameters are compress()'s, so the output is byte for byte the same.
class ThreadDeflater {
 public:
  ThreadDeflater() { status = deflateInit(&stream, Z_DEFAULT_COMPRESSION); }
  ~ThreadDeflater() {
    if (status == Z_OK)
      deflateEnd(&stream);
  }
  ThreadDeflater(const ThreadDeflater&) = delete;
  ThreadDeflater& operator=(const ThreadDeflater&) = delete;

  // Deflates input into output (at least compressBound(inputLength) bytes);
  // Z_OK and the output's length, or zlib's error as compress() reports it.
  int Deflate(const Bytef* input, uLong inputLength, Bytef* output, uLongf& outputLength) {
    if (status != Z_OK)
      return status;
    if (deflateReset(&stream) != Z_OK)
      return Z_STREAM_ERROR;
    stream.next_in = const_cast<Bytef*>(input);
    stream.avail_in = static_cast<uInt>(inputLength);
    stream.next_out = output;
    stream.avail_out = static_cast<uInt>(outputLength);
    const int result = deflate(&stream, Z_FINISH);
    outputLength = stream.total_out;
    if (result == Z_STREAM_END)
      return Z_OK;
    return result == Z_OK ? Z_BUF_ERROR : result;
  }

 private:
  z_stream stream{};
  int status;
};

}  // namespace

void SetChannelLogger(CLogger* logger) { g_channelLogger.store(logger); }

std::string CompressAndEncodeSoapCall(const std::string& text) {
  if (text.size() >= kMaxPacketLength)
    ZQ_THROW("A SOAP text of %u bytes is too large to send (at most %u bytes)",
             static_cast<uint32_t>(std::min<size_t>(text.size(), UINT32_MAX)), kMaxPacketLength - 1);
  // The text's own terminating zero byte is compressed with it.
  const uint32_t uncompressedLength = static_cast<uint32_t>(text.size()) + 1;
  const uLong bound = compressBound(uncompressedLength);

  // Compressed straight behind the header, so the payload is one buffer.
  std::vector<BYTE> payload(kPayloadHeaderLength + bound);
  uLongf compressedLength = bound;
  thread_local ThreadDeflater deflater;
  const int result = deflater.Deflate(reinterpret_cast<const Bytef*>(text.c_str()), uncompressedLength,
                                      payload.data() + kPayloadHeaderLength, compressedLength);
  if (result != Z_OK)
    ZQ_THROW("Error %d compressing data:\r\n%s", result, text.c_str());

  PutUInt32(payload.data(), static_cast<uint32_t>(compressedLength));
  PutUInt32(payload.data() + 4, uncompressedLength);
  return CBase64::Encode(payload.data(), kPayloadHeaderLength + compressedLength, false);
}

std::string DecodeAndDecompressSoapCall(std::string_view body, size_t maxTextLength) {
  CLogger* const logger = g_channelLogger.load();
  try {
    const std::vector<BYTE> payload = CBase64::Decode(body);
    if (payload.size() < kPayloadHeaderLength)
      ZQ_THROW("Compressed payload of %u bytes is shorter than its %u-byte header",
               static_cast<uint32_t>(payload.size()), kPayloadHeaderLength);
    const uint32_t compressedLength = GetUInt32(payload.data());
    const uint32_t uncompressedLength = GetUInt32(payload.data() + 4);
    if (logger)
      logger->Log("Decoded %d of base64 into %d bytes: %u compressed, %u uncompressed", LoggedLength(body.size()),
                  LoggedLength(payload.size()), compressedLength, uncompressedLength);

    // The lengths come from the sender: they are checked against what arrived
    // and what zlib can produce before the output is allocated.
    const size_t received = payload.size() - kPayloadHeaderLength;
    if (compressedLength > received)
      ZQ_THROW("Compressed payload claims %u compressed bytes but carries %u", compressedLength,
               static_cast<uint32_t>(received));
    if (uncompressedLength > kMaxPacketLength ||
        uncompressedLength > kMaxInflateRatio * compressedLength + kInflateSlack)
      ZQ_THROW("Compressed payload claims %u uncompressed bytes, more than %u compressed bytes can hold",
               uncompressedLength, compressedLength);
    // The caller's cap on the text is applied before anything is inflated.
    if (uncompressedLength - 1 > maxTextLength && uncompressedLength > 0)
      ZQ_THROW("Compressed payload claims a SOAP text of %u bytes, more than the %u bytes allowed",
               uncompressedLength - 1, static_cast<uint32_t>(std::min<size_t>(maxTextLength, UINT32_MAX)));

    // The output grows as the data inflates, up to U: a U larger than the
    // data holds costs nothing.
    std::string text;
    const int result = Inflate(payload.data() + kPayloadHeaderLength, compressedLength, uncompressedLength, text);
    if (logger)
      logger->Log("Uncompress result %d with size %u", result, uncompressedLength);
    if (result != Z_OK)
      ZQ_THROW("Error %d decompressing data", result);

    // Zero bytes at the end, the terminator among them, are not text; a U
    // larger than the data would only have added more of them.
    const size_t end = text.find_last_not_of('\0');
    text.resize(end == std::string::npos ? 0 : end + 1);
    return text;
  } catch (...) {
    if (logger) {
      logger->Log("Error: %s",
                  ZqCatch::GetCurrentExceptionText("ZqVirtualChannel::DecodeAndDecompressSoapCall", 1).c_str());
      logger->WriteLine(std::string(body.substr(0, kLoggedBodyLength)));
    }
    throw;
  }
}

}  // namespace ZqVirtualChannel
