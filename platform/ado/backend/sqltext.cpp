// The one reading of SQL text that tells literals and comments from the statement's own characters.
#include "platform/ado/backend/sqltext.h"

size_t FindSqlCharacter(std::string_view sql, size_t from, char wanted) {
  const size_t n = sql.size();
  size_t pos = from;
  while (pos < n) {
    const char c = sql[pos];
    const char next = pos + 1 < n ? sql[pos + 1] : '\0';
    if (c == wanted)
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
