// The Word stand-in's fields and form fields.
#include <algorithm>
#include <mutex>

#include "platform/wintypes/asciitext.h"
#include "platform/word/word_internal.h"

namespace Word {

namespace {

// The mutex guards g_converter only. IncludedText copies the converter under the lock and converts
// outside it, so a conversion does not hold the lock and a later SetRtfTextConverter does not
// affect a call already running.
std::mutex g_converterMutex;
RtfTextConverter g_converter;

// The path a field code names: blanks and quotes trimmed from both ends, a
// doubled backslash standing for one.
std::string FieldCodePath(const std::string& code) {
  // A code made only of blanks and quotes names the empty path. Only the ends are trimmed. For
  // example, the code "C:\\x.rtf" with its quotes and doubled backslash gives C:\x.rtf.
  const size_t first = code.find_first_not_of(" \"");
  if (first == std::string::npos)
    return std::string();
  const size_t last = code.find_last_not_of(" \"");
  const std::string quoted = code.substr(first, last - first + 1);
  std::string path;
  for (size_t i = 0; i < quoted.size(); ++i) {
    path += quoted[i];
    if (quoted[i] == '\\' && i + 1 < quoted.size() && quoted[i + 1] == '\\')
      ++i;
  }
  return path;
}

// Paragraph marks as Word's ranges show them.
std::string AsParagraphs(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // CR LF becomes one CR, a lone LF becomes CR, and a lone CR stays. For example, "a\r\nb\nc"
    // gives "a\rb\rc".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
      ++i;
    out += text[i] == '\n' ? '\r' : text[i];
  }
  return out;
}

// The text an included file shows; false when the file cannot be read.
bool IncludedText(const std::string& path, std::string* text) {
  std::string bytes;
  if (!ReadFile(path, &bytes))
    return false;
  // RTF is recognized only by its leading "{\rtf" bytes; shorter files simply fail the comparison.
  if (bytes.compare(0, 5, "{\\rtf") == 0) {
    RtfTextConverter converter;
    {
      std::lock_guard<std::mutex> lock(g_converterMutex);
      converter = g_converter;
    }
    // Fail throws, so a missing converter fails the whole Fields.Add call instead of producing the
    // "not a valid filename" result.
    if (!converter)
      Fail(kErrorCannotOpen, "Word cannot convert this RTF file: no converter is set.");
    *text = AsParagraphs(converter(bytes));
    return true;
  }
  DocumentFile contents;
  // Any other file must parse as a document file, and only its main text is shown, not its headers
  // or fields.
  if (!ReadDocumentBytes(bytes, &contents))
    return false;
  *text = AsParagraphs(contents.text);
  return true;
}

// Puts a new field's result in place of the range's characters.
std::shared_ptr<FieldData> PlaceField(DocumentData& doc, const std::shared_ptr<StoryData>& story,
                                      const std::shared_ptr<RangeData>& range, int32_t type, const std::string& code,
                                      const std::string& result, const std::string* fontName) {
  const int32_t at = range->start;
  // The result is in the font of the characters it replaces.
  uint16_t font = range->end > at ? story->fonts[static_cast<size_t>(at)] : story->FontAt(at);
  if (fontName)
    font = doc.FontIndex(*fontName);
  // Erase and Insert move every live range. The result is then tracked over exactly the inserted
  // characters, so later edits keep it in step.
  story->Erase(at, range->end);
  story->Insert(at, result, font);
  auto field = std::make_shared<FieldData>();
  field->story = story;
  field->type = type;
  field->code = code;
  field->result = story->Track(at, at + static_cast<int32_t>(result.size()));
  // The field is appended to the end of doc.fields whatever its position in the story.
  doc.fields.push_back(field);
  doc.saved = false;
  return field;
}

}  // namespace

// The keyword is matched without regard to case. For example, 'MERGEFIELD "First" \* MERGEFORMAT'
// gives First, and 'MERGEFIELD first' gives first.
std::string MergeFieldName(const std::string& code) {
  size_t i = code.find_first_not_of(' ');
  if (i == std::string::npos || !ZqAscii::EqualsNoCase(code.substr(i, 10), "mergefield"))
    return std::string();
  i = code.find_first_not_of(' ', i + 10);
  if (i == std::string::npos)
    return std::string();
  if (code[i] == '"') {
    const size_t close = code.find('"', i + 1);
    // A quoted name ends at its closing quote, or at the end of the code if there is none.
    return code.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
  }
  // An unquoted name ends at the next blank. When there is none, find gives npos, and the huge
  // length makes substr take the rest.
  return code.substr(i, code.find(' ', i) - i);
}

RtfTextConverter SetRtfTextConverter(RtfTextConverter converter) {
  std::lock_guard<std::mutex> lock(g_converterMutex);
  // The swap hands back the previous converter, so a caller can put it back later.
  std::swap(g_converter, converter);
  return converter;
}

LONG Fields::GetCount() {
  m_instance->Enter("Fields", "Count", CallKind::Get);
  return static_cast<LONG>(m_doc->fields.size());
}

std::shared_ptr<Field> Fields::Add(const std::shared_ptr<Range>& range, const VARIANT& type, const VARIANT& text,
                                   const VARIANT& preserveFormatting) {
  m_instance->Enter("Fields", "Add", CallKind::Method, {type, text, preserveFormatting});
  // A range from another document is refused with E_INVALIDARG before anything changes.
  if (!range || range->m_doc != m_doc)
    Fail(E_INVALIDARG, "The range is not in this document.");
  // A missing or non-integer type reads as 0. A type other than the three handled below gets an
  // empty result, and the range's text is still replaced.
  const int32_t fieldType = LongOf(type, 0);
  const std::string code = TextOf(text);
  std::string result;
  const std::string* font = nullptr;
  // This string must outlive PlaceField, because font may point at it.
  const std::string included = kIncludedTextFont;
  if (fieldType == kFieldIncludePicture) {
    result = kPictureMarker + FieldCodePath(code) + "]";
  } else if (fieldType == kFieldIncludeText) {
    if (IncludedText(FieldCodePath(code), &result))
      font = &included;
    else
      result = "Error! Not a valid filename.";
  } else if (fieldType == kFieldMergeField) {
    // The result shows the name between the bytes 0xAB and 0xBB. For example, MERGEFIELD First
    // shows as the 7 characters «First».
    result = "\xAB" + MergeFieldName(code) + "\xBB";
  }
  auto field = PlaceField(*m_doc, range->m_story, range->m_range, fieldType, code, result, font);
  return std::make_shared<Field>(m_instance, m_doc, std::move(field));
}

std::shared_ptr<Range> Field::GetResult() {
  m_instance->Enter("Field", "Result", CallKind::Get);
  const auto& result = m_field->result;
  // GetResult makes a new tracked range over the current bounds, so moving the returned Range does
  // not move the field's own result range.
  return std::make_shared<Range>(m_instance, m_doc, m_field->story, m_field->story->Track(result->start, result->end));
}

void Field::Unlink() {
  m_instance->Enter("Field", "Unlink", CallKind::Method);
  auto& fields = m_doc->fields;
  // Only the field record is removed; its result text stays in the story as plain characters.
  fields.erase(std::remove(fields.begin(), fields.end(), m_field), fields.end());
  m_doc->saved = false;
}

LONG FormFields::GetCount() {
  m_instance->Enter("FormFields", "Count", CallKind::Get);
  // Only text form inputs count, although all fields share one list.
  return static_cast<LONG>(std::count_if(m_doc->fields.begin(), m_doc->fields.end(),
                                         [](const auto& field) { return field->type == kFieldFormTextInput; }));
}

void FormFields::Add(const std::shared_ptr<Range>& range, LONG type) {
  m_instance->Enter("FormFields", "Add", CallKind::Method, {MakeVariantLong(type)});
  if (!range || range->m_doc != m_doc)
    Fail(E_INVALIDARG, "The range is not in this document.");
  if (type != kFieldFormTextInput)
    Fail(E_INVALIDARG, "The stand-in makes text form fields only.");
  PlaceField(*m_doc, range->m_story, range->m_range, kFieldFormTextInput, "FORMTEXT", kFormFieldResult, nullptr);
}

}  // namespace Word
