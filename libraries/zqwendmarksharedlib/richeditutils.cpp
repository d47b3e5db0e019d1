// ConvertTextFormat between the system's text formats, and the stored rich-text form with its narrative fields.
#include "libraries/zqwendmarksharedlib/richeditutils.h"

#include <algorithm>
#include <limits>
#include <type_traits>

#include "libraries/zqdatautilitieslib/stringutils.h"
#include "libraries/zqwendmarksharedlib/richtexthtml.h"
#include "libraries/zqwendmarksharedlib/richtexthtmlwriter.h"
#include "libraries/zqwendmarksharedlib/richtexttokenizer.h"
#include "platform/wintypes/asciitext.h"

namespace RichEditUtils {
namespace {

constexpr std::string_view kHideBegin = "$HIDE$";
constexpr std::string_view kHideEnd = "$/HIDE$";
constexpr std::string_view kHeaderBegin = "[##ZQRTFHEADER=";
constexpr std::string_view kHeaderEnd = "ENDZQRTFHEADER##]";
constexpr std::string_view kEntryBegin = "<MERGEFIELD=";

int32_t Clamp32(int64_t value) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// text without the stretches from each begin marker to its end marker (both
// included). An unterminated stretch takes the rest of the text with it.
std::string RemoveMarked(const std::string& text, std::string_view begin, std::string_view end) {
  std::string result;
  size_t copied = 0;
  size_t hit = text.find(begin);
  while (hit != std::string::npos) {
    result.append(text, copied, hit - copied);
    const size_t close = text.find(end, hit + begin.size());
    if (close == std::string::npos)
      return result;
    copied = close + end.size();
    hit = text.find(begin, copied);
  }
  result.append(text, copied, std::string::npos);
  return result;
}

std::string StoredToRtf(const std::string& text) {
  return RemoveMarked(RemoveMarked(text, kHideBegin, kHideEnd), kHeaderBegin, kHeaderEnd);
}

// The text whose entries count: up to and including the first end marker.
std::string FirstHeader(const std::string& text) {
  const size_t end = text.find(kHeaderEnd);
  return end == std::string::npos ? text : text.substr(0, end + kHeaderEnd.size());
}

// The top-level tokens of one tokenization, indexed for offset lookups: one
// entry per token that yields text (a position never falls on the others),
// in offsets of type Offset, read from the token stream without the tree.
template <typename Offset>
class SegmentIndex {
 public:
  // Indexes the tokens of source (normalised); with plain, appends the plain
  // text (the top-level tokens' texts joined) to it.
  SegmentIndex(std::string_view source, std::string* plain) : rtfSize_(static_cast<int64_t>(source.size())) {
    int64_t t = 0;
    int64_t r = 0;
    bool sawText = false;
    // A top-level token or group ends at rtf offset r + rtfLength having yielded textLength.
    auto add = [&](int64_t rtfLength, int64_t textLength, int32_t kind) {
      if (textLength > 0) {
        const bool yields = kind == RichTextToken::kindTextRun || kind == RichTextToken::kindYieldsText;
        entries_.push_back(Entry{static_cast<Offset>(t + textLength), static_cast<Offset>(r),
                                 static_cast<Offset>(yields ? r + rtfLength : r)});
        sawText = true;
        lastTextRtfEnd_ = r + rtfLength;
      }
      t += textLength;
      r += rtfLength;
      if (!sawText)
        prefixLength_ = r;
    };
    int32_t depth = 0;
    int32_t destinationDepth = 0;  // the outermost open destination, 0 for none
    int64_t groupRtfLength = 0;    // the open top-level group's
    int64_t groupTextLength = 0;
    RtfTokenStream stream(source);
    RtfTokenEvent event;
    while (stream.Next(event)) {
      switch (event.type) {
        case RtfTokenEvent::kToken:
          if (destinationDepth == 0) {
            if (plain)
              plain->append(event.text);
            groupTextLength += static_cast<int64_t>(event.text.size());
          }
          if (depth == 0) {
            add(static_cast<int64_t>(event.rtf.size()), static_cast<int64_t>(event.text.size()), event.kind);
            groupTextLength = 0;
          }
          break;
        case RtfTokenEvent::kGroupBegin:
          if (depth == 0) {
            groupRtfLength = static_cast<int64_t>(event.rtf.size());
            groupTextLength = 0;
          }
          ++depth;
          if (destinationDepth == 0 && event.destination)
            destinationDepth = depth;
          break;
        case RtfTokenEvent::kGroupEnd:
          if (depth == destinationDepth)
            destinationDepth = 0;
          if (--depth == 0)
            add(groupRtfLength, groupTextLength, RichTextToken::kindNoText);
          break;
      }
    }
    entries_.shrink_to_fit();
  }

  int64_t Map(int64_t textPos, bool isStart) const {
    textPos = std::max<int64_t>(textPos, 0);
    if (textPos == 0 && isStart)
      return 0;
    auto endsBefore = [](const Entry& entry, int64_t pos) { return static_cast<int64_t>(entry.textEnd) < pos; };
    auto endsAfter = [](int64_t pos, const Entry& entry) { return pos < static_cast<int64_t>(entry.textEnd); };
    const auto it = isStart ? std::lower_bound(entries_.begin(), entries_.end(), textPos, endsBefore)
                            : std::upper_bound(entries_.begin(), entries_.end(), textPos, endsAfter);
    if (it == entries_.end())
      return lastTextRtfEnd_;
    const int64_t textBegin = it == entries_.begin() ? 0 : static_cast<int64_t>(std::prev(it)->textEnd);
    int64_t result = static_cast<int64_t>(it->rtfAfter);
    if (static_cast<int64_t>(it->textEnd) > textPos)
      result = static_cast<int64_t>(it->rtfBegin) + textPos - textBegin;
    return std::min(result, rtfSize_);
  }

  // The RTF before the first segment that yields text.
  int64_t PrefixLength() const { return prefixLength_; }

 private:
  struct Entry {
    Offset textEnd;   // the plain-text offset after the token's text
    Offset rtfBegin;  // where the token starts
    Offset rtfAfter;  // where a position just after its text goes: its end when it yields text of its own
  };
  std::vector<Entry> entries_;
  int64_t rtfSize_;
  int64_t prefixLength_ = 0;
  int64_t lastTextRtfEnd_ = 0;  // where the text ends: a brace that closes the RTF after it stays
};

// Calls work with a null SegmentIndex pointer of the type that holds offsets
// into source: 32-bit ones for every text that fits them.
template <typename Work>
auto WithSegmentIndexType(std::string_view source, Work work) {
  if (source.size() < std::numeric_limits<uint32_t>::max())
    return work(static_cast<SegmentIndex<uint32_t>*>(nullptr));
  return work(static_cast<SegmentIndex<uint64_t>*>(nullptr));
}

std::string DropTrailingLineBreak(std::string text) {
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)
    text.resize(text.size() - 2);
  return text;
}

// prefix + the rest with its line breaks as paragraph marks; rtf is freed on the way.
std::string WithParagraphMarks(std::string&& rtf, size_t prefixLength) {
  prefixLength = std::min(prefixLength, rtf.size());
  const std::string marked = ZqAscii::Replaced(std::string_view(rtf).substr(prefixLength), "\r\n", "\\par ");
  std::string result;
  {
    const std::string source = std::move(rtf);
    result.reserve(prefixLength + marked.size());
    result.append(source, 0, prefixLength);
  }
  ZqAscii::AppendReplaced(result, marked, "\\par \\par", "\\par");
  return result;
}

// Stretches of a text removed so far, in the text's own offsets; merged, so
// the characters just outside a stretch are never removed.
class Removals {
 public:
  void Add(int64_t begin, int64_t end) {
    if (begin >= end)
      return;
    auto it = stretches_.upper_bound(begin);
    if (it != stretches_.begin() && std::prev(it)->second >= begin)
      --it;
    while (it != stretches_.end() && it->first <= end) {
      begin = std::min(begin, it->first);
      end = std::max(end, it->second);
      it = stretches_.erase(it);
    }
    stretches_.emplace(begin, end);
  }
  // The first kept index at or after i.
  int64_t NextKept(int64_t i) const {
    auto it = stretches_.upper_bound(i);
    if (it != stretches_.begin() && std::prev(it)->second > i)
      return std::prev(it)->second;
    return i;
  }
  // The last kept index at or before i, or -1.
  int64_t PrevKept(int64_t i) const {
    if (i < 0)
      return -1;
    auto it = stretches_.upper_bound(i);
    if (it != stretches_.begin() && std::prev(it)->second > i)
      return std::prev(it)->first - 1;
    return i;
  }
  // How many kept characters lie before i.
  int64_t KeptBefore(int64_t i) const {
    int64_t removed = 0;
    for (const auto& [begin, end] : stretches_) {
      if (begin >= i)
        break;
      removed += std::min(end, i) - begin;
    }
    return i - removed;
  }
  std::string Apply(std::string_view text) const {
    std::string result;
    result.reserve(text.size());
    int64_t copied = 0;
    for (const auto& [begin, end] : stretches_) {
      const int64_t b = std::min<int64_t>(begin, static_cast<int64_t>(text.size()));
      if (b > copied)
        result.append(text.substr(static_cast<size_t>(copied), static_cast<size_t>(b - copied)));
      copied = std::max(copied, std::min<int64_t>(end, static_cast<int64_t>(text.size())));
    }
    if (copied < static_cast<int64_t>(text.size()))
      result.append(text.substr(static_cast<size_t>(copied)));
    return result;
  }

 private:
  std::map<int64_t, int64_t> stretches_;
};

// Stored form to RTF for a Word merge. Every removal is recorded in the
// offsets of the original plain text and RTF (one tokenization), and both
// texts are cut once at the end; the blank-line checks look through the
// stretches removed so far, as they would on the shortened text.
template <typename Index>
void CutEmptyFields(const std::vector<NarrativeField>& fields, const std::string& plain, const Index& index,
                    Removals& rtfRemovals);

std::string StoredToRtfForMerge(const std::string& text) {
  std::vector<NarrativeField> fields;
  ParseNarrativeFields(FirstHeader(text), fields, true);
  std::string rtf = NormaliseRtfParagraphMarks(StoredToRtf(text));
  return WithSegmentIndexType(rtf, [&](auto* indexType) {
    int64_t prefixLength = 0;
    Removals rtfRemovals;
    {
      std::string plain;
      plain.reserve(rtf.size());
      const std::remove_pointer_t<decltype(indexType)> index(rtf, &plain);
      plain = DropTrailingLineBreak(std::move(plain));
      prefixLength = index.PrefixLength();
      CutEmptyFields(fields, plain, index, rtfRemovals);
    }
    std::string cut = rtfRemovals.Apply(rtf);
    std::string().swap(rtf);
    return WithParagraphMarks(std::move(cut), static_cast<size_t>(prefixLength));
  });
}

// Records in rtfRemovals the RTF of every field without a value, and of the
// line it leaves blank; plain is the plain text the index maps.
template <typename Index>
void CutEmptyFields(const std::vector<NarrativeField>& fields, const std::string& plain, const Index& index,
                    Removals& rtfRemovals) {
  const int64_t prefixLength = index.PrefixLength();
  const int64_t length = static_cast<int64_t>(plain.size());
  Removals textRemovals;
  auto cutRtf = [&](int64_t textBegin, int64_t textEnd) {
    const int64_t a = index.Map(textBegin, true);
    const int64_t b = index.Map(textEnd, false);
    rtfRemovals.Add(std::max(a, prefixLength), b);
  };
  std::vector<bool> swallowed(fields.size(), false);
  for (size_t i = 0; i < fields.size(); ++i) {
    const NarrativeField& field = fields[i];
    if (swallowed[i] || !field.value.empty() || field.start == field.end)
      continue;
    const int64_t start = std::clamp<int64_t>(field.start, 0, length);
    const int64_t end = std::clamp<int64_t>(field.end, 0, length);
    if (start >= end)
      continue;
    textRemovals.Add(start, end);
    cutRtf(start, end);

    // Backwards to the line break before the field: only blanks may stand between.
    int64_t lineStart = 0;
    bool blank = true;
    for (int64_t p = textRemovals.PrevKept(std::min(start, length) - 1); p >= 0; p = textRemovals.PrevKept(p - 1)) {
      const char c = plain[static_cast<size_t>(p)];
      if (c == '\n') {
        const int64_t before = textRemovals.PrevKept(p - 1);
        lineStart = before >= 0 && plain[static_cast<size_t>(before)] == '\r' ? before : p;
        break;
      }
      if (c != ' ' && c != '\t') {
        blank = false;
        break;
      }
    }
    if (!blank)
      continue;
    // Forwards to the line break after it.
    int64_t lineEnd = length;
    for (int64_t q = textRemovals.NextKept(end); q < length; q = textRemovals.NextKept(q + 1)) {
      const char c = plain[static_cast<size_t>(q)];
      if (c == '\r') {
        lineEnd = q;
        break;
      }
      if (c != ' ' && c != '\t') {
        blank = false;
        break;
      }
    }
    if (!blank)
      continue;
    // The line is blank. On the first line the line break after it goes instead of the one before.
    const int64_t currentLength = textRemovals.KeptBefore(length);
    const int64_t firstKept = textRemovals.NextKept(0);
    const bool startsWithReturn = firstKept < length && plain[static_cast<size_t>(firstKept)] == '\r';
    const int64_t lineEndCurrent = textRemovals.KeptBefore(lineEnd);
    if (textRemovals.KeptBefore(lineStart) == 0 && (!startsWithReturn || lineEndCurrent == 0) &&
        lineEndCurrent + 2 < currentLength) {
      for (int moved = 0; moved < 2; ++moved)
        lineEnd = textRemovals.NextKept(textRemovals.NextKept(lineEnd) + 1);
      lineEnd = std::min(lineEnd, length);
    }
    textRemovals.Add(lineStart, lineEnd);
    cutRtf(lineStart, lineEnd);
    for (size_t j = i + 1; j < fields.size(); ++j) {
      if (fields[j].start < lineEnd || (fields[j].start == lineEnd && fields[j].end == lineEnd))
        swallowed[j] = true;
    }
  }
}

std::string RtfToHtml(const std::string& rtf, bool htmlOption) { return WriteHtmlOfRtf(rtf, htmlOption); }

std::string EscapeRtfText(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '{' || c == '}')
      result += '\\';
    result += c;
  }
  return result;
}

template <typename Index>
std::string WithFieldGroups(const std::string& rtf, const std::vector<NarrativeField>& fields, const Index& index,
                            const std::map<std::string, std::string>& values);

// Stored form to HTML with the text of each mapped merge field in an anchor.
std::string StoredToHtmlWithMergeFields(const std::string& text, bool htmlOption,
                                        const std::map<std::string, std::string>& values) {
  std::vector<NarrativeField> fields;
  ParseNarrativeFields(FirstHeader(text), fields, true);
  std::string rtf = NormaliseRtfParagraphMarks(StoredToRtf(text));
  int64_t prefixLength = 0;
  std::string marked = WithSegmentIndexType(rtf, [&](auto* indexType) {
    const std::remove_pointer_t<decltype(indexType)> index(rtf, nullptr);
    prefixLength = index.PrefixLength();
    return WithFieldGroups(rtf, fields, index, values);
  });
  std::string().swap(rtf);
  std::string source =
      NormaliseRtfParagraphMarks(WithParagraphMarks(std::move(marked), static_cast<size_t>(prefixLength)));
  return WriteHtmlOfNormalisedRtf(source, htmlOption);
}

// rtf with a "{\narrativefield ...}" group before and after the text of
// every field that values names.
template <typename Index>
std::string WithFieldGroups(const std::string& rtf, const std::vector<NarrativeField>& fields, const Index& index,
                            const std::map<std::string, std::string>& values) {
  const int64_t prefixLength = index.PrefixLength();
  struct Insertion {
    int64_t at;
    std::string text;
  };
  std::vector<Insertion> insertions;
  for (const NarrativeField& field : fields) {
    if (field.start == field.end)
      continue;
    const auto value = values.find(field.name);
    if (value == values.end())
      continue;
    const int64_t rtfStart = std::max(index.Map(field.start, true), prefixLength);
    const int64_t rtfEnd = std::max(index.Map(field.end, false), prefixLength);
    insertions.push_back({rtfStart, "{\\narrativefield " + EscapeRtfText(value->second) + "}"});
    insertions.push_back({rtfEnd, "{\\narrativefield 0} \\noop "});
  }
  // Built in one pass; insertions at one offset keep the order they were made in.
  std::stable_sort(insertions.begin(), insertions.end(),
                   [](const Insertion& a, const Insertion& b) { return a.at < b.at; });
  std::string marked;
  marked.reserve(rtf.size() + insertions.size() * 32);
  size_t copied = 0;
  for (const Insertion& insertion : insertions) {
    const size_t at = static_cast<size_t>(std::min<int64_t>(insertion.at, static_cast<int64_t>(rtf.size())));
    marked.append(rtf, copied, at - copied);
    copied = at;
    marked += insertion.text;
  }
  marked.append(rtf, copied, std::string::npos);
  return marked;
}

std::string CrLfLineBreaks(const std::string& value) {
  std::string result;
  result.reserve(value.size() + 8);
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\n' && (i == 0 || value[i - 1] != '\r'))
      result += '\r';
    result += c;
    if (c == '\r' && (i + 1 == value.size() || value[i + 1] != '\n'))
      result += '\n';
  }
  return result;
}

int32_t AddClamped(int32_t a, int64_t b) { return Clamp32(static_cast<int64_t>(a) + b); }

}  // namespace

int32_t FindUnescaped(const std::string& text, char c, int32_t start) {
  const size_t size = text.size();
  for (size_t i = static_cast<size_t>(std::max(start, 0)); i < size; ++i) {
    if (text[i] == '\\') {
      if (i + 1 >= size)
        return -1;
      ++i;
      continue;
    }
    if (text[i] == c)
      return Clamp32(static_cast<int64_t>(i));
  }
  return -1;
}

std::string UnescapeHeaderText(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size())
      ++i;
    result += text[i];
  }
  return result;
}

void ParseNarrativeFields(const std::string& header, std::vector<NarrativeField>& fields, bool sorted) {
  fields.clear();
  for (size_t hit = header.find(kEntryBegin); hit != std::string::npos; hit = header.find(kEntryBegin, hit + 1)) {
    const int32_t close = FindUnescaped(header, '>', Clamp32(static_cast<int64_t>(hit)));
    if (close < 0)
      break;
    const size_t begin = hit + kEntryBegin.size();
    const std::string entry = static_cast<size_t>(close) > begin ? header.substr(begin, close - begin) : "";
    std::string parts[5];
    int found = 0;
    int32_t from = 0;
    for (; found < 5; ++found) {
      const int32_t semicolon = FindUnescaped(entry, ';', from);
      if (semicolon < 0)
        break;
      parts[found] = UnescapeHeaderText(entry.substr(from, semicolon - from));
      from = semicolon + 1;
    }
    NarrativeField field;
    field.name = parts[0];
    field.label = parts[1];
    field.start = found >= 3 ? Atol32(parts[2]) : 0;
    field.end = found >= 4 ? Atol32(parts[3]) : 0;
    field.value = found >= 5 ? parts[4] : std::string();
    fields.push_back(std::move(field));
  }
  if (sorted) {
    std::stable_sort(fields.begin(), fields.end(), [](const NarrativeField& a, const NarrativeField& b) {
      return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string normalised = CrLfLineBreaks(fields[i].value);
    const int64_t inserted = static_cast<int64_t>(normalised.size() - fields[i].value.size());
    fields[i].value = std::move(normalised);
    if (inserted == 0)
      continue;
    const int32_t start = fields[i].start;
    const int32_t end = fields[i].end;
    for (NarrativeField& other : fields) {
      if (other.start == start && other.end == end) {
        other.end = AddClamped(other.end, inserted);
      } else if (other.start > start) {
        other.start = AddClamped(other.start, inserted);
        other.end = AddClamped(other.end, inserted);
      }
    }
  }
}

void SplitRtfSegments(const std::string& rtf, std::vector<RichTextSegment>& segments) {
  segments.clear();
  if (rtf.empty())
    return;
  const RichTextTokenList list = TokenizeRtf(rtf);
  for (const RichTextToken* token = list.First(); token; token = token->next)
    segments.push_back({std::string(token->rtf), token->kind, std::string(token->text)});
}

int32_t MapTextPositionToRtf(int32_t textPos, const std::string& rtf, bool isStart,
                             const std::vector<RichTextSegment>* segments) {
  std::vector<RichTextSegment> own;
  if (!segments) {
    SplitRtfSegments(rtf, own);
    segments = &own;
  }
  if (textPos <= 0 && isStart)
    return 0;
  int64_t t = 0;
  int64_t r = 0;
  int64_t lastTextEnd = 0;
  for (const RichTextSegment& segment : *segments) {
    const int64_t end = t + static_cast<int64_t>(segment.text.size());
    if (end > textPos)
      return Clamp32(r + std::max<int64_t>(textPos - t, 0));
    if (end == textPos && isStart) {
      const bool yields = segment.kind == RichTextToken::kindTextRun || segment.kind == RichTextToken::kindYieldsText;
      return Clamp32(r + (yields ? static_cast<int64_t>(segment.rtf.size()) : 0));
    }
    t = end;
    r += static_cast<int64_t>(segment.rtf.size());
    if (!segment.text.empty())
      lastTextEnd = r;
  }
  // Past the last segment: the end of the text, before any closing brace.
  return Clamp32(lastTextEnd);
}

std::string ConvertTextFormat(const std::string& text, TextFormat from, TextFormat to, bool htmlOption,
                              const std::map<std::string, std::string>* values) {
  switch (from) {
    case tfRTF:
      switch (to) {
        case tfPlainText:
          return RtfToPlainText(text);
        case tfRTF:
          return text;
        case tfHTML:
          return RtfToHtml(text, htmlOption);
        default:
          return std::string();
      }
    case tfRTFWithHeader:
      switch (to) {
        case tfPlainText:
          return RtfToPlainText(StoredToRtf(text));
        case tfRTF:
          return StoredToRtf(text);
        case tfRTFWithHeader:
          return text;
        case tfRTFForMerge:
          return StoredToRtfForMerge(text);
        case tfHTML:
          return RtfToHtml(StoredToRtf(text), htmlOption);
        case tfHTMLWithMergeFields:
          return values ? StoredToHtmlWithMergeFields(text, htmlOption, *values) : std::string();
        default:
          return std::string();
      }
    case tfHTML:
      switch (to) {
        case tfPlainText:
          return HtmlToPlainText(text);
        case tfHTMLForMerge:
          return HtmlToHtmlForMerge(text);
        default:
          return std::string();
      }
    default:
      return std::string();
  }
}

}  // namespace RichEditUtils
