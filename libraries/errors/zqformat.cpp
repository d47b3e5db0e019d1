// printf-style formatting into std::string.
#include "libraries/errors/zqformat.h"

#include <cstdio>

std::string FormatStringV(const char* format, va_list args) {
  if (!format)
    return std::string();
  // A text shorter than this buffer is formatted in one pass; a longer one is measured here and
  // formatted again into a string of the exact size.
  char small[512];
  va_list copy;
  // vsnprintf consumes the va_list it gets, so measuring uses a copy and args stays usable for the
  // second pass.
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0)
    return std::string();
  // n excludes the terminator: 511 characters fit the 512-byte buffer, while 512 characters take
  // the second pass.
  if (static_cast<size_t>(n) < sizeof small)
    return std::string(small, static_cast<size_t>(n));
  std::string text(static_cast<size_t>(n), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

std::string FormatString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatStringV(format, args);
  va_end(args);
  return text;
}
