// Base64 decoding and encoding, whole-file encoding and decoding into a temporary file.
#include "libraries/zqdatautilitieslib/base64.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <utility>

#include "libraries/errors/zqexception.h"
#include "libraries/zqsystemutilitieslib/fileutils.h"
#include "platform/file/cfile.h"
#include "platform/file/filesystem.h"
#include "platform/winerror/winerror.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decoding classes of a byte: a symbol value 0-63, or one of these.
constexpr int8_t kSkip = -1;      // below 33 as a signed char: blanks, controls, bytes 128-255
constexpr int8_t kStop = -2;      // NUL: the text ends here
constexpr int8_t kPad = 64 | 63;  // "=": value 63, and it suppresses the byte it would complete

constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    int8_t value;
    if (c == 0)
      value = kStop;
    else if (c < 33 || c >= 128)
      value = kSkip;
    else if (c >= 'A' && c <= 'Z')
      value = static_cast<int8_t>(c - 'A');
    else if (c >= 'a' && c <= 'z')
      value = static_cast<int8_t>(c - 'a' + 26);
    else if (c >= '0' && c <= '9')
      value = static_cast<int8_t>(c - '0' + 52);
    else if (c == '+')
      value = 62;
    else if (c == '=')
      value = kPad;
    else
      value = 63;  // "/" and every character outside the alphabet
    table[c] = value;
  }
  return table;
}

constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

}  // namespace

std::vector<BYTE> CBase64::Decode(std::string_view text) {
  // Every group written consumes at least one symbol, so four characters never
  // give more than one group of three bytes; the "+ 3" covers a last group
  // that is cut short.
  std::vector<BYTE> bytes(text.size() / 4 * 3 + 3);
  BYTE* out = bytes.data();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();

  for (;;) {
    // Whole groups of four plain symbols, the common case.
    while (end - p >= 4) {
      int v0 = kDecode[p[0]], v1 = kDecode[p[1]], v2 = kDecode[p[2]], v3 = kDecode[p[3]];
      if ((v0 | v1 | v2 | v3) & ~63)
        break;
      out[0] = static_cast<BYTE>(v0 << 2 | v1 >> 4);
      out[1] = static_cast<BYTE>((v1 & 15) << 4 | v2 >> 2);
      out[2] = static_cast<BYTE>((v2 & 3) << 6 | v3);
      out += 3;
      p += 4;
    }

    // One group symbol by symbol: skipped bytes, padding, or the text's end.
    int value[4];
    bool pad[4];
    for (int i = 0; i < 4; ++i) {
      while (p < end && kDecode[*p] == kSkip)
        ++p;
      if (p == end || kDecode[*p] == kStop) {
        if (i == 0) {
          bytes.resize(static_cast<size_t>(out - bytes.data()));
          return bytes;
        }
        value[i] = 0;  // a missing symbol counts as "A"
        pad[i] = false;
        continue;
      }
      pad[i] = kDecode[*p] == kPad;
      value[i] = kDecode[*p] & 63;
      ++p;
    }
    *out++ = static_cast<BYTE>(value[0] << 2 | value[1] >> 4);
    if (!pad[2])
      *out++ = static_cast<BYTE>((value[1] & 15) << 4 | value[2] >> 2);
    if (!pad[3])
      *out++ = static_cast<BYTE>((value[2] & 3) << 6 | value[3]);
  }
}

void CBase64::DecodeInPieces(std::string_view text, size_t pieceSymbols,
                             const std::function<void(const BYTE* bytes, size_t length)>& write) {
  pieceSymbols = std::max<size_t>(4, pieceSymbols / 4 * 4);
  size_t start = 0;
  for (;;) {
    // After a whole number of groups of symbols, skipped bytes aside, decoding
    // starts afresh: a cut there changes nothing. Padding or a NUL ends the
    // cutting; the rest is decoded as it is.
    size_t at = start;
    size_t symbols = 0;
    while (at < text.size() && symbols < pieceSymbols) {
      const int8_t value = kDecode[static_cast<unsigned char>(text[at])];
      if (value == kStop || value == kPad)
        break;
      if (value != kSkip)
        ++symbols;
      ++at;
    }
    if (symbols < pieceSymbols)
      break;
    const std::vector<BYTE> bytes = Decode(text.substr(start, at - start));
    write(bytes.data(), bytes.size());
    start = at;
  }
  const std::vector<BYTE> rest = Decode(text.substr(start));
  if (!rest.empty())
    write(rest.data(), rest.size());
}

size_t CBase64PieceDecoder::Group(BYTE* out) {
  BYTE* const start = out;
  *out++ = static_cast<BYTE>(m_values[0] << 2 | m_values[1] >> 4);
  if (!m_pads[2])
    *out++ = static_cast<BYTE>((m_values[1] & 15) << 4 | m_values[2] >> 2);
  if (!m_pads[3])
    *out++ = static_cast<BYTE>((m_values[2] & 3) << 6 | m_values[3]);
  m_count = 0;
  return static_cast<size_t>(out - start);
}

size_t CBase64PieceDecoder::Feed(std::string_view text, BYTE* out) {
  BYTE* const start = out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (!m_stopped && p < end) {
    // Whole groups of four plain symbols, the common case.
    if (m_count == 0) {
      while (end - p >= 4) {
        const int v0 = kDecode[p[0]], v1 = kDecode[p[1]], v2 = kDecode[p[2]], v3 = kDecode[p[3]];
        if ((v0 | v1 | v2 | v3) & ~63)
          break;
        out[0] = static_cast<BYTE>(v0 << 2 | v1 >> 4);
        out[1] = static_cast<BYTE>((v1 & 15) << 4 | v2 >> 2);
        out[2] = static_cast<BYTE>((v2 & 3) << 6 | v3);
        out += 3;
        p += 4;
      }
      if (p == end)
        break;
    }
    const int8_t value = kDecode[*p++];
    if (value == kSkip)
      continue;
    if (value == kStop) {
      out += Finish(out);
      m_stopped = true;
      break;
    }
    m_pads[m_count] = value == kPad;
    m_values[m_count] = value & 63;
    if (++m_count == 4)
      out += Group(out);
  }
  return static_cast<size_t>(out - start);
}

size_t CBase64PieceDecoder::Finish(BYTE* out) {
  if (m_count == 0)
    return 0;
  // A missing symbol counts as "A".
  for (int i = m_count; i < 4; ++i) {
    m_values[i] = 0;
    m_pads[i] = false;
  }
  return Group(out);
}

std::string CBase64::DecodeToString(std::string_view text) {
  std::vector<BYTE> bytes = Decode(text);
  const void* zero = std::memchr(bytes.data(), 0, bytes.size());
  size_t length = zero ? static_cast<size_t>(static_cast<const BYTE*>(zero) - bytes.data()) : bytes.size();
  return std::string(reinterpret_cast<const char*>(bytes.data()), length);
}

std::string CBase64::Encode(const BYTE* bytes, size_t length, bool lineBreaks) {
  std::string text;
  AppendEncoded(text, bytes, length, lineBreaks);
  return text;
}

void CBase64::AppendEncoded(std::string& text, const BYTE* bytes, size_t length, bool lineBreaks) {
  if (!bytes || length == 0)
    return;
  constexpr size_t kGroupsPerLine = 19;  // 76 characters, 57 input bytes
  if (length / 3 >= text.max_size() / 6)
    throw std::bad_alloc();
  const size_t groups = length / 3 + (length % 3 != 0);
  const size_t start = text.size();
  const size_t encodedLength = groups * 4 + (lineBreaks ? groups / kGroupsPerLine * 2 : 0);
  if (encodedLength > text.max_size() - start)
    throw std::bad_alloc();
  text.resize(start + encodedLength);

  char* out = text.data() + start;
  const BYTE* p = bytes;
  size_t group = 0;
  auto lineEnd = [&] {
    if (lineBreaks && ++group % kGroupsPerLine == 0) {
      *out++ = '\r';
      *out++ = '\n';
    }
  };
  for (size_t full = length / 3; full > 0; --full, p += 3) {
    const uint32_t v = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = kAlphabet[(v >> 6) & 63];
    out[3] = kAlphabet[v & 63];
    out += 4;
    lineEnd();
  }
  if (const size_t rest = length % 3; rest != 0) {
    const uint32_t v = uint32_t{p[0]} << 16 | (rest == 2 ? uint32_t{p[1]} << 8 : 0);
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out[3] = '=';
    out += 4;
    lineEnd();
  }
}

std::string CBase64::EncodeFromFile(const std::string& path, bool lineBreaks) {
  std::vector<BYTE> bytes;
  ReadFileInPieces(path, SIZE_MAX,
                   [&](const BYTE* piece, size_t length) { bytes.insert(bytes.end(), piece, piece + length); });
  return Encode(bytes.data(), bytes.size(), lineBreaks);
}

void CBase64::ReadFileInPieces(const std::string& path, size_t pieceLength,
                               const std::function<void(const BYTE* bytes, size_t length)>& write) {
  const uint64_t size = FileUtils::GetFileSize(path);
  if (size > 0x7FFFFFFF)
    ZQ_THROW("CBase64::EncodeFromFile: %s is too large to load", path.c_str());
  CFile file(path, CFile::modeRead | CFile::shareDenyNone);
  std::vector<BYTE> piece(static_cast<size_t>(std::min<uint64_t>(size, std::max<size_t>(pieceLength, 1))));
  // A file that shrank since its size was read gives what is there; one that
  // grew gives its first size bytes.
  for (uint64_t left = size; left > 0;) {
    const UINT read = file.Read(piece.data(), static_cast<UINT>(std::min<uint64_t>(left, piece.size())));
    if (read == 0)
      break;
    write(piece.data(), read);
    left -= read;
  }
}

std::string CBase64::TempFileFromBase64(const std::string& base64, const std::string& extension, std::string prefix,
                                        const std::string& folder, FileUtils::TempFileNumbers* numbers) {
  const std::vector<BYTE> bytes = Decode(base64);
  return TempFileFromWriter(
      [&bytes](CFile& file) {
        // One write carries at most 4 GB; a decoded text never holds more in practice.
        for (size_t written = 0; written < bytes.size();) {
          const UINT count = static_cast<UINT>(std::min<size_t>(bytes.size() - written, UINT32_MAX));
          file.Write(bytes.data() + written, count);
          written += count;
        }
      },
      extension, std::move(prefix), folder, numbers);
}

std::string CBase64::TempFileFromWriter(const std::function<void(CFile& file)>& write, const std::string& extension,
                                        std::string prefix, const std::string& folder,
                                        FileUtils::TempFileNumbers* numbers) {
  static const char kName[] = "CBase64::TempFileFromBase64";
  constexpr DWORD kNormalAttributes = 0x80;
  std::string path;
  CFile file = folder.empty() ? FileUtils::CreateTempFile(prefix, extension, &path, FALSE, kNormalAttributes, numbers)
                              : FileUtils::CreateTempFileInFolder(folder, prefix, extension, &path, FALSE,
                                                                  kNormalAttributes, numbers);
  if (!file.IsOpen())
    ZQ_THROW("%s - Temp file handle is null, last error code: %d", kName, static_cast<int32_t>(GetLastError()));
  // A file cut short by a full disk is of no use to anyone, and nobody else
  // knows its name: it goes before the failure is told.
  auto discard = [&file, &path] {
    file.Abort();
    ZqFile::DeleteFile(path);
  };
  try {
    write(file);
    // Data that did not reach the disk is a failed write as well.
    file.Close();
  } catch (const CFileException& e) {
    const int32_t error = e.m_lOsError;
    discard();
    ZQ_THROW("%s - WriteFile failed, last error code: %d", kName, error);
  } catch (...) {
    discard();
    throw;
  }
  return path;
}
