// Escaping text for markup, shared by the XML and HTML documents.
#pragma once

#include <string>
#include <string_view>

// Appends text with "&", "<" and ">" escaped, and '"' too when the text is an
// attribute's value (written between double quotes).
inline void AppendEscapedMarkup(std::string& out, std::string_view text, bool inAttribute) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += inAttribute ? "&quot;" : "\"";
        break;
      default:
        out += c;
    }
  }
}
