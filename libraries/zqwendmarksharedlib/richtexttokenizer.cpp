// The RTF tokenizer: cuts RTF into a tree of groups, control words and text runs with the plain text each yields.
#include "libraries/zqwendmarksharedlib/richtexttokenizer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

#include "libraries/zqdatautilitieslib/stringutils.h"
#include "platform/wintypes/uncoveredscan.h"

namespace {

// The classes of the bytes the tokenizer looks at, one look-up a byte.
enum CharClass : uint8_t { kOther = 0, kLetter = 1, kDigit = 2, kSpecial = 4 };  // kSpecial: '\\', '{', '}'
struct CharClassTable {
  uint8_t entries[256];
  constexpr CharClassTable() : entries() {
    for (int c = 'a'; c <= 'z'; ++c)
      entries[c] = entries[c - 'a' + 'A'] = kLetter;
    for (int c = '0'; c <= '9'; ++c)
      entries[c] = kDigit;
    for (const unsigned char c : {'\\', '{', '}'})
      entries[c] = kSpecial;
  }
  constexpr bool Is(char c, CharClass kind) const { return entries[static_cast<unsigned char>(c)] == kind; }
};
constexpr CharClassTable kCharClass;

bool IsAsciiLetter(char c) { return kCharClass.Is(c, kLetter); }
bool IsDigit(char c) { return kCharClass.Is(c, kDigit); }
bool IsRtfSpecial(char c) { return kCharClass.Is(c, kSpecial); }

// The marker a token sets for the bullet-paragraph question: -1 none, 0 a
// paragraph reset, 1 a bullet paragraph.
int BulletMarker(std::string_view rtf) {
  // Every token passes here: the first bytes turn away all but "\p" words
  // (with or without a glued "{") before any longer comparison.
  const size_t word = !rtf.empty() && rtf[0] == '{' ? 1 : 0;
  if (rtf.size() < word + 3 || rtf[word] != '\\' || rtf[word + 1] != 'p')
    return -1;
  if (word == 0 && StartsWithBytes(rtf, "\\pard"))
    return 0;
  if (rtf[word + 2] == 'n')
    return 1;
  return -1;
}

// The token before token in document order, where a group comes before its
// children: the last descendant of the previous sibling, else the owning group.
const RichTextToken* DocumentPredecessor(const RichTextToken* token) {
  if (token->prev) {
    const RichTextToken* last = token->prev;
    while (last->lastChild)
      last = last->lastChild;
    return last;
  }
  return token->parent;
}

// A control word with a fixed yield; delimiter says whether one blank after it
// belongs to the word.
struct FixedYield {
  std::string_view word;
  std::string_view yield;
  bool delimiter;
};

constexpr std::array<FixedYield, 17> kFixedYields = {{
    {"\\\\", "\\", false},
    {"\\{", "{", false},
    {"\\}", "}", false},
    {"\\cell", "\t", true},
    {"\\bullet", "", false},
    {"\\lquote", "\x91", true},
    {"\\rquote", "\x92", true},
    {"\\ldblquote", "\x93", true},
    {"\\rdblquote", "\x94", true},
    {"\\endash", "\x96", true},
    {"\\emdash", "\x97", true},
    {"\\~", " ", true},
    {"\\-", "-", true},
    {"\\_", "-", true},
    {"\\emspace", " ", true},
    {"\\enspace", " ", true},
    {"\\line", "\r\n", true},
}};

// The control words that open a destination whose text is not visible text.
constexpr std::array<std::string_view, 24> kDestinations = {
    "fonttbl", "colortbl", "stylesheet", "info",     "pict",    "object",  "listtable", "listoverridetable",
    "revtbl",  "rsidtbl",  "generator",  "xmlnstbl", "fldinst", "header",  "headerl",   "headerr",
    "headerf", "footer",   "footerl",    "footerr",  "footerf", "filetbl", "themedata", "datastore",
};

// For each byte, the entries of a table of words whose character at index
// `at` is that byte, as a bit set: a word is compared only with the entries
// it can equal, not with the whole table.
template <size_t N>
struct WordsByCharacter {
  uint32_t masks[256];
  constexpr WordsByCharacter(const std::array<std::string_view, N>& words, size_t at) : masks() {
    static_assert(N <= 32);
    for (size_t i = 0; i < N; ++i) {
      if (words[i].size() > at)
        masks[static_cast<unsigned char>(words[i][at])] |= uint32_t{1} << i;
    }
  }
  // The entries that may equal word (none when word is too short to tell).
  constexpr uint32_t Candidates(std::string_view word, size_t at) const {
    return word.size() > at ? masks[static_cast<unsigned char>(word[at])] : 0;
  }
};
constexpr WordsByCharacter<kDestinations.size()> kDestinationsByFirst(kDestinations, 0);

constexpr std::array<std::string_view, kFixedYields.size()> kFixedYieldWords = [] {
  std::array<std::string_view, kFixedYields.size()> words;
  for (size_t i = 0; i < kFixedYields.size(); ++i)
    words[i] = kFixedYields[i].word;
  return words;
}();
// By the character after the backslash.
constexpr WordsByCharacter<kFixedYields.size()> kFixedYieldsBySecond(kFixedYieldWords, 1);

// The index in words of the entry equal to word among candidates, or -1.
template <size_t N>
int FindWord(const std::array<std::string_view, N>& words, uint32_t candidates, std::string_view word) {
  for (; candidates != 0; candidates &= candidates - 1) {
    const int i = std::countr_zero(candidates);
    if (word == words[i])
      return i;
  }
  return -1;
}

// Each byte followed by a blank: the yield of a hex escape is one or both characters.
struct HexYieldTable {
  char entries[256][2];
  constexpr HexYieldTable() : entries() {
    for (int i = 0; i < 256; ++i) {
      entries[i][0] = static_cast<char>(i);
      entries[i][1] = ' ';
    }
  }
  constexpr const char* operator[](int i) const { return entries[i]; }
};
constexpr HexYieldTable kHexYields;

}  // namespace

RichTextTokenList::RichTextTokenList()
    : source_(std::make_unique<std::string>()), texts_(std::make_unique<std::deque<std::string>>()) {}
RichTextTokenList::RichTextTokenList(RichTextTokenList&&) noexcept = default;
RichTextTokenList& RichTextTokenList::operator=(RichTextTokenList&&) noexcept = default;
RichTextTokenList::~RichTextTokenList() = default;

RichTextToken& RichTextTokenList::NewToken() {
  // Blocks grow from small (most narrative texts are short) to a size that
  // stays on the ordinary heap.
  constexpr size_t kFirstChunk = 32;
  constexpr size_t kLargestChunk = 1024;
  auto chunkSize = [&](size_t index) { return std::min(kLargestChunk, kFirstChunk << std::min<size_t>(index, 5)); };
  const size_t capacity = chunks_.empty() ? 0 : chunkSize(chunks_.size() - 1);
  if (usedInLastChunk_ == capacity) {
    chunks_.push_back(std::make_unique<RichTextToken[]>(chunkSize(chunks_.size())));
    usedInLastChunk_ = 0;
  }
  return chunks_.back()[usedInLastChunk_++];
}

namespace {

// Where the next paragraph mark from `from` on that needs a line break before
// it starts, or npos. Each backslash is looked at once: its word is "\par"
// when "par" follows.
ZQ_UNCOVERED_BYTE_SCAN size_t NextParagraphMark(std::string_view rtf, size_t from) {
  for (size_t i = rtf.find('\\', from); i != std::string_view::npos; i = rtf.find('\\', i + 1)) {
    if (i > 0 && i + 4 < rtf.size() && rtf[i + 1] == 'p' && rtf[i + 2] == 'a' && rtf[i + 3] == 'r' &&
        rtf[i - 1] != '\n' && rtf[i - 1] != '\\' && (rtf[i + 4] == '\\' || rtf[i + 4] == ' '))
      return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::string NormaliseRtfParagraphMarks(std::string_view rtf) {
  // Where the line breaks go, found first so the result is made at its size.
  auto forEachMark = [rtf](auto onMark) {
    for (size_t i = NextParagraphMark(rtf, 0); i != std::string_view::npos; i = NextParagraphMark(rtf, i + 1))
      onMark(i);
  };
  size_t marks = 0;
  forEachMark([&marks](size_t) { ++marks; });
  std::string result;
  result.reserve(rtf.size() + 2 * marks);
  size_t copied = 0;
  forEachMark([&](size_t i) {
    result.append(rtf.substr(copied, i - copied));
    result += "\r\n";
    copied = i;
  });
  result.append(rtf.substr(copied));
  return result;
}

ZQ_UNCOVERED_BYTE_SCAN size_t ControlWordLength(std::string_view text) {
  if (text.size() < 2)
    return text.size();
  const char c = text[1];
  if (c == '\'')
    return std::min<size_t>(text.size(), 4);
  if (!IsAsciiLetter(c))
    return 2;
  size_t i = 2;
  while (i < text.size() && IsAsciiLetter(text[i]))
    ++i;
  if (i + 1 < text.size() && text[i] == '-' && IsDigit(text[i + 1]))
    ++i;
  while (i < text.size() && IsDigit(text[i]))
    ++i;
  return i;
}

ZQ_UNCOVERED_BYTE_SCAN size_t GroupLength(std::string_view text) {
  int64_t depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!IsRtfSpecial(c))
      continue;
    if (c == '\\') {
      ++i;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (--depth == 0)
        return i + 1;
    }
  }
  return text.size();
}

ZQ_UNCOVERED_BYTE_SCAN size_t TextRunLength(std::string_view text) {
  // One look-up a byte: this runs over every byte of text in a document.
  size_t i = 0;
  while (i < text.size() && !IsRtfSpecial(text[i]))
    ++i;
  return i;
}

bool IsBulletParagraph(const RichTextToken* token) {
  for (const RichTextToken* t = token ? DocumentPredecessor(token) : nullptr; t; t = DocumentPredecessor(t)) {
    const int marker = BulletMarker(t->rtf);
    if (marker >= 0)
      return marker == 1;
  }
  return false;
}

bool IsRtfDestinationStart(std::string_view first) {
  if (StartsWithBytes(first, "{"))
    first.remove_prefix(1);
  if (StartsWithBytes(first, "\\*"))
    return true;
  if (!StartsWithBytes(first, "\\"))
    return false;
  size_t end = 1;
  while (end < first.size() && IsAsciiLetter(first[end]))
    ++end;
  const std::string_view word = first.substr(1, end - 1);
  return FindWord(kDestinations, kDestinationsByFirst.Candidates(word, 0), word) >= 0;
}

bool IsRtfDestinationGroup(const RichTextToken* group) {
  return group && group->firstChild && IsRtfDestinationStart(group->firstChild->rtf);
}

ZQ_UNCOVERED_BYTE_SCAN size_t RtfTokenStream::GroupLengthAt(std::string_view rest, uint32_t& measured) {
  measured = kNotMeasured;
  const size_t start = static_cast<size_t>(rest.data() - source_);
  // Offsets are kept in 32 bits; a source beyond that is measured plainly.
  if (start + rest.size() > UINT32_MAX)
    return GroupLength(rest);
  std::vector<MeasuredGroup>& known = groupEnds_->ends;
  // Read in order, the groups come as they were noted: the one after the
  // last one found is looked at first.
  if (nextMeasured_ < known.size() && known[nextMeasured_].start == start) {
    measured = nextMeasured_++;
    return known[measured].end - start;
  }
  const auto found = std::lower_bound(known.begin(), known.end(), start,
                                      [](const MeasuredGroup& e, size_t at) { return e.start < at; });
  if (found != known.end() && found->start == start) {
    measured = static_cast<uint32_t>(found - known.begin());
    nextMeasured_ = measured + 1;
    return found->end - start;
  }
  // A group before what was noted (one the noting scan took as escaped) is
  // measured plainly.
  if (!known.empty() && known.back().start > start)
    return GroupLength(rest);
  // As GroupLength scans, noting each group that opens and where it closes;
  // a group still open at the end runs to the end, as GroupLength says.
  std::vector<uint32_t>& open = groupEnds_->open;
  open.clear();
  const uint32_t end = static_cast<uint32_t>(start + rest.size());
  measured = static_cast<uint32_t>(known.size());
  nextMeasured_ = measured + 1;
  for (size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (!IsRtfSpecial(c))
      continue;
    if (c == '\\') {
      ++i;
    } else if (c == '{') {
      // Groups deeper than the tokenizer makes are never asked about.
      if (open.size() <= static_cast<size_t>(kMaxRtfGroupDepth)) {
        open.push_back(static_cast<uint32_t>(known.size()));
        known.push_back(MeasuredGroup{static_cast<uint32_t>(start + i), end, kUnread});
      } else {
        open.push_back(UINT32_MAX);
      }
    } else if (c == '}') {
      if (open.back() != UINT32_MAX)
        known[open.back()].end = static_cast<uint32_t>(start + i + 1);
      open.pop_back();
      if (open.empty())
        return i + 1;
    }
  }
  return rest.size();
}

RtfTokenStream::RtfTokenStream(std::string_view source)
    : source_(source.data()), groupEnds_(std::make_shared<GroupEnds>()) {
  if (source.empty())
    return;
  stack_.reserve(16);
  groupEnds_->ends.reserve(16);
  groupEnds_->open.reserve(kMaxRtfGroupDepth + 2);
  if (source[0] == '{')
    stack_.push_back(Frame{source.substr(1), source.data(), {}, {}, 0, 0, kNotMeasured, -1, false, false});
  else
    stack_.push_back(Frame{source, nullptr, {}, {}, 0, 0, kNotMeasured, -1, false, false});
}

void RtfTokenStream::Emit(RtfTokenEvent& event, RtfTokenEvent::Type type, std::string_view rtf, int32_t kind,
                          std::string_view text) {
  Frame& frame = stack_.back();
  frame.beforeLast = frame.last;
  frame.last = rtf;
  frame.tokens = std::min(frame.tokens + 1, 2);
  const int marker = BulletMarker(rtf);
  if (marker >= 0) {
    bullet_ = marker == 1;
    frame.marker = static_cast<int8_t>(marker);
  }
  event.type = type;
  event.rtf = rtf;
  event.kind = kind;
  event.text = text;
  event.destination = false;
}

bool RtfTokenStream::Next(RtfTokenEvent& event) {
  if (stack_.empty())
    return false;
  Frame& frame = stack_.back();
  if (frame.finished) {
    if (!frame.isGroup) {
      stack_.pop_back();
      return false;
    }
    EndGroup();
    event = RtfTokenEvent{};
    event.type = RtfTokenEvent::kGroupEnd;
    return true;
  }
  // A pending "{" becomes a token of its own before any token that does not take it in.
  auto flushPrefix = [&]() {
    if (!frame.prefix)
      return false;
    const std::string_view prefix(frame.prefix, 1);
    frame.prefix = nullptr;
    Emit(event, RtfTokenEvent::kToken, prefix, RichTextToken::kindNoText, std::string_view());
    return true;
  };
  std::string_view& rest = frame.rest;
  if (rest.empty()) {
    if (flushPrefix())
      return true;
    frame.finished = true;
    Emit(event, RtfTokenEvent::kToken, std::string_view(), RichTextToken::kindNoText, std::string_view());
    return true;
  }
  const char c = rest[0];
  if (c == '\\') {
    const size_t length = ControlWordLength(rest);
    // Views are cut without substr's checks: every length here lies within rest.
    const std::string_view word(rest.data(), length);
    std::string_view yield;
    bool delimiter = true;
    size_t taken = length;
    if (word.size() == 4 && word[1] == '\'' && HexDigitValue(word[2]) >= 0 && HexDigitValue(word[3]) >= 0) {
      const int value = HexDigitValue(word[2]) * 16 + HexDigitValue(word[3]);
      // A blank after a hex escape is text, so it is both taken and yielded.
      const bool blank = taken < rest.size() && rest[taken] == ' ';
      if (blank)
        ++taken;
      if (value == 0xB7 && bullet_)
        yield = blank ? std::string_view(" ") : std::string_view();
      else
        yield = std::string_view(kHexYields[value], blank ? 2 : 1);
      delimiter = false;
    } else if (word == "\\tab") {
      if (!(frame.tokens > 0 && frame.last == "\\'B7" && bullet_))
        yield = "\t";
    } else {
      const int fixed = FindWord(kFixedYieldWords, kFixedYieldsBySecond.Candidates(word, 1), word);
      if (fixed >= 0) {
        yield = kFixedYields[fixed].yield;
        delimiter = kFixedYields[fixed].delimiter;
      }
    }
    if (delimiter && taken < rest.size() && rest[taken] == ' ')
      ++taken;
    if (!yield.empty()) {
      // The word is read again on the next call, which gives the same yield:
      // the "{" token is neither a hex escape nor a bullet marker.
      if (flushPrefix())
        return true;
      Emit(event, RtfTokenEvent::kToken, std::string_view(rest.data(), taken), RichTextToken::kindYieldsText, yield);
    } else {
      const char* begin = frame.prefix ? frame.prefix : rest.data();
      frame.prefix = nullptr;
      Emit(event, RtfTokenEvent::kToken, std::string_view(begin, rest.data() + taken - begin),
           RichTextToken::kindNoText, std::string_view());
    }
    rest.remove_prefix(taken);
    return true;
  }
  if (c == '{') {
    if (flushPrefix())
      return true;
    uint32_t measured = kNotMeasured;
    size_t taken = GroupLengthAt(rest, measured);
    if (taken < rest.size()) {
      if (rest.size() - taken > 2 && rest.compare(taken, 2, "\r\n") == 0)
        taken += 2;
      if (rest.size() - taken >= 2 && rest[taken] == ' ') {
        const char after = rest[taken + 1];
        if ((after == '\\' && rest.size() - taken > 2) || after == '{' || after == '}')
          ++taken;
      }
    }
    const std::string_view groupRtf(rest.data(), taken);
    rest.remove_prefix(taken);
    const int32_t depth = frame.depth + 1;
    if (depth > kMaxRtfGroupDepth) {
      Emit(event, RtfTokenEvent::kToken, groupRtf, RichTextToken::kindTextRun, groupRtf);
    } else {
      Emit(event, RtfTokenEvent::kGroupBegin, groupRtf, RichTextToken::kindNoText, std::string_view());
      event.destination = IsRtfDestinationStart(groupRtf);
      stack_.push_back(Frame{groupRtf.substr(1), groupRtf.data(), {}, {}, 0, depth, measured, -1, true, false});
    }
    return true;
  }
  if (c == '}') {
    const char* begin = frame.prefix ? frame.prefix : rest.data();
    frame.prefix = nullptr;
    const std::string_view tokenRtf(begin, rest.data() + rest.size() - begin);
    std::string_view text;
    // The line break after a bullet group ends the bullet's own text, not
    // the paragraph's: it is yielded where the bullet and its tab were not.
    if (frame.tokens >= 2 && frame.last == "\\tab" && frame.beforeLast == "\\'B7" && bullet_)
      text = rest.substr(1);
    const int32_t kind = text.empty() ? RichTextToken::kindNoText : RichTextToken::kindYieldsText;
    rest = std::string_view();
    frame.finished = true;
    Emit(event, RtfTokenEvent::kToken, tokenRtf, kind, text);
    return true;
  }
  if (flushPrefix())
    return true;
  const std::string_view run(rest.data(), TextRunLength(rest));
  Emit(event, RtfTokenEvent::kToken, run, RichTextToken::kindTextRun, run);
  const size_t length = run.size();
  rest.remove_prefix(length);
  return true;
}

void RtfTokenStream::EndGroup() {
  const int8_t marker = stack_.back().marker;
  if (stack_.back().measured != kNotMeasured)
    groupEnds_->ends[stack_.back().measured].marker = marker;
  stack_.pop_back();
  if (marker >= 0 && !stack_.empty())
    stack_.back().marker = marker;
}

bool RtfTokenStream::SkipKnownGroup() {
  Frame& frame = stack_.back();
  if (!frame.isGroup || frame.measured == kNotMeasured)
    return false;
  const MeasuredGroup& group = groupEnds_->ends[frame.measured];
  if (group.marker == kUnread)
    return false;
  // Of the group's tokens, only its latest bullet marker reaches past its end,
  // and which marker that is depends on the group alone (the tokens' yields
  // depend on what came before, their extents and markers do not). When it
  // was read already, the flag holds it still.
  if (group.marker >= 0)
    bullet_ = group.marker == 1;
  frame.marker = group.marker;
  EndGroup();
  return true;
}

void RtfTokenStream::SkipGroup() {
  if (stack_.empty() || !stack_.back().isGroup)
    return;
  const size_t level = stack_.size();
  bool entered = true;  // the innermost group was just entered, or is the one to skip
  RtfTokenEvent event;
  for (;;) {
    if (entered && SkipKnownGroup()) {
      if (stack_.size() < level)
        return;
      entered = false;
      continue;
    }
    if (!Next(event))
      return;
    if (event.type == RtfTokenEvent::kGroupEnd && stack_.size() < level)
      return;
    entered = event.type == RtfTokenEvent::kGroupBegin;
  }
}

RichTextTokenList TokenizeRtf(std::string_view rtf) {
  RichTextTokenList list;
  if (rtf.empty())
    return list;
  *list.source_ = NormaliseRtfParagraphMarks(rtf);
  std::deque<std::string>& texts = *list.texts_;

  struct Level {
    RichTextToken* group;  // the owning group, null at top level
    RichTextToken* tail;   // the last token of this list so far
  };
  std::vector<Level> levels;
  levels.reserve(kMaxRtfGroupDepth + 1);
  levels.push_back(Level{nullptr, nullptr});
  auto append = [&](const RtfTokenEvent& event) -> RichTextToken* {
    Level& level = levels.back();
    RichTextToken& token = list.NewToken();
    token.rtf = event.rtf;
    token.kind = event.kind;
    token.text = event.text;
    token.parent = level.group;
    token.prev = level.tail;
    if (level.tail)
      level.tail->next = &token;
    else if (level.group)
      level.group->firstChild = &token;
    else
      list.first_ = &token;
    if (level.group)
      level.group->lastChild = &token;
    level.tail = &token;
    return &token;
  };
  // A finished group yields the texts of its children, unless it is a
  // destination (font names, style names and the like are not document text).
  auto finishGroup = [&]() {
    RichTextToken* group = levels.back().group;
    levels.pop_back();
    if (!group || IsRtfDestinationGroup(group))
      return;
    // One child with text lends its view; several are joined into a text the list keeps.
    const RichTextToken* only = nullptr;
    size_t withText = 0;
    for (const RichTextToken* child = group->firstChild; child; child = child->next) {
      if (!child->text.empty()) {
        only = child;
        ++withText;
      }
    }
    if (withText == 1) {
      group->text = only->text;
    } else if (withText > 1) {
      std::string& joined = texts.emplace_back();
      for (const RichTextToken* child = group->firstChild; child; child = child->next)
        joined += child->text;
      group->text = joined;
    }
  };

  RtfTokenStream stream(*list.source_);
  RtfTokenEvent event;
  while (stream.Next(event)) {
    switch (event.type) {
      case RtfTokenEvent::kToken:
        append(event);
        break;
      case RtfTokenEvent::kGroupBegin:
        levels.push_back(Level{append(event), nullptr});
        break;
      case RtfTokenEvent::kGroupEnd:
        finishGroup();
        break;
    }
  }
  return list;
}

std::string RtfToPlainText(std::string_view rtf) {
  const std::string source = NormaliseRtfParagraphMarks(rtf);
  std::string result;
  result.reserve(source.size());
  // The texts of the tokens in document order, except inside destination
  // groups: what joining the top-level tokens' texts gives, without the tree.
  int32_t depth = 0;
  int32_t destinationDepth = 0;  // the depth of the outermost open destination, 0 for none
  RtfTokenStream stream(source);
  RtfTokenEvent event;
  while (stream.Next(event)) {
    switch (event.type) {
      case RtfTokenEvent::kToken:
        if (destinationDepth == 0)
          result += event.text;
        break;
      case RtfTokenEvent::kGroupBegin:
        ++depth;
        if (destinationDepth == 0 && event.destination)
          destinationDepth = depth;
        break;
      case RtfTokenEvent::kGroupEnd:
        if (depth == destinationDepth)
          destinationDepth = 0;
        --depth;
        break;
    }
  }
  if (result.size() >= 2 && result.compare(result.size() - 2, 2, "\r\n") == 0)
    result.resize(result.size() - 2);
  return result;
}
