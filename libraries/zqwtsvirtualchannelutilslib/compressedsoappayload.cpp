// Compressing a SOAP text into a base64 packet body and decoding such a body back to its text.
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "libraries/errors/logmask.h"
#include "libraries/errors/zqcatch.h"
#include "libraries/errors/zqexception.h"
#include "libraries/logging/logger.h"
#include "libraries/zqdatautilitieslib/base64.h"
#include "libraries/zqwendmarksharedlib/zqxmlutils.h"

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
// parameters are compress()'s, so the output is byte for byte the same. A
// writer that finds it in use (one text coded inside another's writing) sets
// up a stream of its own.
class ThreadDeflater {
 public:
  ThreadDeflater() { status = deflateInit(&stream, Z_DEFAULT_COMPRESSION); }
  ~ThreadDeflater() {
    if (status == Z_OK)
      deflateEnd(&stream);
  }
  ThreadDeflater(const ThreadDeflater&) = delete;
  ThreadDeflater& operator=(const ThreadDeflater&) = delete;

  // The stream, reset, or null when it is in use; status tells a failed set-up.
  z_stream* Take() {
    if (busy)
      return nullptr;
    if (status == Z_OK && deflateReset(&stream) != Z_OK)
      status = Z_STREAM_ERROR;
    busy = true;
    return &stream;
  }
  void Give() { busy = false; }
  int Status() const { return status; }

 private:
  z_stream stream{};
  int status;
  bool busy = false;
};

thread_local ThreadDeflater t_deflater;

// Staged text is deflated a block at a time; deflate's output is coded a block
// at a time.
constexpr size_t kStagedTextLength = 64 * 1024;
constexpr size_t kDeflatedBlockLength = 48 * 1024;
// The first body piece of a writer that was given no length.
constexpr size_t kFirstBodyPieceLength = 4 * 1024;

// zlib's largest output for length bytes, as compressBound works it out, in 64 bits.
uint64_t DeflateBound(uint64_t length) { return length + (length >> 12) + (length >> 14) + (length >> 25) + 13; }

size_t Base64Length(uint64_t length) { return static_cast<size_t>((length + 2) / 3 * 4); }

// The body's first characters: the base64 of the header and the first deflated byte.
constexpr size_t kPayloadStartLength = (kPayloadHeaderLength + 1) / 3 * 4;

}  // namespace

// The deflate stream and what waits between calls: staged text, the deflated
// bytes that do not yet fill a group of three, and the payload's first nine
// bytes (its header and the first deflated byte), coded once the lengths are known.
struct SoapPayloadWriter::Stream {
  ~Stream() {
    if (owned)
      deflateEnd(zstream);
    if (borrowed)
      t_deflater.Give();
  }

  z_stream* zstream = nullptr;
  bool owned = false;
  bool borrowed = false;
  z_stream ownStream{};
  int result = Z_OK;  // the first failure; Z_OK while the text deflates
  bool tooLarge = false;
  std::string staged;
  BYTE deflated[kDeflatedBlockLength];
  size_t deflatedHeld = 0;
  BYTE payloadStart[kPayloadHeaderLength + 1] = {};
  bool firstByteTaken = false;
  BYTE base64Carry[3] = {};
  size_t base64CarryLength = 0;
};

SoapPayloadWriter::SoapPayloadWriter(size_t expectedTextLength, SoapBodyForm form)
    : m_stream(std::make_unique<Stream>()) {
  Stream& s = *m_stream;
  s.zstream = t_deflater.Take();
  s.borrowed = s.zstream != nullptr;
  if (s.zstream == nullptr) {
    s.zstream = &s.ownStream;
    s.result = deflateInit(s.zstream, Z_DEFAULT_COMPRESSION);
    s.owned = s.result == Z_OK;
  } else if (t_deflater.Status() != Z_OK) {
    s.result = t_deflater.Status();
  }
  s.staged.reserve(kStagedTextLength);
  m_body.m_form = form;
  const bool text = form == SoapBodyForm::kText;
  const uint64_t largest = kPayloadHeaderLength + DeflateBound(expectedTextLength + 1);
  const size_t expected = expectedTextLength > 0 && expectedTextLength < kMaxPacketLength
                              ? (text ? Base64Length(largest) : static_cast<size_t>(largest))
                              : kFirstBodyPieceLength;
  // Pieces of bytes end on whole groups of three.
  m_pieceLimit = text ? expected : expected / 3 * 3;
  m_body.m_pieces.emplace_back().reserve(m_pieceLimit);
  // The header waits for the lengths: as text, the first nine payload bytes
  // are coded last into the body's first twelve characters; as bytes, the
  // first eight are filled in.
  m_body.m_pieces.back().assign(text ? kPayloadStartLength : kPayloadHeaderLength, text ? 'A' : '\0');
  m_body.m_held = m_body.m_pieces.back().size();
  m_nextPieceLength = std::min(2 * expected, kPayloadPieceLength);
}

SoapPayloadWriter::~SoapPayloadWriter() = default;

void SoapPayloadBody::ThrowIfFailed() const {
  if (m_textLength >= kMaxPacketLength)
    ZQ_THROW("A SOAP text of %u bytes is too large to send (at most %u bytes)",
             static_cast<uint32_t>(std::min<uint64_t>(m_textLength, UINT32_MAX)), kMaxPacketLength - 1);
  if (m_zlibResult != Z_OK)
    ThrowCompressionFailure(m_zlibResult, m_textStart);
}

void ThrowCompressionFailure(int zlibResult, std::string_view text) {
  const std::string shown(text.substr(0, kCompressionFailureTextLength));
  ZQ_THROW("Error %d compressing data:\r\n%s", zlibResult, shown.c_str());
}

size_t SoapPayloadBody::Length() const { return m_form == SoapBodyForm::kText ? m_held : Base64Length(m_held); }

void SoapPayloadBody::ForEachSlice(size_t maxSlice, const std::function<void(std::string_view)>& sink) const {
  const size_t groups = std::max<size_t>(maxSlice / 4, 1);
  if (m_form == SoapBodyForm::kText) {
    for (const std::string& piece : m_pieces)
      for (size_t at = 0; at < piece.size(); at += groups * 4)
        sink(std::string_view(piece).substr(at, groups * 4));
    return;
  }
  std::string slice;
  slice.reserve(std::min(groups * 4, Length()));
  for (const std::string& piece : m_pieces) {
    const auto* bytes = reinterpret_cast<const BYTE*>(piece.data());
    for (size_t at = 0; at < piece.size(); at += groups * 3) {
      slice.clear();
      CBase64::AppendEncoded(slice, bytes + at, std::min(groups * 3, piece.size() - at), false);
      sink(slice);
    }
  }
}

std::string SoapPayloadBody::Text() const {
  std::string text;
  text.reserve(Length());
  ForEachSlice(kPayloadPieceLength, [&](std::string_view slice) { text += slice; });
  return text;
}

std::string SoapPayloadBody::TakeText() {
  std::string text = m_form == SoapBodyForm::kText && m_pieces.size() == 1 ? std::move(m_pieces.front()) : Text();
  m_pieces.clear();
  m_held = 0;
  return text;
}

// Puts deflated bytes into the body: as text, whole groups of three (or the
// last ones) coded; as bytes, as they are.
void SoapPayloadWriter::AppendBody(const BYTE* bytes, size_t length) {
  const bool text = m_body.m_form == SoapBodyForm::kText;
  // A piece of text takes groups of four characters; one of bytes is closed
  // only when full.
  const size_t unit = text ? 4 : 1;
  while (length > 0) {
    std::string* piece = &m_body.m_pieces.back();
    if (m_pieceLimit - piece->size() < unit) {
      m_pieceLimit = text ? m_nextPieceLength : m_nextPieceLength / 3 * 3;
      piece = &m_body.m_pieces.emplace_back();
      piece->reserve(m_pieceLimit);
      m_nextPieceLength = std::min(2 * m_nextPieceLength, kPayloadPieceLength);
    }
    const size_t room = m_pieceLimit - piece->size();
    if (!text) {
      // A piece fills up to its limit, a whole number of groups of three.
      const size_t take = std::min(length, room);
      piece->append(reinterpret_cast<const char*>(bytes), take);
      m_body.m_held += take;
      bytes += take;
      length -= take;
      continue;
    }
    // Whole groups that fit the piece; the text's last group may be short.
    size_t take = std::min(length, room / 4 * 3);
    if (take < length)
      take -= take % 3;
    const size_t before = piece->size();
    CBase64::AppendEncoded(*piece, bytes, take, false);
    m_body.m_held += piece->size() - before;
    bytes += take;
    length -= take;
  }
}

// Takes length more bytes of deflate's output from the block. As text, the
// first one waits for the header and whole groups of three are coded; as
// bytes, all go into the body.
void SoapPayloadWriter::TakeDeflated(size_t length) {
  Stream& s = *m_stream;
  s.deflatedHeld += length;
  if (m_body.m_form == SoapBodyForm::kBytes) {
    AppendBody(s.deflated, s.deflatedHeld);
    s.deflatedHeld = 0;
    return;
  }
  size_t from = 0;
  if (!s.firstByteTaken && s.deflatedHeld > 0) {
    s.payloadStart[kPayloadHeaderLength] = s.deflated[0];
    s.firstByteTaken = true;
    from = 1;
  }
  const size_t whole = (s.deflatedHeld - from) / 3 * 3;
  AppendBody(s.deflated + from, whole);
  from += whole;
  memmove(s.deflated, s.deflated + from, s.deflatedHeld - from);
  s.deflatedHeld -= from;
}

void SoapPayloadWriter::Deflate(const char* text, size_t length, int flush) {
  Stream& s = *m_stream;
  if (s.tooLarge || s.result != Z_OK)
    return;
  z_stream& z = *s.zstream;
  do {
    const size_t feed = std::min<size_t>(length, UINT32_MAX);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text));
    z.avail_in = static_cast<uInt>(feed);
    const int last = feed == length ? flush : Z_NO_FLUSH;
    int result;
    do {
      z.next_out = s.deflated + s.deflatedHeld;
      z.avail_out = static_cast<uInt>(kDeflatedBlockLength - s.deflatedHeld);
      const uInt room = z.avail_out;
      result = deflate(&z, last);
      if (result == Z_STREAM_ERROR) {
        s.result = result;
        return;
      }
      TakeDeflated(room - z.avail_out);
    } while (z.avail_out == 0 || (last == Z_FINISH && result != Z_STREAM_END));
    text += feed;
    length -= feed;
  } while (length > 0);
}

void SoapPayloadWriter::FlushStaged(int flush) {
  Stream& s = *m_stream;
  Deflate(s.staged.data(), s.staged.size(), flush);
  s.staged.clear();
}

bool SoapPayloadWriter::Count(std::string_view text, size_t length) {
  Stream& s = *m_stream;
  if (m_body.m_textStart.size() < kCompressionFailureTextLength)
    m_body.m_textStart.append(text.substr(0, kCompressionFailureTextLength - m_body.m_textStart.size()));
  m_body.m_textLength += length;
  if (m_body.m_textLength >= kMaxPacketLength && !s.tooLarge) {
    // Too large to send: nothing more is deflated or kept, but the length is
    // still counted for the failure's message.
    s.tooLarge = true;
    std::string().swap(s.staged);
    m_body.m_pieces.clear();
    m_body.m_held = 0;
  }
  return !s.tooLarge;
}

void SoapPayloadWriter::Append(std::string_view text) {
  Stream& s = *m_stream;
  if (!Count(text, text.size()))
    return;
  if (s.staged.size() + text.size() <= kStagedTextLength) {
    s.staged.append(text);
    return;
  }
  FlushStaged(Z_NO_FLUSH);
  if (text.size() < kStagedTextLength)
    s.staged.append(text);
  else
    Deflate(text.data(), text.size(), Z_NO_FLUSH);
}

void SoapPayloadWriter::AppendEscapedXml(const char* text) {
  std::string escaped;
  ::AppendEscapedXml(escaped, text);
  Append(escaped);
}

void SoapPayloadWriter::AppendBase64(const BYTE* bytes, size_t length, bool moreFollows) {
  Stream& s = *m_stream;
  // A group begun in the last call is completed first.
  if (s.base64CarryLength > 0) {
    while (s.base64CarryLength < 3 && length > 0) {
      s.base64Carry[s.base64CarryLength++] = *bytes++;
      --length;
    }
    if (s.base64CarryLength < 3 && moreFollows)
      return;
    const size_t carried = s.base64CarryLength;
    s.base64CarryLength = 0;
    EncodeBase64(s.base64Carry, carried);
  }
  const size_t wait = moreFollows ? length % 3 : 0;
  EncodeBase64(bytes, length - wait);
  if (wait > 0)
    memcpy(s.base64Carry, bytes + length - wait, wait);
  s.base64CarryLength = wait;
}

// Base64 of the bytes (whole groups unless they end the base64 text) staged
// as text, in steps that fit the staging buffer.
void SoapPayloadWriter::EncodeBase64(const BYTE* bytes, size_t length) {
  Stream& s = *m_stream;
  for (size_t done = 0; done < length;) {
    if (s.tooLarge) {
      Count({}, Base64Length(length - done));
      return;
    }
    if (kStagedTextLength - s.staged.size() < 4)
      FlushStaged(Z_NO_FLUSH);
    size_t take = std::min(length - done, (kStagedTextLength - s.staged.size()) / 4 * 3);
    if (take < length - done)
      take -= take % 3;
    const size_t before = s.staged.size();
    CBase64::AppendEncoded(s.staged, bytes + done, take, false);
    done += take;
    Count(std::string_view(s.staged).substr(before), s.staged.size() - before);
  }
}

SoapPayloadBody SoapPayloadWriter::Finish() {
  Stream& s = *m_stream;
  if (s.base64CarryLength > 0)
    AppendBase64(s.base64Carry, 0, false);
  // The text's terminating zero byte is compressed with it, and counts in U.
  if (!s.tooLarge) {
    s.staged.push_back('\0');
    FlushStaged(Z_FINISH);
  }
  if (!s.tooLarge && s.result == Z_OK) {
    // The last deflated bytes, then the header and the first deflated byte
    // into the twelve characters kept for them.
    AppendBody(s.deflated, s.deflatedHeld);
    s.deflatedHeld = 0;
    PutUInt32(s.payloadStart, static_cast<uint32_t>(s.zstream->total_out));
    PutUInt32(s.payloadStart + 4, static_cast<uint32_t>(m_body.m_textLength + 1));
    if (m_body.m_form == SoapBodyForm::kBytes) {
      m_body.m_pieces.front().replace(0, kPayloadHeaderLength, reinterpret_cast<const char*>(s.payloadStart),
                                      kPayloadHeaderLength);
    } else {
      const std::string start = CBase64::Encode(s.payloadStart, sizeof s.payloadStart, false);
      m_body.m_pieces.front().replace(0, start.size(), start);
    }
  } else {
    m_body.m_zlibResult = s.result;
    m_body.m_pieces.clear();
    m_body.m_held = 0;
  }
  m_stream.reset();
  return std::move(m_body);
}

void SetChannelLogger(CLogger* logger) { g_channelLogger.store(logger); }

std::string CompressAndEncodeSoapCall(const std::string& text) {
  if (text.size() >= kMaxPacketLength)
    ZQ_THROW("A SOAP text of %u bytes is too large to send (at most %u bytes)",
             static_cast<uint32_t>(std::min<size_t>(text.size(), UINT32_MAX)), kMaxPacketLength - 1);
  SoapPayloadWriter writer(text.size(), SoapBodyForm::kText);
  writer.Append(text);
  SoapPayloadBody body = writer.Finish();
  body.ThrowIfFailed();
  return body.TakeText();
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
      logger->Log(
          "Error: %s",
          ReportForLog(ZqCatch::GetCurrentExceptionText("ZqVirtualChannel::DecodeAndDecompressSoapCall", 1)).c_str());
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
