// Compressing a SOAP text into a base64 packet body and decoding such a body back to its text.
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "libraries/errors/zqcatch.h"
#include "libraries/errors/zqexception.h"
#include "libraries/logging/logger.h"
#include "libraries/logging/logmask.h"
#include "libraries/zqdatautilitieslib/base64.h"

namespace ZqVirtualChannel {

namespace {

std::atomic<CLogger*> g_channelLogger{nullptr};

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
// so such an answer is inflated in place and never copied. Blocks after the
// first are copied into the text at the end, so they are left unfilled until
// zlib writes them: only what the data inflates to is ever written. Returns
// zlib's result; text holds what was inflated.
int Inflate(const BYTE* compressed, uint32_t compressedLength, uint32_t limit, std::string& text) {
  z_stream stream{};
  stream.next_in = const_cast<Bytef*>(compressed);
  stream.avail_in = compressedLength;
  int result = inflateInit(&stream);
  if (result != Z_OK)
    return result;
  constexpr size_t kFirstBlock = 64 * 1024;
  constexpr size_t kFirstBlockRatio = 2;
  struct Block {
    std::unique_ptr<char[]> bytes;
    size_t size;
  };
  std::string first;
  std::vector<Block> more;
  size_t allocated = 0;
  try {
    do {
      if (stream.avail_out == 0 && allocated < limit) {
        const size_t wanted =
            allocated == 0 ? std::max(kFirstBlock, kFirstBlockRatio * size_t{compressedLength}) : allocated;
        const size_t size = std::min<size_t>(limit - allocated, std::max(kFirstBlock, wanted));
        char* block;
        if (allocated == 0) {
          first.resize(size);
          block = first.data();
        } else {
          block = more.emplace_back(Block{std::unique_ptr<char[]>(new char[size]), size}).bytes.get();
        }
        allocated += size;
        stream.next_out = reinterpret_cast<Bytef*>(block);
        stream.avail_out = static_cast<uInt>(size);
      }
      result = inflate(&stream, Z_NO_FLUSH);
    } while (result == Z_OK);
  } catch (...) {
    inflateEnd(&stream);
    throw;
  }
  inflateEnd(&stream);
  if (!more.empty())
    more.back().size -= stream.avail_out;
  else
    first.resize(first.size() - stream.avail_out);
  const size_t total = stream.total_out;
  // uncompress's own reading of the end: input that stops short of the
  // stream's end while output room is left is corrupt data.
  if (result == Z_STREAM_END)
    result = Z_OK;
  else if (result == Z_NEED_DICT || (result == Z_BUF_ERROR && total < limit))
    result = Z_DATA_ERROR;
  if (result == Z_OK && more.empty()) {
    text.swap(first);
  } else if (result == Z_OK) {
    text.reserve(total);
    text += first;
    std::string().swap(first);
    for (Block& block : more) {
      text.append(block.bytes.get(), block.size);
      block.bytes.reset();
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

  // Compressed straight behind the header, so the payload is one buffer. It
  // is left unfilled: only the header and what deflate writes are read, and
  // the bound's room beyond them is never touched. The thread keeps a buffer
  // of up to kKeptPayloadBuffer bytes for the next text, so that answers of a
  // few megabytes do not map and fault in fresh memory at every call; a
  // larger one is let go when the text is done.
  constexpr size_t kKeptPayloadBuffer = 8 * 1024 * 1024;
  thread_local std::unique_ptr<BYTE[]> kept;
  thread_local size_t keptSize = 0;
  const size_t needed = kPayloadHeaderLength + bound;
  std::unique_ptr<BYTE[]> large;
  BYTE* payload;
  if (needed <= kKeptPayloadBuffer) {
    if (keptSize < needed) {
      kept.reset();
      keptSize = 0;
      kept.reset(new BYTE[needed]);
      keptSize = needed;
    }
    payload = kept.get();
  } else {
    large.reset(new BYTE[needed]);
    payload = large.get();
  }
  uLongf compressedLength = bound;
  thread_local ThreadDeflater deflater;
  const int result = deflater.Deflate(reinterpret_cast<const Bytef*>(text.c_str()), uncompressedLength,
                                      payload + kPayloadHeaderLength, compressedLength);
  if (result != Z_OK)
    ZQ_THROW("Error %d compressing data:\r\n%s", result, text.c_str());

  PutUInt32(payload, static_cast<uint32_t>(compressedLength));
  PutUInt32(payload + 4, uncompressedLength);
  return CBase64::Encode(payload, kPayloadHeaderLength + compressedLength, false);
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
      logger->WriteLine(MaskSsnForLog(body, kLoggedExcerptLength));
    }
    throw;
  }
}

// The decoding state of one body: the base64 decoder, the piece of payload it
// gave last, the inflater and the piece of text it gave last.
// Its buffers are no larger than the body and the text can need, so that a
// small call costs no piece-sized allocation, and are left unfilled: only what
// the decoder and the inflater wrote is read.
constexpr size_t kFirstTextBuffer = 16 * 1024;
struct SoapTextPieces::Stream {
  explicit Stream(size_t bodyLength)
      : payload(new BYTE[CBase64PieceDecoder::MaxBytes(std::min(bodyLength, kPayloadPieceLength)) + 3]) {}
  ~Stream() {
    if (inflating)
      inflateEnd(&zstream);
  }

  CBase64PieceDecoder decoder;
  size_t bodyPos = 0;
  bool bodyDone = false;
  bool readFailed = false;
  std::unique_ptr<BYTE[]> payload;
  size_t payloadStart = 0, payloadEnd = 0;
  size_t payloadLength = 0;  // decoded so far
  uint32_t compressedLength = 0, uncompressedLength = 0;
  uint32_t compressedLeft = 0;  // of the C bytes, not yet handed to zlib
  z_stream zstream{};
  bool inflating = false;
  bool streamEnded = false;
  size_t inflated = 0;
  std::unique_ptr<char[]> text;
  size_t textSize = 0;
  bool textFilled = false;  // the last inflate filled the whole text buffer
  size_t textStart = 0, textEnd = 0;
  size_t zerosToGive = 0;  // zero bytes that text which followed showed not to be trailing
  size_t zerosHeld = 0;    // zero bytes at the end of what was inflated so far
};

SoapTextPieces::SoapTextPieces(std::string_view body, size_t maxTextLength, size_t startLength)
    : SoapTextPieces(
          body.size(), [body](size_t at, size_t length) { return body.substr(at, length); }, maxTextLength,
          startLength) {}

SoapTextPieces::SoapTextPieces(size_t bodyLength, PacketBodyReader reader, size_t maxTextLength, size_t startLength)
    : m_stream(std::make_unique<Stream>(bodyLength)),
      m_bodyLength(bodyLength),
      m_reader(std::move(reader)),
      m_maxTextLength(maxTextLength),
      m_startLength(startLength) {}

SoapTextPieces::~SoapTextPieces() = default;

size_t SoapTextPieces::Fail() {
  m_failed = true;
  m_stream.reset();
  return 0;
}

// Decodes the next piece of the body into the payload buffer; 0 once the body
// is decoded to its end.
size_t SoapTextPieces::DecodeMore() {
  Stream& s = *m_stream;
  size_t length = 0;
  while (length == 0 && !s.bodyDone) {
    if (s.bodyPos < m_bodyLength) {
      const size_t wanted = std::min(kPayloadPieceLength, m_bodyLength - s.bodyPos);
      const std::string_view piece = m_reader(s.bodyPos, wanted).substr(0, wanted);
      if (piece.empty()) {
        // The body could not be read: it ends here, as a failure.
        s.readFailed = true;
        s.bodyDone = true;
        break;
      }
      s.bodyPos += piece.size();
      length = s.decoder.Feed(piece, s.payload.get());
    } else {
      length = s.decoder.Finish(s.payload.get());
      s.bodyDone = true;
    }
  }
  s.payloadStart = 0;
  s.payloadEnd = length;
  s.payloadLength += length;
  return length;
}

// Reads the header and applies every check made before inflating.
bool SoapTextPieces::Start() {
  Stream& s = *m_stream;
  BYTE header[kPayloadHeaderLength];
  size_t have = 0;
  while (have < kPayloadHeaderLength) {
    if (s.payloadStart == s.payloadEnd && DecodeMore() == 0)
      return false;
    const size_t take = std::min(kPayloadHeaderLength - have, s.payloadEnd - s.payloadStart);
    memcpy(header + have, s.payload.get() + s.payloadStart, take);
    have += take;
    s.payloadStart += take;
  }
  s.compressedLength = GetUInt32(header);
  s.uncompressedLength = GetUInt32(header + 4);
  const uint32_t u = s.uncompressedLength;
  if (u == 0 || u > kMaxPacketLength || u > kMaxInflateRatio * s.compressedLength + kInflateSlack ||
      u - 1 > m_maxTextLength)
    return false;
  s.compressedLeft = s.compressedLength;
  if (inflateInit(&s.zstream) != Z_OK)
    return false;
  s.inflating = true;
  // The text buffer starts small and doubles while the inflater fills it,
  // up to a piece: a short text costs no piece-sized buffer.
  s.textSize = std::min<size_t>({kPayloadPieceLength, u, kFirstTextBuffer});
  s.text.reset(new char[s.textSize]);
  return true;
}

// Inflates the next piece of text into the text buffer and returns its
// length; 0 at the stream's end. A stream that needs more than the C bytes or
// gives more than U bytes fails, as it fails whole.
size_t SoapTextPieces::Inflate() {
  Stream& s = *m_stream;
  for (;;) {
    if (s.zstream.avail_in == 0) {
      if (s.payloadStart == s.payloadEnd && s.compressedLeft > 0)
        DecodeMore();
      const size_t feed = std::min<size_t>(s.payloadEnd - s.payloadStart, s.compressedLeft);
      if (feed == 0)
        return Fail();  // the input ends before the stream does
      s.zstream.next_in = s.payload.get() + s.payloadStart;
      s.zstream.avail_in = static_cast<uInt>(feed);
      s.payloadStart += feed;
      s.compressedLeft -= static_cast<uint32_t>(feed);
    }
    // Read has given out all the buffer held, so a larger one replaces it
    // without a copy.
    if (s.textFilled && s.textSize < kPayloadPieceLength) {
      s.textSize = std::min<size_t>({kPayloadPieceLength, 2 * s.textSize, s.uncompressedLength});
      s.text.reset(new char[s.textSize]);
    }
    const size_t room = std::min(s.textSize, size_t{s.uncompressedLength} - s.inflated);
    s.zstream.next_out = reinterpret_cast<Bytef*>(s.text.get());
    s.zstream.avail_out = static_cast<uInt>(room);
    const int result = inflate(&s.zstream, Z_NO_FLUSH);
    const size_t produced = room - s.zstream.avail_out;
    s.inflated += produced;
    s.textFilled = produced == s.textSize;
    if (result == Z_STREAM_END) {
      s.streamEnded = true;
      return produced;
    }
    if (result == Z_BUF_ERROR && s.zstream.avail_in != 0)
      return Fail();  // U bytes made and the stream goes on
    if (result != Z_OK && result != Z_BUF_ERROR)
      return Fail();
    if (produced > 0)
      return produced;
  }
}

size_t SoapTextPieces::Read(char* buffer, size_t capacity) {
  if (m_failed || capacity == 0)
    return 0;
  if (!m_started) {
    m_started = true;
    if (!Start())
      return Fail();
  }
  Stream& s = *m_stream;
  for (;;) {
    size_t given = 0;
    if (s.zerosToGive > 0) {
      given = std::min(s.zerosToGive, capacity);
      memset(buffer, 0, given);
      s.zerosToGive -= given;
    } else if (s.textStart < s.textEnd) {
      given = std::min(s.textEnd - s.textStart, capacity);
      memcpy(buffer, s.text.get() + s.textStart, given);
      s.textStart += given;
    }
    if (given > 0) {
      if (m_textStart.size() < m_startLength)
        m_textStart.append(buffer, std::min(given, m_startLength - m_textStart.size()));
      m_textLength += given;
      return given;
    }
    if (m_ended)
      return 0;
    if (s.streamEnded) {
      // Decoded to its end for the payload's length, which the log reports
      // and which must hold the C bytes claimed.
      while (DecodeMore() > 0) {
      }
      if (s.readFailed || size_t{s.compressedLength} > s.payloadLength - kPayloadHeaderLength)
        return Fail();
      m_ended = true;
      return 0;
    }
    const size_t produced = Inflate();
    if (m_failed)
      return 0;
    // Zero bytes at the end of what was inflated so far are held back: only
    // text that follows them shows they are not the text's trailing zeros.
    size_t end = produced;
    while (end > 0 && s.text[end - 1] == '\0')
      --end;
    if (end == 0) {
      s.zerosHeld += produced;
    } else {
      s.zerosToGive = s.zerosHeld;
      s.zerosHeld = produced - end;
    }
    s.textStart = 0;
    s.textEnd = end;
  }
}

void SoapTextPieces::LogDecoded() const {
  CLogger* const logger = g_channelLogger.load();
  if (logger == nullptr || m_stream == nullptr)
    return;
  logger->Log("Decoded %d of base64 into %d bytes: %u compressed, %u uncompressed", LoggedLength(m_bodyLength),
              LoggedLength(m_stream->payloadLength), m_stream->compressedLength, m_stream->uncompressedLength);
  logger->Log("Uncompress result %d with size %u", Z_OK, m_stream->uncompressedLength);
}

}  // namespace ZqVirtualChannel
