// Conversion between the system's 8-bit Windows-1252 text and UTF-8, by our own table.
#include "platform/codepage/codepage.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/wintypes/uncoveredscan.h"

namespace {

// The character of every Windows-1252 byte. glibc's converter refuses the five
// bytes the code page leaves undefined; Windows passes them through as the C1
// controls of the same value, and so do we, so that any byte string survives
// the way there and back.
constexpr std::array<uint16_t, 256> kWindows1252 = {
    0x0000, 0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007, 0x0008, 0x0009, 0x000A, 0x000B, 0x000C, 0x000D,
    0x000E, 0x000F, 0x0010, 0x0011, 0x0012, 0x0013, 0x0014, 0x0015, 0x0016, 0x0017, 0x0018, 0x0019, 0x001A, 0x001B,
    0x001C, 0x001D, 0x001E, 0x001F, 0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029,
    0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045,
    0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061,
    0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D,
    0x007E, 0x007F, 0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039,
    0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
    0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, 0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF, 0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5,
    0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x00C0, 0x00C1, 0x00C2, 0x00C3,
    0x00C4, 0x00C5, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF, 0x00D0, 0x00D1,
    0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7, 0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED,
    0x00EE, 0x00EF, 0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7, 0x00F8, 0x00F9, 0x00FA, 0x00FB,
    0x00FC, 0x00FD, 0x00FE, 0x00FF,
};

// The UTF-8 form of every byte beyond ASCII, so that converting one costs a
// lookup and a copy: its length (2 or 3) and its bytes.
struct Utf8Form {
  uint8_t length;
  char bytes[3];
};

constexpr std::array<Utf8Form, 128> kUtf8Forms = [] {
  std::array<Utf8Form, 128> forms{};
  for (size_t byte = 0x80; byte < 0x100; ++byte) {
    const uint32_t c = kWindows1252[byte];
    Utf8Form& form = forms[byte - 0x80];
    if (c < 0x800) {
      form = {2, {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F)), 0}};
    } else {
      form = {3,
              {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
               static_cast<char>(0x80 | (c & 0x3F))}};
    }
  }
  return forms;
}();

// The Windows-1252 byte of every character beyond ASCII that has one, 0 for
// those that have none: the characters below U+0800 by their value, and the
// punctuation at U+2000 to U+21FF (where every other character of the code
// page lies) by their offset from U+2000.
constexpr uint32_t kPunctuationStart = 0x2000;
constexpr uint32_t kPunctuationEnd = 0x2200;

constexpr std::array<uint8_t, 0x800> kTwoByteCharacters = [] {
  std::array<uint8_t, 0x800> bytes{};
  for (size_t byte = 0x80; byte < 0x100; ++byte) {
    if (kWindows1252[byte] < 0x800) {
      bytes[kWindows1252[byte]] = static_cast<uint8_t>(byte);
    }
  }
  return bytes;
}();

constexpr std::array<uint8_t, kPunctuationEnd - kPunctuationStart> kPunctuation = [] {
  std::array<uint8_t, kPunctuationEnd - kPunctuationStart> bytes{};
  for (size_t byte = 0x80; byte < 0x100; ++byte) {
    if (kWindows1252[byte] >= kPunctuationStart) {
      bytes[kWindows1252[byte] - kPunctuationStart] = static_cast<uint8_t>(byte);
    }
  }
  return bytes;
}();

// The number of ASCII bytes text starts with. Most of any text is ASCII, so
// the bytes are looked at eight at a time.
ZQ_UNCOVERED_BYTE_SCAN size_t AsciiPrefixLength(std::string_view text) {
  size_t length = 0;
  for (uint64_t word; length + sizeof word <= text.size(); length += sizeof word) {
    std::memcpy(&word, text.data() + length, sizeof word);
    if ((word & 0x8080808080808080u) != 0) {
      break;
    }
  }
  while (length < text.size() && static_cast<uint8_t>(text[length]) < 0x80) {
    ++length;
  }
  return length;
}

char ToWindows1252(uint32_t c) {
  if (c < 0x80) {
    return static_cast<char>(c);
  }
  uint8_t byte = 0;
  if (c < 0x800) {
    byte = kTwoByteCharacters[c];
  } else if (c >= kPunctuationStart && c < kPunctuationEnd) {
    byte = kPunctuation[c - kPunctuationStart];
  }
  return byte != 0 ? static_cast<char>(byte) : '?';
}

// Decodes one UTF-8 sequence at text[pos]; advances pos past it (past one byte
// when it is malformed) and returns the character, or UINT32_MAX when malformed.
uint32_t DecodeUtf8(std::string_view text, size_t& pos) {
  const auto lead = static_cast<uint8_t>(text[pos++]);
  if (lead < 0x80) {
    return lead;
  }
  size_t extra;
  uint32_t c;
  uint32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, c = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, c = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, c = lead & 0x07, minimum = 0x10000;
  } else {
    return UINT32_MAX;
  }
  size_t next = pos;
  for (size_t i = 0; i < extra; ++i, ++next) {
    if (next >= text.size() || (static_cast<uint8_t>(text[next]) & 0xC0) != 0x80) {
      return UINT32_MAX;
    }
    c = (c << 6) | (static_cast<uint8_t>(text[next]) & 0x3F);
  }
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    return UINT32_MAX;
  }
  pos = next;
  return c;
}

}  // namespace

std::string Windows1252ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  char buffer[4096];
  while (!text.empty()) {
    size_t consumed = 0;
    out.append(buffer, Windows1252ToUtf8(text, buffer, sizeof buffer, consumed));
    text.remove_prefix(consumed);
  }
  return out;
}

size_t Windows1252ToUtf8(std::string_view text, char* out, size_t outSize, size_t& consumed) {
  size_t written = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<uint8_t>(text[pos]);
    if (byte < 0x80) {
      // A run of ASCII, as far as out has room for it: the scan stops there,
      // so converting a long text in small pieces stays linear.
      const size_t run = AsciiPrefixLength(text.substr(pos, outSize - written));
      if (run == 0) {
        break;  // out is full
      }
      std::memcpy(out + written, text.data() + pos, run);
      written += run;
      pos += run;
      continue;
    }
    // Letters beyond ASCII often come in runs of their own (a name in another
    // language): each is a lookup, with no scan for ASCII between them.
    const Utf8Form& form = kUtf8Forms[byte - 0x80];
    if (outSize - written < form.length) {
      break;
    }
    std::memcpy(out + written, form.bytes, form.length);
    written += form.length;
    ++pos;
  }
  consumed = pos;
  return written;
}

void AppendUtf8AsWindows1252(std::string& out, std::string_view text) {
  // Converted through a small buffer appended whole, so that out grows by
  // the result alone (a caller may have reserved exactly that) and no byte
  // costs an append of its own.
  char buffer[4096];
  size_t used = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  size_t pos = 0;
  while (pos < text.size()) {
    if (sizeof buffer - used < 64) {
      out.append(buffer, used);
      used = 0;
    }
    const uint8_t lead = bytes[pos];
    if (lead < 0x80) {
      const size_t run = AsciiPrefixLength(text.substr(pos, sizeof buffer - used));
      std::memcpy(buffer + used, text.data() + pos, run);
      used += run;
      pos += run;
      continue;
    }
    // A well-formed two-byte sequence (every letter of the code page beyond
    // ASCII) is read in place; anything else goes through the full decoder.
    uint32_t c;
    if (lead >= 0xC2 && lead <= 0xDF && pos + 1 < text.size() && (bytes[pos + 1] & 0xC0) == 0x80) {
      c = (uint32_t{lead & 0x1Fu} << 6) | (bytes[pos + 1] & 0x3Fu);
      pos += 2;
    } else {
      c = DecodeUtf8(text, pos);
    }
    buffer[used++] = c == UINT32_MAX ? '?' : ToWindows1252(c);
  }
  out.append(buffer, used);
}

std::string Utf8ToWindows1252(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendUtf8AsWindows1252(out, text);
  return out;
}
