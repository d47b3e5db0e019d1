// Connection strings: "Key=Value;" attributes with quoted or braced values, and their masked form for logs.
#include "platform/ado/backend/connectionstring.h"

#include <algorithm>
#include <string>

#include "platform/wintypes/asciitext.h"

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

bool AdoNamesEqual(std::string_view a, std::string_view b) { return ZqAscii::EqualsNoCase(a, b); }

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

bool IsPasswordKey(std::string_view key) {
  constexpr std::string_view kPassword = "password";
  return AdoNamesEqual(key, "pwd") ||
         (key.size() >= kPassword.size() && AdoNamesEqual(key.substr(key.size() - kPassword.size()), kPassword));
}

namespace {

// Values nested deeper than this are hidden whole when they may hold a
// password (each level doubles the quotes, so real strings stay far below).
constexpr int kMaxMaskDepth = 8;

// True when text may be a connection string with a password attribute.
bool MayHoldPassword(std::string_view text) {
  if (text.find('=') == std::string_view::npos)
    return false;
  const std::string lower = ZqAscii::ToLower(text);
  return lower.find("pwd") != std::string::npos || lower.find("password") != std::string::npos;
}

// value enclosed again as it was written: the opening character first, the
// closing one doubled inside.
std::string Enclosed(std::string_view value, char open) {
  const char close = open == '{' ? '}' : open;
  std::string result(1, open);
  for (char c : value) {
    result += c;
    if (c == close)
      result += c;
  }
  result += close;
  return result;
}

std::string Mask(std::string_view text, int depth) {
  const ConnectionStringParse parse = ParseConnectionString(text);
  std::string masked;
  masked.reserve(text.size() + kMaskedPassword.size());
  size_t copied = 0;
  for (const ConnectionStringAttribute& attribute : parse.attributes) {
    std::string replacement;
    if (IsPasswordKey(attribute.key)) {
      replacement = kMaskedPassword;
    } else if (MayHoldPassword(attribute.value)) {
      // A value may itself be a connection string handed on to another
      // provider (Extended Properties="DSN=x;UID=u;PWD=..."): its passwords
      // are hidden the same way, and the value is enclosed again as written.
      const std::string inner = depth < kMaxMaskDepth ? Mask(attribute.value, depth + 1) : std::string(kMaskedPassword);
      if (inner == attribute.value)
        continue;
      const char open = text[attribute.valueBegin];
      replacement = (open == '"' || open == '\'' || open == '{') ? Enclosed(inner, open) : inner;
    } else {
      continue;
    }
    masked.append(text.substr(copied, attribute.valueBegin - copied));
    masked.append(replacement);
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

}  // namespace

std::string MaskConnectionStringPasswords(std::string_view text) { return Mask(text, 0); }

std::string DescribeConnectionStringError(const ConnectionStringParse& parse) {
  if (parse.ok())
    return std::string();
  return "Invalid connection string attribute at offset " + std::to_string(parse.errorOffset) + ": " + parse.error;
}
