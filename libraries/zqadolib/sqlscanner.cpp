// The SQL text scanner that finds placeholders while leaving literals and comments untouched.
#include "libraries/zqadolib/sqlscanner.h"

#include "platform/ado/backend/sqltext.h"

size_t FindNextPlaceholder(std::string_view sql, size_t from) { return FindSqlCharacter(sql, from, '{'); }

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
