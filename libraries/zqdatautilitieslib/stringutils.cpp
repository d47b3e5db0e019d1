// Fast appending, splitting at a delimiter and reading lists of numbers.
#include "libraries/zqdatautilitieslib/stringutils.h"

#include <algorithm>
#include <cstring>

#include "libraries/errors/zqexception.h"

namespace {

bool IsNumberCharacter(char c) { return (c >= '0' && c <= '9') || c == '-'; }

}  // namespace

int32_t Atol32(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+'))
    negative = text[i++] == '-';
  // The magnitude stops growing at the first value past the range, so a long
  // run of digits can neither overflow nor wrap round to a small number.
  const int64_t limit = negative ? -int64_t{INT32_MIN} : int64_t{INT32_MAX};
  int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude >= limit) {
      magnitude = limit;
      break;
    }
  }
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

size_t GrowFastConcatCapacity(size_t allocated, size_t needed) {
  while (allocated < needed) {
    if (allocated >= kGrowFastConcatMaxLength)
      ZQ_THROW("GrowFastConcat() required more memory than could be allocated!");
    if (allocated >= 0x55555555)
      allocated = kGrowFastConcatMaxLength;
    else
      allocated = (allocated * 3 + 1) / 2 + 1;  // × 3 / 2 rounded to nearest, plus 1
  }
  return allocated;
}

void GrowFastConcat(std::string& buffer, size_t length, const void* data) {
  if (length == 0)
    return;
  // A length beyond the largest text can never fit; checking it first also
  // keeps the sum below from wrapping.
  const size_t needed = length > kGrowFastConcatMaxLength ? kGrowFastConcatMaxLength + 1 : buffer.size() + length;
  // The library may already have rounded the capacity past the largest text;
  // the rule is applied from at most that length, so such a text still fails.
  if (buffer.capacity() < needed || needed > kGrowFastConcatMaxLength)
    buffer.reserve(GrowFastConcatCapacity(std::min(buffer.capacity(), kGrowFastConcatMaxLength), needed));
  buffer.append(static_cast<const char*>(data), length);
}

void SplitString(const char* text, const char* delimiter, std::vector<std::string>& parts) {
  if (!text)
    return;
  if (!delimiter || !*delimiter) {
    // Nothing can be found, so the whole text is the rest.
    if (*text)
      parts.emplace_back(text);
    return;
  }
  const char* rest = text;
  while (const char* found = std::strstr(rest, delimiter)) {
    parts.emplace_back(rest, static_cast<size_t>(found - rest));
    rest = found + 1;
  }
  if (*rest)
    parts.emplace_back(rest);
}

void ParseLongArray(const char* text, std::vector<int32_t>& numbers, bool allowEmpty) {
  numbers.clear();
  if (text) {
    for (const char* p = text; *p;) {
      if (!IsNumberCharacter(*p)) {
        ++p;
        continue;
      }
      const char* run = p;
      while (IsNumberCharacter(*p))
        ++p;
      numbers.push_back(Atol32(std::string_view(run, static_cast<size_t>(p - run))));
    }
  }
  if (numbers.empty() && !allowEmpty)
    numbers.push_back(-1);
}
