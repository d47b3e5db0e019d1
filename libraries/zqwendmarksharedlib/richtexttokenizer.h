// The RTF tokenizer: cuts RTF into a tree of groups, control words and text runs with the plain text each yields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One token. rtf is a view into the owning list's normalised source text, so
// the tokens of a list, joined in document order, give that text back; text
// views the source, a constant or a text the list keeps.
struct RichTextToken {
  enum Kind : int32_t {
    kindNoText = 0,     // a control word, a group or a brace that yields no text of its own
    kindTextRun = 1,    // plain text: text equals rtf
    kindYieldsText = 2  // a control word or closing brace that yields text
  };

  std::string_view rtf;
  int32_t kind = kindNoText;
  std::string_view text;
  RichTextToken* parent = nullptr;  // the group that owns this token's list (every token of the list)
  RichTextToken* firstChild = nullptr;
  RichTextToken* lastChild = nullptr;
  RichTextToken* prev = nullptr;
  RichTextToken* next = nullptr;
};

// The tokens of one RTF text. All tokens live in one store owned by the list,
// so freeing a list of any length or depth is a flat loop, never a recursion.
class RichTextTokenList {
 public:
  RichTextTokenList();
  RichTextTokenList(RichTextTokenList&&) noexcept;
  RichTextTokenList& operator=(RichTextTokenList&&) noexcept;
  ~RichTextTokenList();

  // The first top-level token, or null when the text was empty.
  const RichTextToken* First() const { return first_; }
  // The source text after paragraph marks got their line breaks; every token's
  // rtf points into it and every offset the conversions take refers to it.
  const std::string& Source() const { return *source_; }

 private:
  friend RichTextTokenList TokenizeRtf(std::string_view rtf);
  RichTextToken& NewToken();
  std::unique_ptr<std::string> source_;
  std::vector<std::unique_ptr<RichTextToken[]>> chunks_;  // tokens, in blocks that never move
  size_t usedInLastChunk_ = 0;
  std::unique_ptr<std::deque<std::string>> texts_;  // joined texts of groups
  RichTextToken* first_ = nullptr;
};

// Groups nested deeper than this are not entered: such a group is read as one
// text run, so hostile nesting costs neither stack nor quadratic copies.
constexpr int kMaxRtfGroupDepth = 64;

// The text with "\r\n" inserted before every "\par\" and "\par " that is not at
// the start and not already after '\n' or '\'.
std::string NormaliseRtfParagraphMarks(std::string_view rtf);

// One step through the tokens of an RTF text in document order: a token that
// is not a group, a group's start (its own token, before its children) or a
// group's end (after its last child).
struct RtfTokenEvent {
  enum Type { kToken, kGroupBegin, kGroupEnd };
  Type type = kToken;
  std::string_view rtf;  // kToken: the token's source; kGroupBegin: the whole group
  int32_t kind = RichTextToken::kindNoText;
  std::string_view text;     // kToken: what the token yields
  bool destination = false;  // kGroupBegin: IsRtfDestinationGroup of the group
};

// The tokens TokenizeRtf would make, one at a time, without keeping them: a
// group's children come between its begin and end events, and no group
// carries the joined text of its children (a reader that wants it adds up
// the texts of the tokens inside, leaving out those in destination groups).
// The stream is small (one entry per open group) and may be copied to look
// ahead. The source must already hold its paragraph marks' line breaks
// (NormaliseRtfParagraphMarks) and outlive the stream.
class RtfTokenStream {
 public:
  explicit RtfTokenStream(std::string_view source);
  // The next step, or false after the last one.
  bool Next(RtfTokenEvent& event);
  // Reads the rest of the innermost open group, its end included, as Next
  // would, without handing out its tokens. A group read to its end once (by
  // this stream or a copy) is passed over at once the next time: what it
  // leaves behind for the tokens after it does not depend on what came before
  // it, so nested groups skipped level by level cost their length once, not
  // once per level. Nothing happens outside a group.
  void SkipGroup();

 private:
  struct Frame {
    std::string_view rest;  // what is left to tokenize in this list
    const char* prefix;     // a pending "{" glued to the next token, or null
    std::string_view last;  // the rtf of the list's last two tokens so far
    std::string_view beforeLast;
    int32_t tokens;  // how many tokens the list has so far (counted up to 2)
    int32_t depth;
    uint32_t measured;  // the group's entry in GroupEnds::ends, or kNotMeasured
    int8_t marker;      // the latest bullet marker in the list so far (see BulletMarker), -1 for none
    bool isGroup;
    bool finished;  // the list's last token was given; its end is due
  };
  static constexpr uint32_t kNotMeasured = UINT32_MAX;
  void Emit(RtfTokenEvent& event, RtfTokenEvent::Type type, std::string_view rtf, int32_t kind, std::string_view text);
  // Ends the innermost frame, a group's: its latest marker becomes the group's
  // (for the next time it is skipped) and the enclosing list's.
  void EndGroup();
  // Passes over the innermost group at once when it was read to its end before.
  bool SkipKnownGroup();
  // GroupLength of the group at the start of rest, a part of the source. The
  // scan that measures a group also notes where every group inside it ends,
  // so a nested group is not measured again at each level. measured is set to
  // the group's entry, or kNotMeasured.
  size_t GroupLengthAt(std::string_view rest, uint32_t& measured);

  // A group noted by the scan that measured it.
  struct MeasuredGroup {
    uint32_t start;  // in the source
    uint32_t end;
    int8_t marker;  // its latest bullet marker, -1 for none, kUnread until the group was read to its end
  };
  static constexpr int8_t kUnread = -2;
  // Where the groups measured so far end, shared by a stream's copies.
  struct GroupEnds {
    std::vector<MeasuredGroup> ends;  // in start order
    std::vector<uint32_t> open;       // a scan's groups not closed yet
  };

  std::vector<Frame> stack_;
  const char* source_ = nullptr;
  std::shared_ptr<GroupEnds> groupEnds_;
  uint32_t nextMeasured_ = 0;  // the entry of ends after the last one found
  bool bullet_ = false;        // the latest bullet marker seen (IsBulletParagraph of the next token)
};

// Whether a group whose first token (or whole source) is rtf is a destination
// (see IsRtfDestinationGroup).
bool IsRtfDestinationStart(std::string_view rtf);

// Tokenizes rtf (after NormaliseRtfParagraphMarks). An empty text gives an
// empty list. A top-level list normally ends with an empty token; a list cut
// short by a closing brace ends with that brace (and whatever follows it).
RichTextTokenList TokenizeRtf(std::string_view rtf);

// The length of the control word or symbol at the start of text (text[0] is
// '\'): 2 for "\\", "\{", "\}" and other symbols, 4 for a hex escape "\'hh",
// else the backslash, the letters, an optional '-' and digits.
size_t ControlWordLength(std::string_view text);
// The length of the group at the start of text (text[0] is '{') up to and
// including its closing brace, skipping escaped characters; the whole length
// when the braces do not balance.
size_t GroupLength(std::string_view text);
// The length of the plain text at the start of text: up to the first '\', '{' or '}'.
size_t TextRunLength(std::string_view text);

// Whether the token stands in a bullet paragraph: the nearest token before it
// in document order that begins with "\pard" (no) or "\pn" / "{\pn" (yes)
// decides; none means no.
bool IsBulletParagraph(const RichTextToken* token);

// Whether a group token is a destination whose text is not part of the
// document's visible text (font, colour and style tables, document
// information, pictures, list tables, "\*" groups and the like).
bool IsRtfDestinationGroup(const RichTextToken* group);

// The plain text of rtf: the texts of the top-level tokens joined, without a
// trailing "\r\n".
std::string RtfToPlainText(std::string_view rtf);
