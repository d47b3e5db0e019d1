// Connection strings: "Key=Value;" attributes with quoted or braced values, and their masked form for logs.
#include "platform/ado/backend/connectionstring.h"

#include <algorithm>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back()))
    s.remove_suffix(1);
  return s;
}

// Reads an enclosed value starting at text[pos] (the opening character) up to
// its closing character, a doubled closing character standing for one. Sets
// pos one past the closing character; false when the text ends first.
bool ReadEnclosed(std::string_view text, size_t& pos, char close, std::string& value) {
  ++pos;
  for (;;) {
    const size_t at = text.find(close, pos);
    if (at == std::string_view::npos)
      return false;
    value.append(text.substr(pos, at - pos));
    if (at + 1 < text.size() && text[at + 1] == close) {
      value.push_back(close);
      pos = at + 2;
      continue;
    }
    pos = at + 1;
    return true;
  }
}

}  // namespace

bool AdoNamesEqual(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i]))
      return false;
  return true;
}

ConnectionStringParse ParseConnectionString(std::string_view text) {
  ConnectionStringParse result;
  const size_t n = text.size();
  size_t pos = 0;
  auto fail = [&](const char* why, size_t offset) {
    result.error = why;
    result.errorOffset = offset;
    return result;
  };
  while (pos < n) {
    while (pos < n && IsBlank(text[pos]))
      ++pos;
    if (pos == n)
      break;
    if (text[pos] == ';') {
      ++pos;
      continue;
    }
    const size_t keyStart = pos;
    const size_t stop = text.find_first_of("=;", pos);
    if (stop == std::string_view::npos || text[stop] == ';')
      return fail("Expected '=' after the key", keyStart);
    ConnectionStringAttribute attribute;
    attribute.key = std::string(Trim(text.substr(keyStart, stop - keyStart)));
    if (attribute.key.empty())
      return fail("Expected a key before '='", keyStart);
    pos = stop + 1;
    while (pos < n && IsBlank(text[pos]))
      ++pos;
    attribute.valueBegin = pos;
    const char first = pos < n ? text[pos] : ';';
    if (first == '"' || first == '\'' || first == '{') {
      if (!ReadEnclosed(text, pos, first == '{' ? '}' : first, attribute.value))
        return fail(first == '{' ? "Unterminated braced value" : "Unterminated quoted value", attribute.valueBegin);
      attribute.valueEnd = pos;
      while (pos < n && IsBlank(text[pos]))
        ++pos;
      if (pos < n && text[pos] != ';')
        return fail("Unexpected text after a quoted or braced value", attribute.valueBegin);
    } else {
      const size_t end = std::min(text.find(';', pos), n);
      const std::string_view bare = Trim(text.substr(pos, end - pos));
      attribute.value = std::string(bare);
      attribute.valueEnd = pos + bare.size();
      pos = end;
    }
    result.attributes.push_back(std::move(attribute));
    if (pos < n)
      ++pos;  // the ';'
  }
  return result;
}

std::optional<std::string> FindConnectionStringValue(std::string_view text, std::string_view key) {
  const ConnectionStringParse parse = ParseConnectionString(text);
  if (!parse.ok())
    return std::nullopt;
  for (auto it = parse.attributes.rbegin(); it != parse.attributes.rend(); ++it)
    if (AdoNamesEqual(it->key, key))
      return it->value;
  return std::nullopt;
}

bool IsPasswordKey(std::string_view key) { return AdoNamesEqual(key, "password") || AdoNamesEqual(key, "pwd"); }

std::string MaskConnectionStringPasswords(std::string_view text) {
  const ConnectionStringParse parse = ParseConnectionString(text);
  std::string masked;
  masked.reserve(text.size() + kMaskedPassword.size());
  size_t copied = 0;
  for (const ConnectionStringAttribute& attribute : parse.attributes) {
    if (!IsPasswordKey(attribute.key))
      continue;
    masked.append(text.substr(copied, attribute.valueBegin - copied));
    masked.append(kMaskedPassword);
    copied = attribute.valueEnd;
  }
  if (!parse.ok()) {
    masked.append(text.substr(copied, parse.errorOffset - copied));
    masked.append(kMaskedPassword);
    return masked;
  }
  masked.append(text.substr(copied));
  return masked;
}
