// Fuzz target for the RTF to HTML writer, with and without the default-font class. The output never holds a tag or
// an attribute the writer does not make itself, whatever the RTF holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "libraries/zqwendmarksharedlib/richtexthtmlwriter.h"

namespace {

// The attributes each element the writer makes may carry.
bool AttributeAllowed(std::string_view tag, std::string_view attribute) {
  if (tag == "div" || tag == "span" || tag == "ul" || tag == "li")
    return attribute == "class" || attribute == "style";
  if (tag == "a")
    return attribute == RichEditUtils::kMergeFieldAttribute;
  return false;
}

bool KnownTag(std::string_view tag) {
  return tag == "div" || tag == "span" || tag == "ul" || tag == "li" || tag == "a" || tag == "u" || tag == "br";
}

// True when html is text without '<' or '>' between tags of the writer's own
// kinds, each attribute written as name="value" with no '"', '<' or '>' in
// the value.
bool OnlyTheWritersMarkup(std::string_view html) {
  size_t i = 0;
  const size_t n = html.size();
  while (i < n) {
    if (html[i] != '<') {
      // Text up to the next tag: no '>' in it.
      const size_t tag = std::min(html.find('<', i), n);
      if (html.substr(i, tag - i).find('>') != std::string_view::npos)
        return false;
      i = tag;
      continue;
    }
    ++i;
    const bool closing = i < n && html[i] == '/';
    if (closing)
      ++i;
    const size_t nameStart = i;
    while (i < n && html[i] >= 'a' && html[i] <= 'z')
      ++i;
    const std::string_view tag = html.substr(nameStart, i - nameStart);
    if (!KnownTag(tag))
      return false;
    while (i < n && html[i] == ' ' && !closing) {
      ++i;
      const size_t attributeStart = i;
      while (i < n && html[i] >= 'a' && html[i] <= 'z')
        ++i;
      if (!AttributeAllowed(tag, html.substr(attributeStart, i - attributeStart)))
        return false;
      if (html.substr(i, 2) != "=\"")
        return false;
      i += 2;
      const size_t valueEnd = html.find('"', i);
      if (valueEnd == std::string_view::npos)
        return false;
      const std::string_view value = html.substr(i, valueEnd - i);
      if (value.find('<') != std::string_view::npos || value.find('>') != std::string_view::npos)
        return false;
      i = valueEnd + 1;
    }
    if (i == n || html[i] != '>')
      return false;
    ++i;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The writer the conversions use, reading the tokens as they come (the
  // tests compare it with the writer over the token tree).
  for (const bool htmlOption : {false, true}) {
    if (!OnlyTheWritersMarkup(RichEditUtils::WriteHtmlOfRtf(text, htmlOption)))
      __builtin_trap();
  }
  // The merge-field attribute alone, whatever the stored text around it.
  const std::string anchor = RichEditUtils::MergeFieldAnchorAttribute(text);
  if (!anchor.empty() && !OnlyTheWritersMarkup("<a " + anchor + ">"))
    __builtin_trap();
  return 0;
}
