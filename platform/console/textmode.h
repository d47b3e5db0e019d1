// The line ends of a Windows text-mode stream, shared by the real and the in-memory streams.
#pragma once

#include <string>
#include <string_view>

// Appends text to out with every "\n" written as "\r\n".
inline void AppendWithCrLf(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '\n')
      out += '\r';
    out += c;
  }
}

// Drops the one "\r" that a "\r\n" line end leaves before the removed "\n".
inline void DropCarriageReturn(std::string& line) {
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
}
