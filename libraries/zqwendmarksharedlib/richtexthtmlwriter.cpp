// The RTF to HTML writer: paragraphs as div (bullets as ul/li), formatting as spans, merge-field groups as anchors.
#include "libraries/zqwendmarksharedlib/richtexthtmlwriter.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <type_traits>

#include "libraries/zqdatautilitieslib/stringutils.h"
#include "libraries/zqdatautilitieslib/variantutils.h"
#include "platform/wintypes/asciitext.h"
#include "platform/wintypes/uncoveredscan.h"

namespace RichEditUtils {
namespace {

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

// Appends text up to its first NUL byte, raw line breaks left out, with '&',
// '<', '>', '\'' and '"' as character references.
void AppendEscapedText(std::string& out, std::string_view text) { AppendEscapedHtml(out, text, true); }

// True when rtf is the control word word ("\par", "\line"), with a glued
// "{" in front or its delimiting blank after it.
bool IsControlWord(std::string_view rtf, std::string_view word) {
  if (StartsWithBytes(rtf, "{"))
    rtf.remove_prefix(1);
  return TrimmedTrailingBlanks(rtf) == word;
}

// What ends an attribute's name or bare value, one look-up a byte.
struct AttributeBreakTable {
  bool blank[256];     // blanks
  bool nameEnd[256];   // those, '/', '=' and '>'
  bool valueEnd[256];  // blanks, '/' and '>'
  constexpr AttributeBreakTable() : blank(), nameEnd(), valueEnd() {
    for (const unsigned char c : {' ', '\t', '\n', '\r', '\f'})
      blank[c] = nameEnd[c] = valueEnd[c] = true;
    for (const unsigned char c : {'/', '>'})
      nameEnd[c] = valueEnd[c] = true;
    nameEnd[static_cast<unsigned char>('=')] = true;
  }
};
constexpr AttributeBreakTable kAttributeBreaks;

// The first index from i on whose byte is (or with in false: is not) in set.
ZQ_UNCOVERED_BYTE_SCAN size_t FindByte(std::string_view text, size_t i, const bool (&set)[256], bool in) {
  while (i < text.size() && set[static_cast<unsigned char>(text[i])] != in)
    ++i;
  return i;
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
      if (StartsWithBytes(rest, name)) {
        result += c;
        i += name.size();
        decoded = true;
        break;
      }
    }
    if (!decoded && StartsWithBytes(rest, "#")) {
      const bool hex = rest.size() > 1 && (rest[1] == 'x' || rest[1] == 'X');
      size_t at = hex ? 2 : 1;
      uint32_t value = 0;
      const size_t digitsStart = at;
      while (at < rest.size() && at - digitsStart < 8) {
        const char c = rest[at];
        int digit = -1;
        if (IsDigit(c))
          digit = c - '0';
        else if (hex && ZqAscii::ToLower(c) >= 'a' && ZqAscii::ToLower(c) <= 'f')
          digit = ZqAscii::ToLower(c) - 'a' + 10;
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

// BuildStyleAttribute appended to out; style is a buffer for the style text,
// kept from call to call so that no call allocates once it has grown.
void AppendStyleAttribute(std::string& out, std::string& style, const CRichTextToHTMLStyle& current,
                          const CRichTextToHTMLStyle& base, const CRichTextNode& state, bool withAlignment) {
  style.clear();
  bool defaultFontClass = false;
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
      defaultFontClass = true;
    } else {
      const auto family = state.fontFamilies.find(current.font);
      if (family != state.fontFamilies.end()) {
        style += "font-family: ";
        style += family->second;
        style += "; ";
      }
    }
  }
  TrimTrailing(style, " ");
  if (defaultFontClass)
    out += " class=\"defaultFont\"";
  if (!style.empty()) {
    out += " style=\"";
    out += style;
    out += '"';
  }
}

// The HTML as it is written: pieces gather in blocks of about a megabyte,
// joined once at the end, so a large result is never copied while it grows.
class HtmlOut {
 public:
  // The first block is made room for at once, up to sizeHint bytes.
  explicit HtmlOut(size_t sizeHint) { current_.reserve(std::min(sizeHint, kBlock)); }

  HtmlOut& operator+=(std::string_view piece) {
    if (!current_.empty() && current_.size() + piece.size() > kBlock) {
      blocks_.push_back(std::move(current_));
      current_ = std::string();
      current_.reserve(kBlock);
    }
    current_.append(piece);
    return *this;
  }

  std::string Take() {
    if (blocks_.empty()) {
      // Room made for more than was written is given back.
      if (current_.capacity() > 2 * current_.size() + 4096)
        current_.shrink_to_fit();
      return std::move(current_);
    }
    size_t total = current_.size();
    for (const std::string& block : blocks_)
      total += block.size();
    std::string result;
    result.reserve(total);
    for (std::string& block : blocks_) {
      result += block;
      std::string().swap(block);
    }
    result += current_;
    return result;
  }

 private:
  static constexpr size_t kBlock = size_t{1} << 20;
  std::vector<std::string> blocks_;
  std::string current_;
};

// The tokens of a tree in the order the token stream gives them, so one
// writer serves the tree and the stream.
class TreeEvents {
 public:
  // From first to the end of its list; with group, the list belongs to that
  // group and its end is given, followed by the group's later siblings.
  TreeEvents(const RichTextToken* first, const RichTextToken* group) : at_(first), group_(group) {}

  bool Next(RtfTokenEvent& event) {
    event = RtfTokenEvent{};
    if (!at_) {
      if (!group_)
        return false;
      event.type = RtfTokenEvent::kGroupEnd;
      at_ = group_->next;
      group_ = group_->parent;
      return true;
    }
    const RichTextToken* token = at_;
    event.rtf = token->rtf;
    event.kind = token->kind;
    if (token->firstChild) {
      event.type = RtfTokenEvent::kGroupBegin;
      event.destination = IsRtfDestinationGroup(token);
      group_ = token;
      at_ = token->firstChild;
    } else {
      event.type = RtfTokenEvent::kToken;
      event.text = token->text;
      at_ = token->next;
    }
    return true;
  }

 private:
  const RichTextToken* at_;
  const RichTextToken* group_;
};

// Reads the rest of the group whose begin was just read, up to and including
// its end, without looking at its tokens. The token stream passes over a
// group it read before at once; the tree's walk reads it again.
template <typename Events>
void SkipGroup(Events& events) {
  if constexpr (std::is_same_v<Events, RtfTokenStream>) {
    events.SkipGroup();
  } else {
    int32_t depth = 0;
    RtfTokenEvent event;
    while (events.Next(event)) {
      if (event.type == RtfTokenEvent::kGroupBegin)
        ++depth;
      else if (event.type == RtfTokenEvent::kGroupEnd && depth-- == 0)
        return;
    }
  }
}

// Reads the rest of the group whose begin was just read, up to and including
// its end, handing onText the text of every token in it that lies in no
// destination group (together: the group's text); onText returns false to
// stop early. A destination group's text is empty.
template <typename Events, typename OnText>
void ReadGroup(Events& events, bool destination, OnText onText) {
  if (destination) {
    SkipGroup(events);
    return;
  }
  int32_t depth = 0;
  RtfTokenEvent event;
  while (events.Next(event)) {
    switch (event.type) {
      case RtfTokenEvent::kGroupEnd:
        if (depth == 0)
          return;
        --depth;
        break;
      case RtfTokenEvent::kGroupBegin:
        if (event.destination)
          SkipGroup(events);
        else
          ++depth;
        break;
      case RtfTokenEvent::kToken:
        if (!event.text.empty() && !onText(event.text))
          return;
        break;
    }
  }
}

template <typename Events>
std::string GroupText(Events& events, bool destination) {
  std::string text;
  ReadGroup(events, destination, [&text](std::string_view piece) {
    text += piece;
    return true;
  });
  return text;
}

// One font entry, read from its first token to its end.
template <typename Events>
void ReadFontEntry(CRichTextNode& state, Events& events) {
  static const std::pair<std::string_view, std::string_view> kFamilies[] = {
      {"\\froman", "serif"},    {"\\fswiss", "sans-serif"}, {"\\fmodern", "monospace"},
      {"\\fscript", "cursive"}, {"\\fdecor", "fantasy"},
  };
  RtfTokenEvent head;
  if (!events.Next(head) || head.type == RtfTokenEvent::kGroupEnd)
    return;
  if (head.type == RtfTokenEvent::kGroupBegin) {
    SkipGroup(events);
    SkipGroup(events);
    return;
  }
  if (!StartsWithBytes(head.rtf, "{\\f")) {
    SkipGroup(events);
    return;
  }
  const std::string_view digits = TrimmedTrailingBlanks(head.rtf.substr(3));
  const int32_t number = LeadingNumber(digits);
  if (number == 0 && digits != "0") {
    SkipGroup(events);
    return;
  }
  std::string_view family;
  std::string name;
  auto look = [&](std::string_view rtf) {
    if (family.empty() && rtf.size() > 5) {
      for (const auto& [word, css] : kFamilies) {
        if (StartsWithBytes(rtf, word)) {
          family = css;
          break;
        }
      }
    }
  };
  look(head.rtf);
  if (!head.text.empty())
    name = head.text;
  RtfTokenEvent event;
  while (events.Next(event) && event.type != RtfTokenEvent::kGroupEnd) {
    look(event.rtf);
    if (event.type == RtfTokenEvent::kGroupBegin) {
      std::string text = GroupText(events, event.destination);
      if (!text.empty())
        name = std::move(text);
    } else if (!event.text.empty()) {
      name = event.text;
    }
  }
  std::erase_if(name, [](char c) { return c == '\r' || c == '\n'; });
  TrimTrailing(name, ";");
  if (!family.empty()) {
    if (name.find("Times New Roman") != std::string::npos)
      state.defaultFonts.push_back(number);
    std::string& css = state.fontFamilies[number];
    css.assign(1, '\'');
    AppendEscapedText(css, name);
    css += "',";
    css += family;
    TrimTrailing(css, ",");
  } else if (!name.empty()) {
    std::string& css = state.fontFamilies[number];
    css.clear();
    AppendEscapedText(css, name);
  }
}

// The font table whose begin was just read, up to and including its end:
// every group after its first token is a font entry.
template <typename Events>
void ReadFontTable(CRichTextNode& state, Events& events) {
  RtfTokenEvent event;
  bool first = true;
  while (events.Next(event) && event.type != RtfTokenEvent::kGroupEnd) {
    if (event.type != RtfTokenEvent::kGroupBegin) {
      first = false;
      continue;
    }
    if (first)
      SkipGroup(events);
    else
      ReadFontEntry(state, events);
    first = false;
  }
}

template <typename Events>
class Writer {
 public:
  explicit Writer(bool htmlOption) {
    state_.useDefaultFontClass = htmlOption;
    state_.styleStack.reserve(8);
  }

  // sizeHint: about how long the HTML will be (the source's length will do).
  std::string Write(Events events, size_t sizeHint) {
    CRichTextToHTMLStyle current;
    const CRichTextToHTMLStyle base;
    current.font = ScanPreamble(events);
    HtmlOut out(sizeHint);
    tag_ = "<div";
    AppendStyleAttribute(tag_, style_, current, base, state_, true);
    tag_ += '>';
    out += tag_;
    state_.styleStack.push_back(current);
    WriteList(events, current, out);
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
    return out.Take();
  }

 private:
  struct Frame {
    CRichTextToHTMLStyle style;
    bool suppressText;  // inside a destination: control words apply, text is not written
  };

  // The document default font from the preamble, parsing the font table on
  // the way: the tokens from the first one, into every group that yields no
  // text, to the first token or group with text or the end of a list.
  int32_t ScanPreamble(const Events& start) {
    Events events = start;
    int32_t defaultFont = -1;
    // The scan only goes deeper (it ends at the first group end). Inside a
    // group read ahead as without text, a group entered through no
    // destination holds none of it either: its text is part of what was
    // read, so it is not read again (nested groups would otherwise cost
    // their depth times their length).
    bool insideTextless = false;
    RtfTokenEvent event;
    while (events.Next(event) && event.type != RtfTokenEvent::kGroupEnd) {
      if (event.type == RtfTokenEvent::kGroupBegin) {
        if (StartsWithBytes(event.rtf, "{\\fonttbl")) {
          Events table = events;
          ReadFontTable(state_, table);
        }
        // Raw line breaks are not text (the body drops them too), so a writer's
        // line break between the header's words does not end the preamble.
        // A destination's text is empty: no need to read ahead through it.
        bool visible = false;
        if (!event.destination && !insideTextless) {
          Events inside = events;
          ReadGroup(inside, false, [&visible](std::string_view text) {
            visible = text.find_first_not_of("\r\n") != std::string_view::npos;
            return !visible;
          });
        }
        if (visible)
          break;
        insideTextless = !event.destination;
        continue;
      }
      if (event.text.find_first_not_of("\r\n") != std::string_view::npos)
        break;
      if (event.rtf.size() > 5 && StartsWithBytes(event.rtf, "\\deff") && IsDigit(event.rtf[5])) {
        const int32_t number = LeadingNumber(event.rtf.substr(5));
        if (number != 0 || event.rtf[5] == '0')
          defaultFont = number;
      }
    }
    return defaultFont;
  }

  // Writes the opening tag, built in a buffer kept from tag to tag.
  void OpenTag(const char* tag, const CRichTextToHTMLStyle& style, bool withAlignment, HtmlOut& out) {
    tag_.clear();
    tag_ += '<';
    tag_ += tag;
    AppendStyleAttribute(tag_, style_, style, state_.styleStack.back(), state_, withAlignment);
    tag_ += '>';
    out += tag_;
    state_.styleStack.push_back(style);
  }

  void Pop() {
    // The outer div's style stays until the end.
    if (state_.styleStack.size() > 1)
      state_.styleStack.pop_back();
  }

  // Text with raw line breaks left out. A run of raw line breaks alone (a word
  // processor's line end after a control word) writes nothing and opens no
  // paragraph: the paragraph marks themselves make the paragraphs.
  void WriteText(const RtfTokenEvent& token, const CRichTextToHTMLStyle& style, HtmlOut& out) {
    // "\line" yields a line break in plain text; in HTML it is one.
    if (token.kind == RichTextToken::kindYieldsText && IsControlWord(token.rtf, "\\line")) {
      Emit(style, "<br>", out);
      return;
    }
    if (token.text.find_first_not_of("\r\n") == std::string_view::npos)
      return;
    // Built in a buffer kept from piece to piece.
    std::string& piece = piece_;
    piece.clear();
    const bool anchor = !state_.anchorAttributes.empty();
    if (style.underline)
      piece += "<u>";
    if (anchor) {
      piece += "<a ";
      piece += state_.anchorAttributes;
      piece += ">";
    }
    AppendEscapedText(piece, token.text);
    if (anchor)
      piece += "</a>";
    if (style.underline)
      piece += "</u>";
    Emit(style, piece, out);
  }

  // Writes piece into the paragraph and span due for style, opening them first.
  void Emit(const CRichTextToHTMLStyle& style, std::string_view piece, HtmlOut& out) {
    if (!state_.inParagraph && (!state_.paragraphPending || !state_.bulletParagraph || state_.inList)) {
      OpenTag("div", style, true, out);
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
        OpenTag("div", style, true, out);
      } else {
        if (!state_.inList) {
          OpenTag("ul", style, false, out);
          state_.inList = true;
        }
        OpenTag("li", style, false, out);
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
      OpenTag("span", style, false, out);
      state_.inSpan = true;
      state_.spanPending = false;
    }
    out += piece;
  }

  // A "{\narrativefield" token: "0" after it ends the anchor, any other
  // content is the attribute text of the anchor around the text that follows.
  // Of that text only the merge-field attribute is kept (see
  // MergeFieldAnchorAttribute); a text without one opens no anchor. Reads the
  // rest of the token's list, its end included: nothing more of it is written.
  void ReadAnchor(Events& events) {
    RtfTokenEvent event;
    std::string attributes;
    bool first = true;
    bool ended = false;  // "0" or the closing brace was met
    bool ends = false;   // "0": the anchor ends here
    while (events.Next(event) && event.type != RtfTokenEvent::kGroupEnd) {
      if (first && event.type == RtfTokenEvent::kToken && event.rtf == "0")
        ended = ends = true;
      first = false;
      if (event.type == RtfTokenEvent::kGroupBegin) {
        if (ended)
          SkipGroup(events);
        else
          attributes += GroupText(events, event.destination);
      } else if (!ended) {
        if (StartsWithBytes(event.rtf, "}"))
          ended = true;
        else
          attributes += event.text;
      }
    }
    if (ends)
      state_.anchorAttributes.clear();
    else if (!attributes.empty())
      state_.anchorAttributes = MergeFieldAnchorAttribute(attributes);
  }

  void WriteList(Events& events, const CRichTextToHTMLStyle& style, HtmlOut& out) {
    std::vector<Frame> stack;
    stack.reserve(16);
    stack.push_back(Frame{style, false});
    // A list ends: formatting set inside a group ends with it; text after the
    // group needs its own span when the restored style is not the open element's.
    auto endList = [&]() {
      stack.pop_back();
      if (!stack.empty() && !(stack.back().style == state_.styleStack.back()))
        state_.spanPending = true;
    };
    RtfTokenEvent event;
    while (!stack.empty() && events.Next(event)) {
      Frame& frame = stack.back();
      const std::string_view rtf = event.rtf;
      // Only a token that opens with "{" can be one of the tables.
      const bool brace = !rtf.empty() && rtf[0] == '{';
      if (event.type == RtfTokenEvent::kGroupEnd) {
        endList();
      } else if (brace && StartsWithBytes(rtf, "{\\fonttbl")) {
        if (event.type == RtfTokenEvent::kGroupBegin)
          ReadFontTable(state_, events);
      } else if (brace && (StartsWithBytes(rtf, "{\\stylesheet") || StartsWithBytes(rtf, "{\\colortbl"))) {
        // Not entered: neither its words nor its text belong to the document.
        if (event.type == RtfTokenEvent::kGroupBegin)
          SkipGroup(events);
      } else if (event.type == RtfTokenEvent::kGroupBegin) {
        const Frame inner{frame.style, frame.suppressText || event.destination};
        stack.push_back(inner);
      } else if (event.kind == RichTextToken::kindNoText) {
        if (brace && StartsWithBytes(rtf, "{\\narrativefield")) {
          ReadAnchor(events);
          endList();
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
        WriteText(event, frame.style, out);
      }
    }
  }

  CRichTextNode state_;
  std::string piece_;  // WriteText's
  std::string tag_;    // OpenTag's
  std::string style_;  // AppendStyleAttribute's
};

}  // namespace

std::string BuildStyleAttribute(const CRichTextToHTMLStyle& current, const CRichTextToHTMLStyle& base,
                                const CRichTextNode& state, bool withAlignment) {
  std::string result;
  std::string style;
  AppendStyleAttribute(result, style, current, base, state, withAlignment);
  return result;
}

void ParseFontTable(CRichTextNode& state, const RichTextToken* fontTable) {
  if (!fontTable || !fontTable->firstChild)
    return;
  TreeEvents events(fontTable->firstChild, fontTable);
  ReadFontTable(state, events);
}

void ApplyControlWord(CRichTextToHTMLStyle& style, std::string_view rtf, CRichTextNode& state, bool& styleChanged,
                      bool& paragraphBreak) {
  if (StartsWithBytes(rtf, "{"))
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
      } else if (r.size() > 3 && StartsWithBytes(r, "eff") && AllAreDigits(r.substr(3))) {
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
      return;  // changes nothing
  }
  if (!(style == before))
    styleChanged = true;
}

std::string WriteHtml(const RichTextToken* first, bool htmlOption) {
  Writer<TreeEvents> writer(htmlOption);
  return writer.Write(TreeEvents(first, nullptr), 0);
}

std::string WriteHtmlOfRtf(std::string_view rtf, bool htmlOption) {
  if (rtf.empty())
    return std::string();
  return WriteHtmlOfNormalisedRtf(NormaliseRtfParagraphMarks(rtf), htmlOption);
}

std::string WriteHtmlOfNormalisedRtf(std::string_view source, bool htmlOption) {
  if (source.empty())
    return std::string();
  Writer<RtfTokenStream> writer(htmlOption);
  return writer.Write(RtfTokenStream(source), source.size());
}

std::string MergeFieldAnchorAttribute(std::string_view attributes) {
  // Attributes are read as an HTML tag's are: names end at a blank, "/", "="
  // or ">"; a value is quoted with " or ', or runs to the next blank or ">".
  const size_t n = attributes.size();
  size_t i = 0;
  while (i < n) {
    i = FindByte(attributes, i, kAttributeBreaks.valueEnd, false);
    if (i == n)
      break;
    const size_t nameStart = i;
    // A name may start with "=".
    i = FindByte(attributes, i + 1, kAttributeBreaks.nameEnd, true);
    const std::string_view name = attributes.substr(nameStart, i - nameStart);
    const size_t j = FindByte(attributes, i, kAttributeBreaks.blank, false);
    std::string_view value;
    bool hasValue = false;
    if (j < n && attributes[j] == '=') {
      hasValue = true;
      i = FindByte(attributes, j + 1, kAttributeBreaks.blank, false);
      if (i < n && (attributes[i] == '"' || attributes[i] == '\'')) {
        const char quote = attributes[i];
        const size_t end = std::min(attributes.find(quote, i + 1), n);
        value = attributes.substr(i + 1, end - i - 1);
        i = end < n ? end + 1 : n;
      } else {
        const size_t start = i;
        i = FindByte(attributes, i, kAttributeBreaks.valueEnd, true);
        value = attributes.substr(start, i - start);
      }
    }
    if (ZqAscii::EqualsNoCase(name, kMergeFieldAttribute))
      return std::string(kMergeFieldAttribute) + "=\"" +
             (hasValue ? EscapedAttributeValue(DecodeCharacterReferences(value)) : std::string()) + "\"";
  }
  return std::string();
}

}  // namespace RichEditUtils
