// The SQL text scanner that finds placeholders while leaving literals and comments untouched.
#include "libraries/zqadolib/sqlscanner.h"

size_t FindNextPlaceholder(std::string_view sql, size_t from) {
  const size_t n = sql.size();
  size_t pos = from;
  while (pos < n) {
    const char c = sql[pos];
    const char next = pos + 1 < n ? sql[pos + 1] : '\0';
    if (c == '{')
      return pos;
    if (c == '\'' || c == '"' || c == '[') {
      // A doubled closing quote ends the literal and at once opens the next
      // one, which reads the same as one escaped quote.
      const char closing = c == '[' ? ']' : c;
      size_t close = sql.find(closing, pos + 1);
      // Inside brackets "]]" stands for one "]" and does not close.
      while (c == '[' && close != std::string_view::npos && close + 1 < n && sql[close + 1] == ']')
        close = sql.find(closing, close + 2);
      if (close == std::string_view::npos)
        return std::string_view::npos;
      pos = close + 1;
    } else if (c == '-' && next == '-') {
      const size_t end = sql.find('\n', pos + 2);
      if (end == std::string_view::npos)
        return std::string_view::npos;
      pos = end + 1;
    } else if (c == '/' && next == '*') {
      size_t depth = 1;
      pos += 2;
      while (depth > 0) {
        if (pos + 1 >= n)
          return std::string_view::npos;
        if (sql[pos] == '/' && sql[pos + 1] == '*') {
          ++depth;
          pos += 2;
        } else if (sql[pos] == '*' && sql[pos + 1] == '/') {
          --depth;
          pos += 2;
        } else {
          ++pos;
        }
      }
    } else {
      ++pos;
    }
  }
  return std::string_view::npos;
}

bool IsSafeConstText(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c < 0x20 || c == 0x7F || c == '\'' || c == '"' || c == ';')
      return false;
    if ((c == '-' && next == '-') || (c == '/' && next == '*'))
      return false;
  }
  return true;
}
