// The RTF to HTML writer: paragraphs as div (bullets as ul/li), formatting as spans, merge-field groups as anchors.
#include "libraries/zqwendmarksharedlib/richtexthtmlwriter.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>

#include "libraries/zqdatautilitieslib/variantutils.h"

namespace RichEditUtils {
namespace {

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The number formed by all digits of text, clamped to 32 bits.
int32_t AllDigits(std::string_view text) {
  int64_t value = 0;
  for (char c : text) {
    if (IsDigit(c))
      value = std::min<int64_t>(value * 10 + (c - '0'), std::numeric_limits<int32_t>::max());
  }
  return static_cast<int32_t>(value);
}

// Leading digits of text as a number, clamped to 32 bits.
int32_t LeadingNumber(std::string_view text) {
  int64_t value = 0;
  for (char c : text) {
    if (!IsDigit(c))
      break;
    value = std::min<int64_t>(value * 10 + (c - '0'), std::numeric_limits<int32_t>::max());
  }
  return static_cast<int32_t>(value);
}

bool AllAreDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return IsDigit(c); });
}

void TrimTrailing(std::string& text, std::string_view characters) {
  const size_t end = text.find_last_not_of(characters);
  text.erase(end == std::string::npos ? 0 : end + 1);
}

std::string_view TrimmedTrailingBlanks(std::string_view text) {
  const size_t end = text.find_last_not_of(" \t\r\n");
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

std::string Escaped(const std::string& text) { return EscapeHtml(text.c_str()); }

// True when rtf is the control word word ("\par", "\line"), with a glued
// "{" in front or its delimiting blank after it.
bool IsControlWord(std::string_view rtf, std::string_view word) {
  if (StartsWith(rtf, "{"))
    rtf.remove_prefix(1);
  return TrimmedTrailingBlanks(rtf) == word;
}

bool IsAttributeSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '/'; }

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i]))
      return false;
  return true;
}

// The character references an attribute value may hold: the five named ones
// and numeric ones of one byte; any other "&" stays as written.
std::string DecodeCharacterReferences(std::string_view text) {
  static const std::pair<std::string_view, char> kNamed[] = {
      {"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''},
  };
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      result += text[i];
      continue;
    }
    const std::string_view rest = text.substr(i + 1);
    bool decoded = false;
    for (const auto& [name, c] : kNamed) {
      if (StartsWith(rest, name)) {
        result += c;
        i += name.size();
        decoded = true;
        break;
      }
    }
    if (!decoded && StartsWith(rest, "#")) {
      const bool hex = rest.size() > 1 && (rest[1] == 'x' || rest[1] == 'X');
      size_t at = hex ? 2 : 1;
      uint32_t value = 0;
      const size_t digitsStart = at;
      while (at < rest.size() && at - digitsStart < 8) {
        const char c = rest[at];
        int digit = -1;
        if (IsDigit(c))
          digit = c - '0';
        else if (hex && LowerAscii(c) >= 'a' && LowerAscii(c) <= 'f')
          digit = LowerAscii(c) - 'a' + 10;
        if (digit < 0)
          break;
        value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
        ++at;
      }
      if (at > digitsStart && value > 0 && value < 256) {
        result += static_cast<char>(value);
        i += at + (at < rest.size() && rest[at] == ';' ? 1 : 0);
        decoded = true;
      }
    }
    if (!decoded)
      result += '&';
  }
  return result;
}

// text escaped for a double-quoted attribute value; NUL bytes are left out.
std::string EscapedAttributeValue(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        result += "&amp;";
        break;
      case '<':
        result += "&lt;";
        break;
      case '>':
        result += "&gt;";
        break;
      case '"':
        result += "&quot;";
        break;
      case '\'':
        result += "&#39;";
        break;
      case '\0':
        break;
      default:
        result += c;
    }
  }
  return result;
}

void AppendFontSize(std::string& style, int64_t size, int32_t baseSize) {
  // A zero size on either side ("\fs0") has no meaningful ratio: leave it out.
  if (size <= 0 || baseSize <= 0)
    return;
  const double percent = static_cast<double>(size) / baseSize * 100;
  const uint32_t value = percent >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(percent);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "font-size: %" PRIu32 "%%; ", value);
  style += buffer;
}

class Writer {
 public:
  explicit Writer(bool htmlOption) { state_.useDefaultFontClass = htmlOption; }

  std::string Write(const RichTextToken* first) {
    CRichTextToHTMLStyle current;
    const CRichTextToHTMLStyle base;
    current.font = ScanPreamble(first);
    std::string out = "<div" + BuildStyleAttribute(current, base, state_, true) + ">";
    state_.styleStack.push_back(current);
    WriteList(first, current, out);
    if (state_.inSpan)
      out += "</span>";
    if (state_.inParagraph) {
      if (state_.inListItem) {
        out += "</li>";
        if (state_.inList)
          out += "</ul>";
      } else {
        if (state_.inList)
          out += "</ul>";
        out += "</div>";
      }
    }
    out += "</div>";
    return out;
  }

 private:
  struct Frame {
    const RichTextToken* next;
    CRichTextToHTMLStyle style;
    bool suppressText;  // inside a destination: control words apply, text is not written
  };

  // The document default font from the preamble, parsing the font table on the way.
  int32_t ScanPreamble(const RichTextToken* first) {
    int32_t defaultFont = -1;
    for (const RichTextToken* token = first; token;) {
      if (StartsWith(token->rtf, "{\\fonttbl"))
        ParseFontTable(state_, token);
      // Raw line breaks are not text (the body drops them too), so a writer's
      // line break between the header's words does not end the preamble.
      if (token->text.find_first_not_of("\r\n") != std::string_view::npos)
        break;
      if (token->rtf.size() > 5 && StartsWith(token->rtf, "\\deff") && IsDigit(token->rtf[5])) {
        const int32_t number = LeadingNumber(token->rtf.substr(5));
        if (number != 0 || token->rtf[5] == '0')
          defaultFont = number;
      }
      token = token->firstChild ? token->firstChild : token->next;
    }
    return defaultFont;
  }

  std::string OpenTag(const char* tag, const CRichTextToHTMLStyle& style, bool withAlignment) {
    std::string result =
        std::string("<") + tag + BuildStyleAttribute(style, state_.styleStack.back(), state_, withAlignment) + ">";
    state_.styleStack.push_back(style);
    return result;
  }

  void Pop() {
    // The outer div's style stays until the end.
    if (state_.styleStack.size() > 1)
      state_.styleStack.pop_back();
  }

  // Text with raw line breaks left out. A run of raw line breaks alone (a word
  // processor's line end after a control word) writes nothing and opens no
  // paragraph: the paragraph marks themselves make the paragraphs.
  void WriteText(const RichTextToken* token, const CRichTextToHTMLStyle& style, std::string& out) {
    // "\line" yields a line break in plain text; in HTML it is one.
    if (token->kind == RichTextToken::kindYieldsText && IsControlWord(token->rtf, "\\line")) {
      Emit(style, "<br>", out);
      return;
    }
    std::string t;
    t.reserve(token->text.size());
    for (char c : token->text) {
      if (c != '\r' && c != '\n')
        t += c;
    }
    if (t.empty())
      return;
    std::string piece = Escaped(t);
    if (!state_.anchorAttributes.empty())
      piece = "<a " + state_.anchorAttributes + ">" + piece + "</a>";
    if (style.underline)
      piece = "<u>" + piece + "</u>";
    Emit(style, piece, out);
  }

  // Writes piece into the paragraph and span due for style, opening them first.
  void Emit(const CRichTextToHTMLStyle& style, const std::string& piece, std::string& out) {
    if (!state_.inParagraph && (!state_.paragraphPending || !state_.bulletParagraph || state_.inList)) {
      out += OpenTag("div", style, true);
      state_.inParagraph = true;
      state_.paragraphPending = state_.spanPending = false;
    }
    if (state_.paragraphPending) {
      if (state_.inSpan) {
        out += "</span>";
        Pop();
        state_.inSpan = false;
      }
      if (state_.inParagraph) {
        Pop();
        if (state_.inListItem) {
          out += "</li>";
          state_.inListItem = false;
        } else {
          out += "</div>";
        }
      }
      if (!state_.bulletParagraph) {
        if (state_.inList) {
          out += "</ul>";
          Pop();
          state_.inList = false;
        }
        out += OpenTag("div", style, true);
      } else {
        if (!state_.inList) {
          out += OpenTag("ul", style, false);
          state_.inList = true;
        }
        out += OpenTag("li", style, false);
        state_.inListItem = true;
      }
      state_.inParagraph = true;
      state_.paragraphPending = state_.spanPending = false;
    }
    if (state_.spanPending) {
      if (state_.inSpan) {
        out += "</span>";
        Pop();
      }
      out += OpenTag("span", style, false);
      state_.inSpan = true;
      state_.spanPending = false;
    }
    out += piece;
  }

  // A "{\narrativefield" group: "0" ends the anchor, any other content is the
  // attribute text of the anchor around the text that follows. Of that text
  // only the merge-field attribute is kept (see MergeFieldAnchorAttribute); a
  // text without one opens no anchor.
  void ReadAnchor(const RichTextToken* token) {
    if (token->next && token->next->rtf == "0") {
      state_.anchorAttributes.clear();
      return;
    }
    std::string attributes;
    for (const RichTextToken* sibling = token->next; sibling && !StartsWith(sibling->rtf, "}"); sibling = sibling->next)
      attributes += sibling->text;
    if (attributes.empty())
      return;
    state_.anchorAttributes = MergeFieldAnchorAttribute(attributes);
  }

  void WriteList(const RichTextToken* first, const CRichTextToHTMLStyle& style, std::string& out) {
    std::vector<Frame> stack;
    stack.push_back(Frame{first, style, false});
    while (!stack.empty()) {
      Frame& frame = stack.back();
      const RichTextToken* token = frame.next;
      if (!token) {
        stack.pop_back();
        // Formatting set inside a group ends with it; text after the group
        // needs its own span when the restored style is not the open element's.
        if (!stack.empty() && !(stack.back().style == state_.styleStack.back()))
          state_.spanPending = true;
        continue;
      }
      frame.next = token->next;
      const std::string_view rtf = token->rtf;
      if (StartsWith(rtf, "{\\fonttbl")) {
        ParseFontTable(state_, token);
      } else if (StartsWith(rtf, "{\\stylesheet") || StartsWith(rtf, "{\\colortbl")) {
        // Not entered: neither its words nor its text belong to the document.
      } else if (token->firstChild) {
        const bool suppress = frame.suppressText || IsRtfDestinationGroup(token);
        stack.push_back(Frame{token->firstChild, frame.style, suppress});
      } else if (token->kind == RichTextToken::kindNoText) {
        if (StartsWith(rtf, "{\\narrativefield")) {
          ReadAnchor(token);
          frame.next = nullptr;
        } else {
          bool styleChanged = false;
          bool paragraphBreak = false;
          ApplyControlWord(frame.style, rtf, state_, styleChanged, paragraphBreak);
          if (!frame.suppressText) {
            // A second paragraph mark with no text since the first ends an
            // empty paragraph, which is written as one.
            if (paragraphBreak && state_.paragraphPending && IsControlWord(rtf, "\\par"))
              Emit(frame.style, "&nbsp;", out);
          }
          if (paragraphBreak)
            state_.paragraphPending = true;
          if (styleChanged)
            state_.spanPending = true;
        }
      } else if (!frame.suppressText) {
        WriteText(token, frame.style, out);
      }
    }
  }

  CRichTextNode state_;
};

}  // namespace

std::string BuildStyleAttribute(const CRichTextToHTMLStyle& current, const CRichTextToHTMLStyle& base,
                                const CRichTextNode& state, bool withAlignment) {
  std::string style;
  std::string cls;
  if (withAlignment) {
    switch (state.alignment) {
      case 0:
        style += "text-align: center; ";
        break;
      case 1:
        style += "text-align: right; ";
        break;
      case 2:
        style += "text-align: justify; ";
        break;
      default:
        style += "text-align: left; ";
        break;
    }
  }
  if (current.bold && !base.bold)
    style += "font-weight: bold; ";
  else if (base.bold && !current.bold)
    style += "font-weight: normal; ";
  if (current.italic && !base.italic)
    style += "font-style: italic; ";
  else if (base.italic && !current.italic)
    style += "font-style: normal; ";
  int64_t size = current.size;
  if (current.superscript && (!base.superscript || base.subscript)) {
    style += "vertical-align: super; ";
    size = size * 2 / 3;
  } else if (current.subscript && (!base.subscript || base.superscript)) {
    style += "vertical-align: sub; ";
    size = size * 2 / 3;
  } else if (!current.superscript && !current.subscript && (base.superscript || base.subscript)) {
    style += "vertical-align: baseline; ";
  }
  if (current.offset >= 1 && base.offset <= 0)
    style += "vertical-align: super; ";
  else if (current.offset < 0 && base.offset >= 0)
    style += "vertical-align: sub; ";
  else if (current.offset == 0 && base.offset != 0)
    style += "vertical-align: baseline; ";
  if (size != base.size)
    AppendFontSize(style, size, base.size);
  if (current.font != base.font) {
    const bool isDefault =
        std::find(state.defaultFonts.begin(), state.defaultFonts.end(), current.font) != state.defaultFonts.end();
    if (state.useDefaultFontClass && isDefault) {
      cls = "defaultFont";
    } else {
      const auto family = state.fontFamilies.find(current.font);
      if (family != state.fontFamilies.end())
        style += "font-family: " + family->second + "; ";
    }
  }
  TrimTrailing(style, " ");
  TrimTrailing(cls, " ");
  if (!cls.empty() && !style.empty())
    return " class=\"" + cls + "\" style=\"" + style + "\"";
  if (!cls.empty())
    return " class=\"" + cls + "\"";
  if (!style.empty())
    return " style=\"" + style + "\"";
  return std::string();
}

void ParseFontTable(CRichTextNode& state, const RichTextToken* fontTable) {
  if (!fontTable || !fontTable->firstChild)
    return;
  static const std::pair<std::string_view, std::string_view> kFamilies[] = {
      {"\\froman", "serif"},    {"\\fswiss", "sans-serif"}, {"\\fmodern", "monospace"},
      {"\\fscript", "cursive"}, {"\\fdecor", "fantasy"},
  };
  for (const RichTextToken* entry = fontTable->firstChild->next; entry; entry = entry->next) {
    const RichTextToken* head = entry->firstChild;
    if (!head || !StartsWith(head->rtf, "{\\f"))
      continue;
    const std::string_view digits = TrimmedTrailingBlanks(head->rtf.substr(3));
    const int32_t number = LeadingNumber(digits);
    if (number == 0 && digits != "0")
      continue;
    std::string_view family;
    std::string name;
    for (const RichTextToken* token = head; token; token = token->next) {
      if (family.empty() && token->rtf.size() > 5) {
        for (const auto& [word, css] : kFamilies) {
          if (StartsWith(token->rtf, word)) {
            family = css;
            break;
          }
        }
      }
      if (!token->text.empty())
        name = token->text;
    }
    std::erase_if(name, [](char c) { return c == '\r' || c == '\n'; });
    TrimTrailing(name, ";");
    if (!family.empty()) {
      if (name.find("Times New Roman") != std::string::npos)
        state.defaultFonts.push_back(number);
      std::string css = "'" + Escaped(name) + "'," + std::string(family);
      TrimTrailing(css, ",");
      state.fontFamilies[number] = css;
    } else if (!name.empty()) {
      state.fontFamilies[number] = Escaped(name);
    }
  }
}

void ApplyControlWord(CRichTextToHTMLStyle& style, std::string_view rtf, CRichTextNode& state, bool& styleChanged,
                      bool& paragraphBreak) {
  if (StartsWith(rtf, "{"))
    rtf.remove_prefix(1);
  if (rtf.size() < 2 || rtf[0] != '\\')
    return;
  const char letter = rtf[1];
  const std::string_view r = TrimmedTrailingBlanks(rtf.substr(2));
  const CRichTextToHTMLStyle before = style;
  switch (letter) {
    case 'b':
      if (r.empty())
        style.bold = true;
      else if (r == "0")
        style.bold = false;
      break;
    case 'd':
      if (r.size() > 1 && r[0] == 'n' && AllAreDigits(r.substr(1))) {
        style.offset = -LeadingNumber(r.substr(1));
      } else if (r.size() > 3 && StartsWith(r, "eff") && AllAreDigits(r.substr(3))) {
        const int32_t number = LeadingNumber(r.substr(3));
        if (number != 0 || r[3] == '0')
          state.defaultFont = number;
      }
      break;
    case 'f':
      if (r.size() > 1 && r[0] == 's' && IsDigit(r[1])) {
        style.size = AllDigits(r);
      } else if (AllAreDigits(r)) {
        const int32_t number = LeadingNumber(r);
        if (number != 0 || r[0] == '0')
          style.font = number;
      }
      break;
    case 'i':
      if (r.empty())
        style.italic = true;
      else if (r == "0")
        style.italic = false;
      break;
    case 'n':
      if (r == "osupersub")
        style.superscript = style.subscript = false;
      break;
    case 'p':
      if (r == "ar") {
        paragraphBreak = true;
      } else if (r == "ard") {
        state.bulletParagraph = false;
        state.alignment = -1;
      } else if (r == "nlvlblt") {
        state.bulletParagraph = true;
        paragraphBreak = true;
      } else if (r == "lain") {
        style.bold = style.italic = style.underline = style.superscript = style.subscript = false;
        style.offset = 0;
        style.size = style.defaultSize;
        style.font = state.defaultFont;
      }
      break;
    case 'q':
      if (r == "c")
        state.alignment = 0;
      else if (r == "r")
        state.alignment = 1;
      else if (r == "j")
        state.alignment = 2;
      else if (r == "l")
        state.alignment = -1;
      break;
    case 's':
      if (r == "uper") {
        style.superscript = true;
        style.subscript = false;
      } else if (r == "ub") {
        style.subscript = true;
        style.superscript = false;
      }
      break;
    case 'u':
      if (r == "l")
        style.underline = true;
      else if (r == "lnone")
        style.underline = false;
      else if (r.size() > 1 && r[0] == 'p' && IsDigit(r[1]))
        style.offset = LeadingNumber(r.substr(1));
      break;
    default:
      break;
  }
  if (!(style == before))
    styleChanged = true;
}

std::string WriteHtml(const RichTextToken* first, bool htmlOption) {
  Writer writer(htmlOption);
  return writer.Write(first);
}

std::string MergeFieldAnchorAttribute(std::string_view attributes) {
  // Attributes are read as an HTML tag's are: names end at a blank, "/", "="
  // or ">"; a value is quoted with " or ', or runs to the next blank or ">".
  const size_t n = attributes.size();
  size_t i = 0;
  while (i < n) {
    while (i < n && (IsAttributeSpace(attributes[i]) || attributes[i] == '>'))
      ++i;
    if (i == n)
      break;
    const size_t nameStart = i;
    ++i;  // a name may start with "="
    while (i < n && !IsAttributeSpace(attributes[i]) && attributes[i] != '=' && attributes[i] != '>')
      ++i;
    const std::string_view name = attributes.substr(nameStart, i - nameStart);
    size_t j = i;
    while (j < n && IsAttributeSpace(attributes[j]) && attributes[j] != '/')
      ++j;
    std::string_view value;
    bool hasValue = false;
    if (j < n && attributes[j] == '=') {
      hasValue = true;
      i = j + 1;
      while (i < n && IsAttributeSpace(attributes[i]) && attributes[i] != '/')
        ++i;
      if (i < n && (attributes[i] == '"' || attributes[i] == '\'')) {
        const char quote = attributes[i];
        const size_t end = std::min(attributes.find(quote, i + 1), n);
        value = attributes.substr(i + 1, end - i - 1);
        i = end < n ? end + 1 : n;
      } else {
        const size_t start = i;
        while (i < n && !IsAttributeSpace(attributes[i]) && attributes[i] != '>')
          ++i;
        value = attributes.substr(start, i - start);
      }
    }
    if (EqualsNoCase(name, kMergeFieldAttribute))
      return std::string(kMergeFieldAttribute) + "=\"" +
             (hasValue ? EscapedAttributeValue(DecodeCharacterReferences(value)) : std::string()) + "\"";
  }
  return std::string();
}

}  // namespace RichEditUtils
