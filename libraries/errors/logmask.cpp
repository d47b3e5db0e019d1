// What a log line may show of a text: social security numbers masked, the excerpt cut.
#include "libraries/errors/logmask.h"

#include <algorithm>
#include <cstdint>
#include <list>
#include <vector>

#include "platform/wintypes/asciitext.h"
#include "platform/wintypes/uncoveredscan.h"

namespace {

// How many levels of escaping are read through: a SOAP text (0) carries a
// record escaped once (1), whose own texts may hold markup escaped again (2).
constexpr int kMarkupLevels = 4;
constexpr int kDecodingStages = 3;
// The longest character reference read (leading zeros are legal, and count).
constexpr size_t kMaxReferenceLength = 4096;
// How far the text is read ahead of what the excerpt has shown, per round.
constexpr size_t kReadStep = 256;

// One character of some level, and the bytes of the text it was written as.
struct Char {
  unsigned char c = 0;
  bool boundary = false;  // not a character: an element of the level below began or ended here
  size_t start = 0, end = 0;
};

enum class Got { kChar, kStarved, kEnd };

// The characters a reader stops at: what a run handed on at once may not hold.
enum Stop : uint8_t {
  kStopLess = 1,
  kStopAmpersand = 2,
  kStopBracket = 4,
  kStopGreater = 8,
  kStopDash = 16,
  kStopQuestion = 32,
  kStopDoubleQuote = 64,
  kStopSingleQuote = 128,
};

// Which stop each byte is.
constexpr struct StopTable {
  uint8_t bits[256] = {};
  constexpr StopTable() {
    Set('<', kStopLess);
    Set('&', kStopAmpersand);
    Set(']', kStopBracket);
    Set('>', kStopGreater);
    Set('-', kStopDash);
    Set('?', kStopQuestion);
    Set('"', kStopDoubleQuote);
    Set('\'', kStopSingleQuote);
  }
  constexpr void Set(char c, uint8_t stop) { bits[static_cast<unsigned char>(c)] = stop; }
} kStops;

// How many bytes of text from `from` on, before until, are none of stops.
ZQ_UNCOVERED_BYTE_SCAN size_t PlainRunLength(std::string_view text, size_t from, size_t until, uint8_t stops) {
  size_t at = from;
  while (at < until && (kStops.bits[static_cast<unsigned char>(text[at])] & stops) == 0)
    ++at;
  return at - from;
}

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The last byte of run that is not a blank, 0 when all are.
ZQ_UNCOVERED_BYTE_SCAN unsigned char LastNonBlank(std::string_view run) {
  for (size_t i = run.size(); i > 0; --i)
    if (!IsSpace(static_cast<unsigned char>(run[i - 1])))
      return static_cast<unsigned char>(run[i - 1]);
  return 0;
}

class CharSource {
 public:
  virtual ~CharSource() = default;
  // The next character; kStarved when the text handed out so far is used up.
  virtual Got Next(Char& c) = 0;
  // Hands on at once the characters that come next, as long as they are the
  // text's own bytes, one each, none of stops nor a boundary, and Next would
  // hand them on unchanged: the bytes it passed over (none when Next must go).
  virtual std::string_view SkipRun(uint8_t stops) = 0;
  // No character this source has yet to hand out starts before this position.
  virtual size_t Frontier() const = 0;
};

// The characters a reader holds ahead: a queue that keeps its storage.
class CharQueue {
 public:
  bool empty() const { return head == items.size(); }
  size_t size() const { return items.size() - head; }
  Char& operator[](size_t i) { return items[head + i]; }
  const Char& front() const { return items[head]; }
  void push_back(const Char& c) { items.push_back(c); }
  void push_front(const Char& c) {
    if (head > 0)
      items[--head] = c;
    else
      items.insert(items.begin(), c);
  }
  void pop_front() { drop(1); }
  void drop(size_t n) {
    head += n;
    if (head == items.size()) {
      items.clear();
      head = 0;
    } else if (head >= 64 && head * 2 >= items.size()) {
      items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(head));
      head = 0;
    }
  }

 private:
  std::vector<Char> items;
  size_t head = 0;
};

// The text's bytes, handed out up to a limit the caller raises.
class TextSource : public CharSource {
 public:
  explicit TextSource(std::string_view text) : text(text) {}
  ZQ_UNCOVERED_BYTE_SCAN Got Next(Char& c) override {
    if (pos >= text.size())
      return Got::kEnd;
    if (pos >= limit)
      return Got::kStarved;
    c = Char{static_cast<unsigned char>(text[pos]), false, pos, pos + 1};
    ++pos;
    return Got::kChar;
  }
  ZQ_UNCOVERED_BYTE_SCAN std::string_view SkipRun(uint8_t stops) override {
    const size_t length = PlainRunLength(text, pos, std::min(limit, text.size()), stops);
    pos += length;
    return text.substr(pos - length, length);
  }
  size_t Frontier() const override { return pos; }
  void Raise(size_t to) { limit = std::max(limit, to); }

 private:
  std::string_view text;
  size_t pos = 0;
  size_t limit = 0;
};

// The text positions that are SSN content: intervals [open, close), close
// unknown (npos) while the element is still open.
struct Masks {
  struct Interval {
    size_t open, close;
  };
  // A list: an element still open keeps its place while others are dropped.
  std::list<Interval> intervals;

  std::list<Interval>::iterator Open(size_t at) {
    return intervals.insert(intervals.end(), {at, std::string_view::npos});
  }
};

bool IsNameStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}

// One reading of a stream of characters, as a parser of one level sees it.
//  - kDecode: references are replaced by what they stand for; nothing else.
//  - kLayered: the level's markup is read as XML: its tags, comments,
//    processing instructions and CDATA sections; the characters handed on are
//    the level's text, references replaced, CDATA content as it stands: the
//    text a parser of the next level would read. SSN elements of this level
//    are masked, each to its own closing tag of this level outside comments,
//    CDATA sections and processing instructions, counting nested SSN elements.
//  - kFlat: conservative, for texts that may not parse: any tag whose name is
//    SSN opens an element wherever it stands (even inside a comment), no
//    later than at markup inside one of its quoted values; its closing tag
//    is then looked for as kLayered does, outside the opener's quotes.
class Lexer : public CharSource {
 public:
  enum class Mode { kDecode, kLayered, kFlat };
  Lexer(CharSource& in, Mode mode, Masks* masks) : in(in), mode(mode), masks(masks) {}

  Got Next(Char& out) override {
    for (;;) {
      if (ahead.empty()) {
        if (SkipMarkupRun())
          continue;
        // A character handed on as it comes needs no place ahead.
        Char c;
        const Got got = in.Next(c);
        if (got != Got::kChar)
          return got;
        if (!c.boundary && PassesOn(c.c)) {
          out = c;
          return Got::kChar;
        }
        ahead.push_back(c);
      }
      const Got got = Fill(1);
      if (got != Got::kChar)
        return got;
      const Char c = ahead.front();
      if (c.boundary) {
        ahead.pop_front();
        Reset();
        out = c;
        return Got::kChar;
      }
      switch (state) {
        case State::kText: {
          if (c.c == '<' && mode != Mode::kDecode) {
            const Got markup = StartMarkup();
            if (markup == Got::kStarved)
              return markup;
            if (state != State::kText)
              continue;
          } else if (c.c == '&') {
            unsigned char value = 0;
            size_t length = 0;
            const Got reference = ReadReference(value, length);
            if (reference == Got::kStarved)
              return reference;
            if (reference == Got::kChar) {
              out = Char{value, false, c.start, ahead[length - 1].end};
              ahead.drop(length);
              return Got::kChar;
            }
          }
          ahead.pop_front();
          out = c;
          return Got::kChar;
        }
        case State::kTag:
          ahead.pop_front();
          if (ReadTagChar(c, out))
            return Got::kChar;
          break;
        case State::kComment:
          ahead.pop_front();
          if (c.c == '>' && dashes >= 2)
            state = State::kText;
          dashes = c.c == '-' ? dashes + 1 : 0;
          break;
        case State::kInstruction:
          ahead.pop_front();
          if (c.c == '>' && previous == '?')
            state = State::kText;
          previous = c.c;
          break;
        case State::kDeclaration:
          ahead.pop_front();
          if (c.c == '>')
            state = State::kText;
          break;
        case State::kCData: {
          if (c.c == ']') {
            const Got end = Match("]]>");
            if (end == Got::kStarved)
              return end;
            if (end == Got::kChar) {
              ahead.drop(3);
              state = State::kText;
              continue;
            }
          }
          ahead.pop_front();
          out = c;
          return Got::kChar;
        }
      }
    }
  }

  // Nothing ahead, reading text or CDATA content: every character but the
  // ones that may begin markup, a reference or the section's end is handed on
  // as it comes.
  std::string_view SkipRun(uint8_t stops) override {
    if (!ahead.empty())
      return {};
    if (state == State::kText)
      return in.SkipRun(stops | kStopAmpersand | (mode == Mode::kDecode ? 0 : kStopLess));
    if (state == State::kCData)
      return in.SkipRun(stops | kStopBracket);
    return {};
  }

  size_t Frontier() const override {
    size_t frontier = ahead.empty() ? in.Frontier() : ahead.front().start;
    // Inside an SSN element a tag being read may yet close it at its start.
    if (depth > 0 && state == State::kTag)
      frontier = std::min(frontier, tagStart);
    return frontier;
  }

 private:
  enum class State { kText, kTag, kComment, kInstruction, kDeclaration, kCData };

  // Whether a character of this level's text or CDATA content is handed on as it is.
  bool PassesOn(unsigned char c) const {
    if (state == State::kText)
      return c != '&' && (c != '<' || mode == Mode::kDecode);
    return state == State::kCData && c != ']';
  }

  // Inside markup that hands nothing on, passes over the characters that
  // change only what their last one sets; false when there were none.
  bool SkipMarkupRun() {
    std::string_view run;
    switch (state) {
      case State::kText:
      case State::kCData:
        return false;
      case State::kTag:
        if (!nameDone)
          return false;
        if (quote != 0)
          return !in.SkipRun(kStopLess | (quote == '"' ? kStopDoubleQuote : kStopSingleQuote)).empty();
        run = in.SkipRun(kStopLess | kStopGreater | kStopDoubleQuote | kStopSingleQuote);
        if (const unsigned char c = LastNonBlank(run)) {
          afterName = true;
          last = c;
        }
        break;
      case State::kComment:
        run = in.SkipRun(kStopDash | kStopGreater);
        if (!run.empty())
          dashes = 0;
        break;
      case State::kInstruction:
        run = in.SkipRun(kStopQuestion | kStopGreater);
        if (!run.empty())
          previous = static_cast<unsigned char>(run.back());
        break;
      case State::kDeclaration:
        run = in.SkipRun(kStopGreater);
        break;
    }
    return !run.empty();
  }

  // At least n characters ahead, unless the source is starved or ended first.
  Got Fill(size_t n) {
    while (ahead.size() < n) {
      Char c;
      const Got got = in.Next(c);
      if (got != Got::kChar)
        return got;
      ahead.push_back(c);
    }
    return Got::kChar;
  }

  // Whether the characters ahead spell s: kChar when they do, kEnd when not.
  Got Match(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
      const Got got = Fill(i + 1);
      if (got == Got::kStarved)
        return got;
      if (got == Got::kEnd || ahead[i].boundary || ahead[i].c != static_cast<unsigned char>(s[i]))
        return Got::kEnd;
    }
    return Got::kChar;
  }

  // At a '<' of this level: what markup it begins, if any.
  Got StartMarkup() {
    const bool structured = mode == Mode::kLayered || depth > 0;
    if (structured) {
      const struct {
        std::string_view opener;
        State state;
      } kinds[] = {{"<!--", State::kComment},
                   {"<![CDATA[", State::kCData},
                   {"<?", State::kInstruction},
                   {"<!", State::kDeclaration}};
      for (const auto& kind : kinds) {
        const Got got = Match(kind.opener);
        if (got == Got::kStarved)
          return got;
        if (got == Got::kChar) {
          ahead.drop(kind.opener.size());
          state = kind.state;
          dashes = 0;
          previous = 0;
          return Got::kChar;
        }
      }
    }
    const Got got = Fill(2);
    if (got == Got::kStarved)
      return got;
    if (got == Got::kEnd || ahead[1].boundary)
      return Got::kEnd;  // a '<' at the end is text
    const unsigned char next = ahead[1].c;
    if (next != '/' && !IsNameStart(next))
      return Got::kEnd;
    state = State::kTag;
    tagStart = ahead[0].start;
    closing = next == '/';
    nameDone = false;
    afterName = false;
    quote = 0;
    last = 0;
    name.clear();
    ahead.drop(closing ? 2 : 1);
    return Got::kChar;
  }

  // At a '&': the character the reference ahead stands for and its length,
  // kEnd when none begins here.
  Got ReadReference(unsigned char& value, size_t& length) {
    // What follows the '&', leading zeros of a number left out: at most 16 characters.
    char kept[16];
    size_t size = 0;
    for (size_t i = 1; i < kMaxReferenceLength; ++i) {
      const Got got = Fill(i + 1);
      if (got != Got::kChar)
        return got;
      const Char& c = ahead[i];
      if (c.boundary)
        return Got::kEnd;
      if (c.c == ';') {
        length = i + 1;
        return Decode(std::string_view(kept, size), value) ? Got::kChar : Got::kEnd;
      }
      const bool fits = (c.c >= '0' && c.c <= '9') || (c.c >= 'a' && c.c <= 'z') || (c.c >= 'A' && c.c <= 'Z') ||
                        (c.c == '#' && i == 1);
      if (!fits)
        return Got::kEnd;
      // Leading zeros of a number change nothing; they need not be kept.
      const std::string_view body(kept, size);
      const bool leadingZero = c.c == '0' && (body == "#" || body == "#x" || body == "#X");
      if (!leadingZero && size < sizeof kept)
        kept[size++] = static_cast<char>(c.c);
      else if (!leadingZero)
        return Got::kEnd;
    }
    return Got::kEnd;
  }

  // The character a reference's body (between '&' and ';') stands for. Names
  // are read in any letter case: reading more references than a parser would
  // only masks more.
  static bool Decode(std::string_view body, unsigned char& value) {
    char folded[16];
    for (size_t i = 0; i < body.size(); ++i)
      folded[i] = ZqAscii::ToLower(body[i]);
    const std::string_view lower(folded, body.size());
    const struct {
      std::string_view name;
      char value;
    } named[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& entity : named) {
      if (lower == entity.name) {
        value = static_cast<unsigned char>(entity.value);
        return true;
      }
    }
    if (lower.size() < 2 || lower[0] != '#')
      return false;
    const bool hex = lower[1] == 'x';
    const size_t digits = hex ? 2 : 1;
    if (lower.size() == digits) {
      // Only zeros: the character 0, which no parser accepts.
      return false;
    }
    unsigned long number = 0;
    for (size_t i = digits; i < lower.size(); ++i) {
      const char c = lower[i];
      int digit;
      if (c >= '0' && c <= '9')
        digit = c - '0';
      else if (hex && c >= 'a' && c <= 'f')
        digit = c - 'a' + 10;
      else
        return false;
      number = number * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
    }
    // A character beyond one byte is no markup of any level.
    value = number < 0x80 ? static_cast<unsigned char>(number) : 0x80;
    return true;
  }

  // One character of a tag; true when a character for the next level is out.
  bool ReadTagChar(const Char& c, Char& out) {
    if (c.c == '<') {
      if (quote != 0 && mode == Mode::kFlat && !closing && name == "ssn") {
        // Markup in a quoted value of an SSN opener: a parser of the level
        // that escaped it reads it as the value, so nothing in the value
        // ends the element; the conservative reading masks from here on.
        if (depth == 0 && masks) {
          depth = 1;
          mask = masks->Open(c.start);
          openedInValue = true;
        }
        return false;
      }
      // Raw markup cannot stand inside a tag, not even in a quoted value:
      // this one was text, and the '<' begins the markup that counts.
      ahead.push_front(c);
      state = State::kText;
      return EndOfElementText(out, c.start);
    }
    if (!nameDone) {
      if (IsSpace(c.c) || c.c == '/' || c.c == '>') {
        nameDone = true;
      } else {
        if (c.c == ':')
          name.clear();
        else if (name.size() < 4)
          name += ZqAscii::ToLower(static_cast<char>(c.c));
        last = c.c;
        return false;
      }
    }
    if (quote != 0) {
      if (c.c == quote)
        quote = 0;
      return false;
    }
    if (c.c == '>') {
      state = State::kText;
      TagRead(c.end);
      return EndOfElementText(out, c.end);
    }
    if (IsSpace(c.c))
      return false;
    if (c.c == '"' || c.c == '\'')
      quote = c.c;
    afterName = true;
    last = c.c;
    return false;
  }

  // A whole tag was read, its '>' ending at end.
  void TagRead(size_t end) {
    const bool ssn = name == "ssn";
    const bool opens = ssn && !closing && last != '/';
    // A closing tag holds nothing but its name and blanks.
    const bool closes = ssn && closing && !afterName;
    if (openedInValue) {
      // The element opened inside this tag's value; an empty one ends here.
      openedInValue = false;
      if (!opens) {
        depth = 0;
        mask->close = end;
      }
    } else if (depth == 0) {
      if (opens && masks) {
        depth = 1;
        mask = masks->Open(end);
      }
    } else if (opens) {
      ++depth;
    } else if (closes && --depth == 0) {
      mask->close = tagStart;
    }
  }

  // Each element's text is read by the next level on its own: a tag of this
  // level ends what the next level was reading.
  bool EndOfElementText(Char& out, size_t end) {
    if (mode != Mode::kLayered)
      return false;
    out = Char{0, true, tagStart, end};
    return true;
  }

  // A text of the level below ended. An SSN element still open stays open:
  // its text did not parse, and the rest is masked.
  void Reset() {
    if (mode == Mode::kDecode)
      return;
    state = State::kText;
  }

  CharSource& in;
  const Mode mode;
  Masks* const masks;
  CharQueue ahead;
  State state = State::kText;
  // The tag being read.
  size_t tagStart = 0;
  bool closing = false;
  bool nameDone = false;
  bool afterName = false;  // something besides blanks followed the name
  unsigned char quote = 0;
  unsigned char last = 0;  // its last character besides blanks outside quotes
  std::string name;        // its name after any prefix, lower case, at most 4 letters
  // Comments and processing instructions.
  int dashes = 0;
  unsigned char previous = 0;
  // The SSN element open at this level.
  int depth = 0;
  bool openedInValue = false;  // by markup in a quoted value of the opener being read
  std::list<Masks::Interval>::iterator mask;
};

// One reading of the text: its stages, each reading the one before.
class Reading {
 public:
  Reading(std::string_view text, size_t stageCount) : text(text) { stages.reserve(stageCount); }

  // Stages are added up to the count given, each reading the one before.
  void Add(Lexer::Mode mode, Masks* masks) {
    CharSource& in = stages.empty() ? static_cast<CharSource&>(text) : stages.back();
    stages.emplace_back(in, mode, masks);
  }

  // Reads the text up to limit, or to its end.
  void ReadTo(size_t limit) {
    text.Raise(limit);
    Char c;
    Got got = Got::kChar;
    while (!ended && got == Got::kChar) {
      // Characters that change no stage are passed over at once.
      if (!stages.back().SkipRun(0).empty())
        continue;
      got = stages.back().Next(c);
      ended = got == Got::kEnd;
    }
  }

  bool Ended() const { return ended; }

  // The text before this position is read for good.
  size_t Frontier() const {
    size_t frontier = text.Frontier();
    for (const Lexer& stage : stages)
      frontier = std::min(frontier, stage.Frontier());
    return frontier;
  }

 private:
  TextSource text;
  std::vector<Lexer> stages;
  bool ended = false;
};

// Builds the masked excerpt from the positions that are settled.
class Excerpt {
 public:
  Excerpt(std::string_view text, size_t maxLength) : text(text), maxLength(maxLength) {}

  bool Full() const { return out.size() >= maxLength; }

  // Writes the text up to settled, SSN content as one "***" per stretch.
  void Write(const Masks& masks, size_t settled) {
    while (pos < settled && !Full()) {
      size_t maskedUntil = pos;
      size_t nextOpen = std::string_view::npos;
      for (const Masks::Interval& interval : masks.intervals) {
        if (interval.open <= pos && interval.close > pos)
          maskedUntil = std::max(maskedUntil, interval.close);
        else if (interval.open > pos)
          nextOpen = std::min(nextOpen, interval.open);
      }
      if (maskedUntil > pos) {
        if (!inMask)
          out += "***";
        inMask = true;
        pos = std::min(maskedUntil, settled);
        continue;
      }
      inMask = false;
      const size_t until = std::min(nextOpen, pos + std::min(maxLength - out.size(), settled - pos));
      out.append(text.substr(pos, until - pos));
      pos = until;
    }
  }

  std::string Take() {
    if (out.size() > maxLength)
      out.resize(maxLength);
    return std::move(out);
  }

 private:
  std::string_view text;
  size_t maxLength;
  std::string out;
  size_t pos = 0;
  bool inMask = false;
};

}  // namespace

std::string MaskSsnForLog(std::string_view text, size_t maxLength) {
  Masks masks;
  // The layered reading: each level's text read as the next level's markup;
  // and the conservative one: every reference replaced, then any SSN tag.
  Reading layered(text, kMarkupLevels);
  for (int level = 0; level < kMarkupLevels; ++level)
    layered.Add(Lexer::Mode::kLayered, &masks);
  Reading flat(text, kDecodingStages + 1);
  for (int stage = 0; stage < kDecodingStages; ++stage)
    flat.Add(Lexer::Mode::kDecode, nullptr);
  flat.Add(Lexer::Mode::kFlat, &masks);

  Excerpt excerpt(text, maxLength);
  for (size_t limit = kReadStep; !excerpt.Full(); limit += kReadStep) {
    layered.ReadTo(limit);
    flat.ReadTo(limit);
    if (layered.Ended() && flat.Ended()) {
      excerpt.Write(masks, text.size());
      break;
    }
    const size_t settled = std::min(layered.Frontier(), flat.Frontier());
    excerpt.Write(masks, settled);
    // Intervals the excerpt has passed are done with.
    std::erase_if(masks.intervals, [&](const Masks::Interval& interval) { return interval.close <= settled; });
  }
  return excerpt.Take();
}
