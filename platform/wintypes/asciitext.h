// Letter case and replacement on 8-bit text, as the C locale does them: only
// the ASCII letters A-Z and a-z change case; every other byte, 0x80 and above
// included, stays what it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ZqAscii {

constexpr char ToLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ToUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// text with its ASCII capitals made small.
inline std::string ToLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    c = ToLower(c);
  return lower;
}

// text with its ASCII small letters made capitals.
inline std::string ToUpper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    c = ToUpper(c);
  return upper;
}

// Whether a and b have the same length and differ at most in ASCII letter case.
constexpr bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ToLower(a[i]) != ToLower(b[i]))
      return false;
  return true;
}

// Whether text begins with prefix, ASCII letter case aside.
constexpr bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// Appends text to result with every from replaced by to, scanning once from
// the left: a replacement is never searched again. An empty from replaces
// nothing.
inline void AppendReplaced(std::string& result, std::string_view text, std::string_view from, std::string_view to) {
  size_t begin = 0;
  if (!from.empty()) {
    for (size_t hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, begin)) {
      result.append(text.substr(begin, hit - begin));
      result.append(to);
      begin = hit + from.size();
    }
  }
  result.append(text.substr(begin));
}

// text with every from replaced by to, as AppendReplaced does, made at its
// final size.
inline std::string Replaced(std::string_view text, std::string_view from, std::string_view to) {
  size_t hits = 0;
  if (!from.empty())
    for (size_t hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, hit + from.size()))
      ++hits;
  std::string result;
  result.reserve(text.size() - hits * from.size() + hits * to.size());
  AppendReplaced(result, text, from, to);
  return result;
}

// Replaces every from in text by to, as AppendReplaced does. from and to must
// not point into text.
inline void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty() || text.find(from) == std::string::npos)
    return;
  text = Replaced(text, from, to);
}

}  // namespace ZqAscii
