// The Word stand-in's stories, live ranges, fonts and search.
#include <algorithm>

#include "platform/wintypes/asciitext.h"
#include "platform/word/word_internal.h"

namespace Word {

// Stories --------------------------------------------------------------------

std::shared_ptr<RangeData> StoryData::Track(int32_t start, int32_t end) {
  // Clamps start into 0..Length() and end into start..Length(), so a reversed pair collapses to an
  // empty range; Track(5, 2) on a 10-character story gives 5..5.
  auto range = std::make_shared<RangeData>();
  range->start = std::clamp(start, 0, Length());
  range->end = std::clamp(end, range->start, Length());
  // The story holds its ranges weakly, so callers' shared pointers own them. Dead entries are
  // swept each time a range is added, which stops the list that Insert and Erase walk from
  // growing.
  ranges.erase(std::remove_if(ranges.begin(), ranges.end(), [](const auto& weak) { return weak.expired(); }),
               ranges.end());
  ranges.push_back(range);
  return range;
}

void StoryData::Insert(int32_t at, const std::string& inserted, uint16_t font) {
  // An out-of-story position is clamped to the nearest end. An empty insertion returns before any
  // range is touched.
  at = std::clamp(at, 0, Length());
  if (inserted.empty())
    return;
  const int32_t n = static_cast<int32_t>(inserted.size());
  text.insert(static_cast<size_t>(at), inserted);
  // fonts holds one font index per character of text, so it must grow at the same place by the
  // same count. Each inserted character gets the given font.
  fonts.insert(fonts.begin() + at, inserted.size(), font);
  for (const auto& weak : ranges) {
    if (auto range = weak.lock()) {
      // Text inserted at or before a range's start pushes the whole range along, and text strictly
      // inside widens it. Text at its end or later leaves it alone: for a range 3..6, two
      // characters at 4 give 3..8, and at 6 keep 3..6.
      if (at <= range->start) {
        range->start += n;
        range->end += n;
      } else if (at < range->end) {
        range->end += n;
      }
    }
  }
}

void StoryData::Erase(int32_t from, int32_t to) {
  from = std::clamp(from, 0, Length());
  // to is clamped to from..Length(), so a reversed or empty span erases nothing and no range
  // moves.
  to = std::clamp(to, from, Length());
  if (from == to)
    return;
  text.erase(static_cast<size_t>(from), static_cast<size_t>(to - from));
  fonts.erase(fonts.begin() + from, fonts.begin() + to);
  // Positions at or after the erased span move back by its length, and positions inside it
  // collapse onto from; erasing 2..4 turns a range 3..6 into 2..4.
  const auto move = [&](int32_t& position) {
    if (position >= to)
      position -= to - from;
    else if (position > from)
      position = from;
  };
  for (const auto& weak : ranges) {
    if (auto range = weak.lock()) {
      move(range->start);
      move(range->end);
    }
  }
}

// A position takes the font of the character before it, so text typed at a point continues the
// preceding font. Position 0, or one outside the story, falls back to the first character's font,
// and an empty story gives 0.
uint16_t StoryData::FontAt(int32_t at) const {
  if (at > 0 && at <= Length())
    return fonts[static_cast<size_t>(at - 1)];
  return fonts.empty() ? 0 : fonts[0];
}

// Range ----------------------------------------------------------------------

std::string Range::GetText() {
  // Each member first reports itself to the instance through Enter with object, member and call
  // kind. The tests read these back as journal lines such as "1 Range.Delete call" and script
  // failures by member name.
  m_instance->Enter("Range", "Text", CallKind::Get);
  return m_story->text.substr(static_cast<size_t>(m_range->start), static_cast<size_t>(m_range->end - m_range->start));
}

void Range::PutText(const std::string& text) {
  m_instance->Enter("Range", "Text", CallKind::Put, {MakeVariantText(text)});
  const int32_t start = m_range->start;
  // Replacement text takes the font of the first character it replaces, or, for an empty range,
  // the font of the character before it.
  const uint16_t font = m_range->end > start ? m_story->fonts[static_cast<size_t>(start)] : m_story->FontAt(start);
  // Erase collapses this range onto start, and Insert then pushes a range at start past the new
  // text. That is why the range is set afterwards to cover exactly the new text.
  m_story->Erase(start, m_range->end);
  m_story->Insert(start, text, font);
  m_range->start = start;
  m_range->end = start + static_cast<int32_t>(text.size());
  // Clearing searched makes the next Find.Execute look inside the range again rather than after
  // it.
  m_range->searched = false;
  m_doc->saved = false;
}

LONG Range::GetStart() {
  m_instance->Enter("Range", "Start", CallKind::Get);
  return m_range->start;
}

LONG Range::GetEnd() {
  m_instance->Enter("Range", "End", CallKind::Get);
  return m_range->end;
}

void Range::PutStart(LONG start) {
  m_instance->Enter("Range", "Start", CallKind::Put, {MakeVariantLong(start)});
  // Start drags End up with it when it passes End, keeping Start <= End; 2..4 with Start put to 7
  // becomes 7..7.
  m_range->start = std::clamp(start, 0, m_story->Length());
  m_range->end = std::max(m_range->end, m_range->start);
  m_range->searched = false;
}

void Range::PutEnd(LONG end) {
  m_instance->Enter("Range", "End", CallKind::Put, {MakeVariantLong(end)});
  // End is clamped the same way and pulls Start down with it; End put to -5 gives 0..0.
  m_range->end = std::clamp(end, 0, m_story->Length());
  m_range->start = std::min(m_range->start, m_range->end);
  m_range->searched = false;
}

std::shared_ptr<Font> Range::GetFont() {
  m_instance->Enter("Range", "Font", CallKind::Get);
  // An empty range reports the font before its start. A non-empty one reports its shared font, or
  // index 0 when its characters differ, which the tests read back as an empty name.
  uint16_t font = m_story->FontAt(m_range->start);
  if (m_range->end > m_range->start) {
    const auto first = m_story->fonts.begin() + m_range->start;
    const auto last = m_story->fonts.begin() + m_range->end;
    font = std::all_of(first, last, [&](uint16_t f) { return f == *first; }) ? *first : 0;
  }
  return std::make_shared<Font>(m_instance, m_doc->fontNames[font]);
}

void Range::PutFont(const std::shared_ptr<Font>& font) {
  // A null font is put as the empty name.
  const std::string name = font ? font->Name() : std::string();
  m_instance->Enter("Range", "Font", CallKind::Put, {MakeVariantText(name)});
  const uint16_t index = m_doc->FontIndex(name);
  // Only the range's own characters are refilled, so an empty range changes no font.
  std::fill(m_story->fonts.begin() + m_range->start, m_story->fonts.begin() + m_range->end, index);
  m_doc->saved = false;
}

std::shared_ptr<Application> Range::GetApplication() {
  m_instance->Enter("Range", "Application", CallKind::Get);
  return std::make_shared<Application>(m_instance);
}

std::shared_ptr<Find> Range::GetFind() {
  m_instance->Enter("Range", "Find", CallKind::Get);
  // The Find shares this range's data, so a successful Execute moves this Range itself.
  return std::make_shared<Find>(m_instance, m_story, m_range);
}

LONG Range::Delete() {
  m_instance->Enter("Range", "Delete", CallKind::Method);
  const std::string& text = m_story->text;
  int32_t from = m_range->start;
  int32_t to = m_range->end;
  // An empty range deletes the one character after it and returns 0 when it sits at the end of the
  // story. With smart cut on, a non-empty range that neither starts nor ends with a blank but has
  // one on each side also takes the following blank, so "a TAG b" over 2..5 leaves "a b".
  if (from == to) {
    if (to >= m_story->Length())
      return 0;
    ++to;
  } else if (m_instance->smartCutPaste && text[static_cast<size_t>(from)] != ' ' &&
             text[static_cast<size_t>(to - 1)] != ' ' && from > 0 && to < m_story->Length() &&
             text[static_cast<size_t>(from - 1)] == ' ' && text[static_cast<size_t>(to)] == ' ') {
    // Smart cut: only a double blank that the deletion would leave is closed
    // up; a single blank beside the cut is the text's own (the blank after
    // "Dear Ann:" before a merged paragraph mark).
    ++to;
  }
  // Erase moves every live range of the story, collapsing this one onto from.
  m_story->Erase(from, to);
  m_range->searched = false;
  m_doc->saved = false;
  return 1;
}

std::string Font::GetName() {
  m_instance->Enter("Font", "Name", CallKind::Get);
  return m_name;
}

// Find -----------------------------------------------------------------------

void Find::ClearFormatting() { m_instance->Enter("Find", "ClearFormatting", CallKind::Method); }

bool Find::Execute(const std::vector<VARIANT>& args) {
  m_instance->Enter("Find", "Execute", CallKind::Method, args);
  // Only the first two arguments are read: the text, and a match-case flag that counts as set when
  // nonzero.
  const std::string wanted = args.empty() ? std::string() : TextOf(args[0]);
  const bool matchCase = args.size() > 1 && LongOf(args[1], 0) != 0;
  // An empty search text finds nothing and leaves the range unchanged.
  if (wanted.empty())
    return false;
  int32_t from = m_range->start;
  int32_t to = m_range->end;
  // A fresh search looks inside the range. After a hit, the next one looks from the end of that
  // hit to the end of the story, and an empty range likewise searches to the end of the story.
  if (m_range->searched) {
    from = m_range->end;
    to = m_story->Length();
  } else if (from == to) {
    to = m_story->Length();
  }
  const std::string& text = m_story->text;
  // Without match case, both sides are lowered with ZqAscii::ToLower before each character
  // comparison.
  const auto fold = [&](char c) { return matchCase ? c : ZqAscii::ToLower(c); };
  const auto same = [&](char a, char b) { return fold(a) == fold(b); };
  const auto first = text.begin() + from;
  const auto last = text.begin() + to;
  const auto hit = std::search(first, last, wanted.begin(), wanted.end(), same);
  // A miss leaves the range and its searched flag as they were.
  if (hit == last)
    return false;
  // The range becomes exactly the found text and is marked searched. In "Hello {ZQRTF a} and
  // {zqimage b} {ZQ", searching for "{ZQ" from 0..12 hits 6, then 20, then 32.
  m_range->start = static_cast<int32_t>(hit - text.begin());
  m_range->end = m_range->start + static_cast<int32_t>(wanted.size());
  m_range->searched = true;
  return true;
}

}  // namespace Word
