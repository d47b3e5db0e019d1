// The compressed SOAP payload of a channel packet body: base64 of two lengths and a zlib stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "libraries/errors/logmask.h"
#include "platform/wintypes/wintypes.h"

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
// CZqException "Error %d compressing data:\r\n%s" when zlib fails (with the
// text's first kCompressionFailureTextLength characters), and CZqException
// when U would exceed kMaxPacketLength.
std::string CompressAndEncodeSoapCall(const std::string& text);

// How much of the text a compression failure's message shows.
inline constexpr size_t kCompressionFailureTextLength = 512;

// Throws the compression failure: CZqException "Error %d compressing
// data:\r\n%s" with zlib's result and the text's first
// kCompressionFailureTextLength characters.
[[noreturn]] void ThrowCompressionFailure(int zlibResult, std::string_view text);

// How a SoapPayloadWriter holds the body it makes: as its base64 text, or as
// the payload's bytes, coded into base64 only as the body is handed on (three
// quarters of the memory, for a body that is written out once).
enum class SoapBodyForm { kText, kBytes };

// A packet body made by SoapPayloadWriter: in pieces, or the failure the whole
// coder reports for the same text.
class SoapPayloadBody {
 public:
  // Throws what CompressAndEncodeSoapCall throws for the text, if anything.
  void ThrowIfFailed() const;
  // The body's length in base64 characters.
  size_t Length() const;
  // Hands the body's base64 text to sink in order, in slices of at most
  // maxSlice characters (rounded down to whole groups of four, at least one).
  // A slice lasts until sink returns.
  void ForEachSlice(size_t maxSlice, const std::function<void(std::string_view)>& sink) const;
  // The body as one text (a copy), and taken out of this body (no copy when
  // it is held as one piece of text).
  std::string Text() const;
  std::string TakeText();

 private:
  friend class SoapPayloadWriter;
  SoapBodyForm m_form = SoapBodyForm::kText;
  // Base64 text, or payload bytes; every piece of bytes but the last holds
  // whole groups of three, so that each piece codes on its own.
  std::vector<std::string> m_pieces;
  size_t m_held = 0;  // characters or bytes in the pieces
  int m_zlibResult = 0;
  uint64_t m_textLength = 0;
  std::string m_textStart;
};

// Codes a SOAP text into its packet body while the text is written, so that
// the whole text is never held: the text is deflated as it comes, and the
// deflated bytes are kept (or base64-coded as they come, for a body held as
// text).
// The body is byte for byte what CompressAndEncodeSoapCall makes of the text
// joined: deflate's output does not depend on how its input was cut.
class SoapPayloadWriter {
 public:
  // expectedTextLength: when the text's length is known, the body is made in
  // one piece reserved for its largest size (only what is written of it is
  // touched); otherwise in pieces of at most kPayloadPieceLength characters
  // or bytes. form: how the body is held (the worker's answers, written out
  // once, are held as bytes).
  explicit SoapPayloadWriter(size_t expectedTextLength = 0, SoapBodyForm form = SoapBodyForm::kBytes);
  ~SoapPayloadWriter();
  SoapPayloadWriter(const SoapPayloadWriter&) = delete;
  SoapPayloadWriter& operator=(const SoapPayloadWriter&) = delete;

  void Append(std::string_view text);
  // The text up to its first zero byte, with XML's five characters escaped
  // (EscapeXml).
  void AppendEscapedXml(const char* text);
  // The base64 text of length bytes. With moreFollows, the bytes continue in
  // the next call: the last bytes that do not fill a group of three wait for it.
  void AppendBase64(const BYTE* bytes, size_t length, bool moreFollows = false);
  // Ends the text and gives its body. The writer is done afterwards.
  SoapPayloadBody Finish();

 private:
  struct Stream;
  void Deflate(const char* text, size_t length, int flush);
  void FlushStaged(int flush);
  void TakeDeflated(size_t length);
  void AppendBody(const BYTE* bytes, size_t length);
  void EncodeBase64(const BYTE* bytes, size_t length);
  // Counts length characters of text (whose first ones text holds); false
  // once the text is too large to send.
  bool Count(std::string_view text, size_t length);

  std::unique_ptr<Stream> m_stream;
  SoapPayloadBody m_body;
  size_t m_pieceLimit;  // what the last piece may hold
  size_t m_nextPieceLength;
};

// The SOAP text carried by a base64 packet body; trailing zero bytes are
// dropped. Throws CZqException "Error %d decompressing data" when zlib
// rejects the data, and CZqException when the payload is shorter than its
// header, C exceeds the bytes received, U exceeds kMaxPacketLength or what C
// bytes can inflate to, or U claims a text longer than maxTextLength (checked
// before inflating). The output grows as the data inflates, so a claimed U
// allocates nothing by itself. Every failure is logged to the channel log (the
// report text, then the body's first kLoggedExcerptLength characters, social
// security numbers masked) and passed on.
std::string DecodeAndDecompressSoapCall(std::string_view body, size_t maxTextLength = kMaxPacketLength - 1);

// The size of the pieces a large body is decoded in: this many characters of
// base64 at a time, and as many bytes of inflated text. A decode in pieces
// holds a few of them beside the body, whatever the body's size.
inline constexpr size_t kPayloadPieceLength = 256 * 1024;

// The SOAP text of a base64 packet body read a piece at a time, as
// DecodeAndDecompressSoapCall would give it whole: the body is base64-decoded
// and inflated a piece at a time, and trailing zero bytes are held back until
// a later byte shows they are not trailing. Every check of
// DecodeAndDecompressSoapCall holds. A body that fails any of them, or
// anything else this reader cannot take, reads as Failed() and writes
// nothing to the channel log: the caller then decodes the body whole, which
// reports the failure with its own texts and log lines.
// Where a body that is not held in memory is read from: the characters
// [at, at + length) of it, at most kPayloadPieceLength of them and within the
// body. The view lasts until the next call. An empty view for a non-empty
// range means the body could not be read: the decode then fails.
using PacketBodyReader = std::function<std::string_view(size_t at, size_t length)>;

class SoapTextPieces {
 public:
  // startLength: how many of the text's first characters TextStart keeps.
  SoapTextPieces(std::string_view body, size_t maxTextLength, size_t startLength = kLoggedExcerptLength);
  // The body of bodyLength characters, read a piece at a time through reader.
  SoapTextPieces(size_t bodyLength, PacketBodyReader reader, size_t maxTextLength,
                 size_t startLength = kLoggedExcerptLength);
  ~SoapTextPieces();
  SoapTextPieces(const SoapTextPieces&) = delete;
  SoapTextPieces& operator=(const SoapTextPieces&) = delete;

  // Copies up to capacity bytes of the text into buffer and returns how many;
  // 0 at the text's end and after a failure.
  size_t Read(char* buffer, size_t capacity);
  bool Failed() const { return m_failed; }
  // After the text was read to its end: its length, and its first characters
  // (as many as were asked for at construction).
  size_t TextLength() const { return m_textLength; }
  const std::string& TextStart() const { return m_textStart; }
  // Writes the channel log lines DecodeAndDecompressSoapCall writes for this
  // body when it succeeds. Call once the text was read to its end.
  void LogDecoded() const;

 private:
  bool Start();
  size_t Inflate();
  size_t Fail();
  size_t DecodeMore();

  struct Stream;
  std::unique_ptr<Stream> m_stream;
  size_t m_bodyLength;
  PacketBodyReader m_reader;
  size_t m_maxTextLength;
  size_t m_startLength;
  bool m_started = false;
  bool m_failed = false;
  bool m_ended = false;
  size_t m_textLength = 0;
  std::string m_textStart;
};

}  // namespace ZqVirtualChannel
