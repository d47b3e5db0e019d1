// What a log line may show of a text: social security numbers masked, the excerpt cut.
#include "libraries/logging/logmask.h"

#include <algorithm>

namespace {

// Whether name is "SSN" in any letter case (setting bit 0x20 folds only 'S' and 'N' onto 's' and 'n').
bool IsSsnName(std::string_view name) {
  return name.size() == 3 && (name[0] | 0x20) == 's' && (name[1] | 0x20) == 's' && (name[2] | 0x20) == 'n';
}

// How a tag is written: as markup, escaped once or escaped twice.
struct TagForm {
  std::string_view open;
  std::string_view close;
  std::string_view openClosing;  // open followed by "/"
};
constexpr TagForm kTagForms[] = {
    {"<", ">", "</"},
    {"&lt;", "&gt;", "&lt;/"},
    {"&amp;lt;", "&amp;gt;", "&amp;lt;/"},
};

// The tag that begins at `at` in form (text holds form.open there).
struct TagAt {
  bool closing = false;
  bool ssn = false;                     // its base name is SSN, in any letter case
  bool empty = false;                   // "<SSN/>": no content
  size_t end = std::string_view::npos;  // just after the tag; npos when it has no end
};

bool IsNameEnd(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>' || c == '<' || c == '&';
}

TagAt ReadTagAt(std::string_view text, size_t at, const TagForm& form) {
  TagAt tag;
  size_t p = at + form.open.size();
  if (p < text.size() && text[p] == '/') {
    tag.closing = true;
    ++p;
  }
  const size_t nameStart = p;
  while (p < text.size() && !IsNameEnd(text[p]))
    ++p;
  std::string_view name = text.substr(nameStart, p - nameStart);
  const size_t colon = name.rfind(':');
  if (colon != std::string_view::npos)
    name.remove_prefix(colon + 1);
  const size_t close = text.find(form.close, p);
  // A raw '<' cannot stand inside a tag of any form: the opener was text, and
  // the '<' begins the markup that counts.
  const size_t extent = close == std::string_view::npos ? text.size() : close;
  if (text.substr(p, extent - p).find('<') != std::string_view::npos)
    return TagAt{};
  tag.ssn = IsSsnName(name);
  if (close != std::string_view::npos) {
    tag.empty = close > p && text[close - 1] == '/';
    tag.end = close + form.close.size();
  }
  return tag;
}

// The form whose opener text holds at `at`, or null.
const TagForm* TagFormAt(std::string_view text, size_t at) {
  for (const TagForm& form : kTagForms)
    if (text.substr(at, form.open.size()) == form.open)
      return &form;
  return nullptr;
}

// Where the closing SSN tag of form begins at or after from; npos when none does.
size_t FindSsnClose(std::string_view text, size_t from, const TagForm& form) {
  for (size_t at = text.find(form.openClosing, from); at != std::string_view::npos;
       at = text.find(form.openClosing, at + 1)) {
    if (ReadTagAt(text, at, form).ssn)
      return at;
  }
  return std::string_view::npos;
}

}  // namespace

std::string MaskSsnForLog(std::string_view text, size_t maxLength) {
  std::string masked;
  size_t i = 0;
  // Masking stops once the excerpt is full; only what it shows is built.
  while (i < text.size() && masked.size() < maxLength) {
    // Only what the excerpt can still show is looked at and copied.
    const size_t room = maxLength - masked.size();
    const size_t next = text.substr(0, i + std::min(room, text.size() - i)).find_first_of("<&", i);
    if (next == std::string_view::npos) {
      masked.append(text.substr(i, room));
      break;
    }
    masked.append(text.substr(i, next - i));
    i = next;
    const TagForm* form = TagFormAt(text, i);
    if (!form) {
      masked += text[i++];
      continue;
    }
    const TagAt tag = ReadTagAt(text, i, *form);
    if (!tag.ssn || tag.closing || tag.empty) {
      masked.append(form->open);
      i += form->open.size();
      continue;
    }
    if (tag.end == std::string_view::npos) {
      // A start tag cut off in its middle: nothing of the content follows.
      masked.append(text.substr(i));
      break;
    }
    masked.append(text.substr(i, tag.end - i));
    masked += "***";
    i = FindSsnClose(text, tag.end, *form);
    if (i == std::string_view::npos)
      break;  // no closing tag: the rest of the text is the SSN's
  }
  if (masked.size() > maxLength)
    masked.resize(maxLength);
  return masked;
}
