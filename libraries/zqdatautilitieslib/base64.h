// Base64 text for documents, images and compressed SOAP payloads (standard alphabet, "=" padding).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wintypes/wintypes.h"

class CFile;
namespace FileUtils {
class TempFileNumbers;
}

// Stateless base64 coding; every operation is reentrant.
class CBase64 {
 public:
  CBase64() = delete;

  // The bytes that text decodes to. Never fails: malformed text still yields
  // bytes. Bytes below 33 or above 127 between symbols are skipped; a NUL or
  // the end of the text ends decoding (whitespace after the last symbol adds
  // nothing); a group cut short takes "A" for each missing symbol; any
  // character outside the alphabet counts as 63; a third or fourth symbol "="
  // leaves out the byte that it would complete. At most three bytes per four
  // characters of text, plus three, are produced.
  static std::vector<BYTE> Decode(std::string_view text);

  // The bytes of Decode(text) handed to write in pieces of at most three
  // bytes per four of pieceSymbols symbols (at least one group), so a large
  // text is decoded without holding all of its bytes at once. The text is cut
  // only after whole groups of symbols, before any "=" or NUL, so the pieces
  // joined are exactly Decode(text).
  static void DecodeInPieces(std::string_view text, size_t pieceSymbols,
                             const std::function<void(const BYTE* bytes, size_t length)>& write);

  // The decoded bytes as text, up to their first zero byte.
  static std::string DecodeToString(std::string_view text);

  // The base64 text of length bytes at bytes; empty for a null pointer. With
  // lineBreaks, "\r\n" follows every 76 characters (every 57 input bytes),
  // also after the last line when it is full.
  static std::string Encode(const BYTE* bytes, size_t length, bool lineBreaks);
  // Appends Encode(bytes, length, lineBreaks) to text, encoded in place.
  static void AppendEncoded(std::string& text, const BYTE* bytes, size_t length, bool lineBreaks);

  // The base64 text of the whole file at path. Throws CZqException when the
  // file is missing or larger than 0x7FFFFFFF bytes, the file layer's
  // exception when it cannot be read.
  static std::string EncodeFromFile(const std::string& path, bool lineBreaks);
  // The bytes EncodeFromFile encodes, handed to write in pieces of at most
  // pieceLength bytes, with its checks and failures.
  static void ReadFileInPieces(const std::string& path, size_t pieceLength,
                               const std::function<void(const BYTE* bytes, size_t length)>& write);

  // Decodes base64 into a new file that overwrites nothing and returns its
  // path. The file is made in folder, or in the user's temporary folder when
  // folder is empty, named from prefix and extension ("zqtp" and "tmp" when
  // empty). The file stays; deleting it is the caller's job. Throws
  // CZqException when the file cannot be made or written. numbers, when
  // given, carries the numbers already taken, as FileUtils::CreateTempFile's.
  // A file whose writing fails is deleted before the exception leaves.
  static std::string TempFileFromBase64(const std::string& base64, const std::string& extension, std::string prefix,
                                        const std::string& folder, FileUtils::TempFileNumbers* numbers = nullptr);
  // TempFileFromBase64 for bytes that write puts into the open file (the file
  // layer's exception when it cannot write them), with the same names, texts
  // and clean-up; any other exception of write leaves too, after the file is
  // deleted.
  static std::string TempFileFromWriter(const std::function<void(CFile& file)>& write, const std::string& extension,
                                        std::string prefix, const std::string& folder,
                                        FileUtils::TempFileNumbers* numbers = nullptr);
};

// Decodes base64 text that arrives in pieces: the bytes of all pieces fed,
// then Finish, are exactly CBase64::Decode of the pieces joined, wherever the
// text is cut. Holds at most three symbols between pieces.
class CBase64PieceDecoder {
 public:
  // The most bytes Feed writes for a piece of length characters.
  static constexpr size_t MaxBytes(size_t length) { return (length + 3) / 4 * 3; }

  // Decodes a piece into out, which has room for MaxBytes(text.size()), and
  // returns the number of bytes written. Text after a NUL decodes to nothing.
  size_t Feed(std::string_view text, BYTE* out);
  // Completes a group cut short by the text's end (at most three bytes).
  size_t Finish(BYTE* out);

 private:
  size_t Group(BYTE* out);

  int m_values[4] = {};
  bool m_pads[4] = {};
  int m_count = 0;  // symbols of the group begun
  bool m_stopped = false;
};
