// Text building: printf-style formatting, fast appending, splitting and number lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libraries/errors/zqformat.h"  // FormatString, FormatStringV: the system's printf-style formatting

// The largest text GrowFastConcat builds, as on the system's 32-bit platform.
inline constexpr size_t kGrowFastConcatMaxLength = 0x7FFFFFFF;

// The allocation GrowFastConcat asks for when a text with allocated bytes must
// hold needed bytes: allocated grows by half (rounded to nearest) plus one
// until it holds needed; from 0x55555555 on it becomes 0x7FFFFFFF in one step.
// Throws CZqException "GrowFastConcat() required more memory than could be
// allocated!" when even 0x7FFFFFFF is too little.
size_t GrowFastConcatCapacity(size_t allocated, size_t needed);

// Appends length bytes at data (which may hold zero bytes) to buffer. When
// the buffer's capacity is too small it reserves GrowFastConcatCapacity of its
// capacity; the standard library may round that reservation up (libstdc++
// doubles a capacity that would grow by less), so growth stays geometric and
// repeated appends cost amortised constant time per byte. data may be null
// only when length is 0. Throws as GrowFastConcatCapacity does.
void GrowFastConcat(std::string& buffer, size_t length, const void* data);

// Appends to parts the pieces of text between occurrences of delimiter: the
// text before each occurrence (also when empty), and the rest when it is not
// empty. After each occurrence only its first character is passed over, so a
// delimiter acts as a single character. A null text appends nothing; a null or
// empty delimiter appends the whole text as one piece.
void SplitString(const char* text, const char* delimiter, std::vector<std::string>& parts);

// The C library's atol on the system's 32-bit platform: blanks (space, tab,
// line feed, vertical tab, form feed, carriage return) are skipped, then an
// optional sign and the decimal digits up to the first other character are
// read. Values beyond the 32-bit range are clamped to INT32_MIN or INT32_MAX;
// a text without leading digits reads as 0.
int32_t Atol32(std::string_view text);

// Replaces numbers with the numbers in text: each run of digits and "-" is read
// with Atol32. When none is
// found and allowEmpty is false, numbers becomes the single value -1.
void ParseLongArray(const char* text, std::vector<int32_t>& numbers, bool allowEmpty);

// Whether text begins with prefix, compared byte by byte: the rich-text
// readers' prefixes are short and most texts differ at their first byte.
inline bool StartsWithBytes(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size())
    return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (text[i] != prefix[i])
      return false;
  }
  return true;
}

// The value of one hexadecimal digit of either letter case, or -1 for any other character.
inline int HexDigitValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}
