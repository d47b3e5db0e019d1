// Reading and writing the Word stand-in's own document file.
#include "platform/word/documentfile.h"

#include <algorithm>
#include <string_view>

namespace Word {

namespace {

constexpr std::string_view kMagic = "ZqWordStandIn 1\n";

// A decimal number of at most 9 digits with an optional leading "-".
bool ParseNumber(std::string_view text, int32_t* value) {
  bool negative = !text.empty() && text[0] == '-';
  if (negative)
    text.remove_prefix(1);
  if (text.empty() || text.size() > 9)
    return false;
  int32_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    result = result * 10 + (c - '0');
  }
  *value = negative ? -result : result;
  return true;
}

// Accepts one to kMaxSections groups of exactly six '0' or '1' bytes, joined by single blanks.
// "101010 000111" passes; a trailing blank fails on i + 1 == size, and an empty text fails on the
// count.
bool ValidSections(std::string_view text) {
  size_t count = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (++count > kMaxSections || text.size() - i < 6)
      return false;
    for (size_t k = 0; k < 6; ++k)
      if (text[i + k] != '0' && text[i + k] != '1')
        return false;
    i += 6;
    if (i < text.size()) {
      if (text[i] != ' ' || i + 1 == text.size())
        return false;
      ++i;
    }
  }
  return count > 0;
}

// Writes "name length\n", then the value and a closing newline. The length prefix lets a value
// hold newlines: "text" with "ab\nc" becomes "text 4\nab\nc\n".
void AppendRecord(std::string& out, const char* name, const std::string& value) {
  out += name;
  out += ' ';
  out += std::to_string(value.size());
  out += '\n';
  out += value;
  out += '\n';
}

// Splits "<word> " off the front of text.
bool TakeWord(std::string_view* text, std::string_view* word) {
  const size_t blank = text->find(' ');
  if (blank == std::string_view::npos)
    return false;
  *word = text->substr(0, blank);
  text->remove_prefix(blank + 1);
  return true;
}

bool TakeNumber(std::string_view* text, int32_t* value) {
  std::string_view word;
  return TakeWord(text, &word) && ParseNumber(word, value);
}

// "<story> <start> <length> " at the front of a font run's value.
bool ParseStoryRange(std::string_view* text, std::string* story, int32_t* start, int32_t* length) {
  std::string_view name;
  if (!TakeWord(text, &name) || name.size() > 32 || !TakeNumber(text, start) || !TakeNumber(text, length))
    return false;
  *story = name;
  return *start >= 0 && *length >= 0;
}

// Sets length to the story's text size. n sections are stored as 7n - 1 bytes, so (size + 1) / 7
// gives n: with 3 sections (20 bytes), section 4 is refused, and with no sections record every
// header or footer story is refused. A named story with no text record counts as length 0.
bool ValidStory(const DocumentFile& file, const std::string& story, size_t* length) {
  if (story == kMainStory) {
    *length = file.text.size();
    return true;
  }
  bool footer = false;
  int section = 0;
  int index = 0;
  if (!ParseHeaderFooterStoryName(story, &footer, &section, &index) ||
      static_cast<size_t>(section) > (file.sections.size() + 1) / 7)
    return false;
  const auto it = file.headersFooters.find(story);
  *length = it == file.headersFooters.end() ? 0 : it->second.size();
  return true;
}

// What can only be checked once every record is read: the stories named
// exist and the fields and font runs lie inside their text, fields apart.
bool ValidStories(const DocumentFile& file) {
  // The section bound is checked here and not while reading, because the sections record may come
  // after the stories that depend on it.
  size_t length = 0;
  for (const auto& [story, text] : file.headersFooters)
    if (!ValidStory(file, story, &length))
      return false;
  // Font runs may overlap one another; only fields are checked for overlap. Starts and lengths are
  // non-negative, so the size_t sum cannot wrap.
  for (const auto& run : file.fonts)
    if (!ValidStory(file, run.story, &length) ||
        static_cast<size_t>(run.start) + static_cast<size_t>(run.length) > length)
      return false;
  std::vector<const DocumentFile::Field*> fields;
  for (const auto& field : file.fields) {
    if (!ValidStory(file, field.story, &length) ||
        static_cast<size_t>(field.start) + static_cast<size_t>(field.length) > length)
      return false;
    fields.push_back(&field);
  }
  // Once sorted by story and then start, an overlap can only occur between neighbours. Fields at 0
  // length 5 and at 3 length 2 in one story fail, since 5 > 3; a field ending at 5 followed by one
  // starting at 5 passes.
  std::sort(fields.begin(), fields.end(), [](const auto* a, const auto* b) {
    return a->story != b->story ? a->story < b->story : a->start < b->start;
  });
  for (size_t i = 1; i < fields.size(); ++i)
    if (fields[i]->story == fields[i - 1]->story && fields[i - 1]->start + fields[i - 1]->length > fields[i]->start)
      return false;
  return true;
}

}  // namespace

std::string HeaderFooterStoryName(bool footer, int section, int index) {
  return std::string(footer ? "footer." : "header.") + std::to_string(section) + "." + std::to_string(index);
}

// Reads the inverse of HeaderFooterStoryName: a section from 1 to kMaxSections with no leading
// zero, then an index of exactly one digit from 1 to 3. "header.01.1" and "header.1.4" fail.
// section and index are set only on success.
bool ParseHeaderFooterStoryName(const std::string& name, bool* footer, int* section, int* index) {
  std::string_view rest(name);
  if (rest.substr(0, 7) == "header.")
    *footer = false;
  else if (rest.substr(0, 7) == "footer.")
    *footer = true;
  else
    return false;
  rest.remove_prefix(7);
  const size_t dot = rest.find('.');
  int32_t number = 0;
  int32_t which = 0;
  if (dot == std::string_view::npos || rest.substr(0, 1) == "0" || !ParseNumber(rest.substr(0, dot), &number) ||
      rest.size() != dot + 2 || !ParseNumber(rest.substr(dot + 1), &which) || number < 1 ||
      static_cast<size_t>(number) > kMaxSections || which < 1 || which > 3)
    return false;
  *section = number;
  *index = which;
  return true;
}

FileKind SniffFileKind(const std::string& bytes) {
  if (bytes.compare(0, kMagic.size(), kMagic) == 0)
    return FileKind::StandIn;
  if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] == 'K')
    return FileKind::ZipPackage;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xD0 && static_cast<unsigned char>(bytes[1]) == 0xCF)
    return FileKind::CompoundFile;
  return FileKind::PlainText;
}

// Writes the fixed records first, then the header and footer stories under their own names in map
// order, then fields and font runs. A field's code and a font's name come last, so they may hold
// blanks.
std::string SerializeDocumentFile(const DocumentFile& file) {
  std::string out(kMagic);
  AppendRecord(out, "format", std::to_string(file.format));
  AppendRecord(out, "protection", std::to_string(file.protection));
  AppendRecord(out, "datasource", file.dataSource);
  AppendRecord(out, "sections", file.sections);
  AppendRecord(out, "text", file.text);
  for (const auto& [story, text] : file.headersFooters)
    AppendRecord(out, story.c_str(), text);
  for (const auto& field : file.fields)
    AppendRecord(out, "field",
                 field.story + " " + std::to_string(field.type) + " " + std::to_string(field.start) + " " +
                     std::to_string(field.length) + " " + field.code);
  for (const auto& run : file.fonts)
    AppendRecord(out, "font",
                 run.story + " " + std::to_string(run.start) + " " + std::to_string(run.length) + " " + run.name);
  return out;
}

// Each record is a head line of at most 64 bytes, "name length", followed by the value and a
// newline. Records may come in any order, and a repeated single-value record overwrites the
// earlier one. The checks across records run once all are read, and *file is replaced only when
// every check passes.
bool ParseDocumentFile(const std::string& bytes, DocumentFile* file) {
  std::string_view rest(bytes);
  if (rest.substr(0, kMagic.size()) != kMagic)
    return false;
  rest.remove_prefix(kMagic.size());
  DocumentFile parsed;
  while (!rest.empty()) {
    const size_t lineEnd = rest.find('\n');
    if (lineEnd == std::string_view::npos || lineEnd > 64)
      return false;
    const std::string_view head = rest.substr(0, lineEnd);
    const size_t blank = head.find(' ');
    if (blank == std::string_view::npos)
      return false;
    int32_t length = 0;
    if (!ParseNumber(head.substr(blank + 1), &length) || length < 0)
      return false;
    const std::string_view name = head.substr(0, blank);
    rest.remove_prefix(lineEnd + 1);
    // The length is checked against what is there before anything is copied.
    if (static_cast<size_t>(length) >= rest.size() || rest[length] != '\n')
      return false;
    // For "text 3\nabc\n", rest is "abc\n": 3 < 4 and rest[3] is the newline, so the value is
    // "abc".
    const std::string_view value = rest.substr(0, length);
    rest.remove_prefix(static_cast<size_t>(length) + 1);
    if (name == "format") {
      if (!ParseNumber(value, &parsed.format))
        return false;
    } else if (name == "protection") {
      if (!ParseNumber(value, &parsed.protection))
        return false;
    } else if (name == "datasource") {
      parsed.dataSource = value;
    } else if (name == "sections") {
      if (!ValidSections(value))
        return false;
      parsed.sections = value;
    } else if (name == "text") {
      parsed.text = value;
    } else if (name == "field") {
      DocumentFile::Field field;
      // This rest shadows the one in the record loop; after story, type, start and length are
      // taken, what remains is the field code, blanks included.
      std::string_view rest = value;
      std::string_view story;
      if (parsed.fields.size() >= kMaxFields || !TakeWord(&rest, &story) || story.size() > 32 ||
          !TakeNumber(&rest, &field.type) || !TakeNumber(&rest, &field.start) || !TakeNumber(&rest, &field.length) ||
          field.start < 0 || field.length < 0)
        return false;
      field.story = story;
      field.code = rest;
      parsed.fields.push_back(std::move(field));
    } else if (name == "font") {
      DocumentFile::FontRun run;
      std::string_view rest = value;
      if (parsed.fonts.size() >= kMaxFontRuns || !ParseStoryRange(&rest, &run.story, &run.start, &run.length))
        return false;
      run.name = rest;
      parsed.fonts.push_back(std::move(run));
    } else {
      // Other names are kept only when they parse as header or footer stories; any other record is
      // skipped.
      bool footer = false;
      int section = 0;
      int index = 0;
      const std::string story(name);
      if (ParseHeaderFooterStoryName(story, &footer, &section, &index))
        parsed.headersFooters[story] = value;
    }
  }
  if (!ValidStories(parsed))
    return false;
  *file = std::move(parsed);
  return true;
}

// Reads delimited text: the first line gives the field names, and each later line gives a record
// padded or cut to that many values. The separator is a tab when the first line holds one, and a
// comma otherwise.
bool ParseMergeData(const std::string& bytes, MergeData* data) {
  const size_t headEnd = bytes.find_first_of("\r\n");
  const char separator = bytes.substr(0, headEnd).find('\t') != std::string::npos ? '\t' : ',';
  std::vector<std::vector<std::string>> lines;
  std::vector<std::string> line;
  std::string value;
  bool lineHasText = false;  // an empty line is no record
  size_t i = 0;
  // A line with no text is dropped; a line holding only separators still counts, because each
  // separator marks the line.
  const auto endLine = [&]() {
    if (lineHasText) {
      line.push_back(std::move(value));
      lines.push_back(std::move(line));
    }
    line.clear();
    value.clear();
    lineHasText = false;
  };
  while (i < bytes.size()) {
    const char c = bytes[i];
    // A quote opens a quoted value only at the start of a value, so x"y keeps its quote as text.
    // Inside a quoted value, "" gives one quote and line ends are kept. A missing closing quote
    // fails, and after the closing quote only a separator, a line end or the end of the bytes may
    // follow.
    if (c == '"' && value.empty()) {
      // A quoted value runs to the quote that is not doubled.
      lineHasText = true;
      size_t k = i + 1;
      for (;;) {
        if (k >= bytes.size())
          return false;
        if (bytes[k] == '"') {
          if (k + 1 < bytes.size() && bytes[k + 1] == '"') {
            value += '"';
            k += 2;
            continue;
          }
          break;
        }
        value += bytes[k++];
      }
      i = k + 1;
      if (i < bytes.size() && bytes[i] != separator && bytes[i] != '\r' && bytes[i] != '\n')
        return false;
      continue;
    }
    if (c == separator) {
      lineHasText = true;
      line.push_back(std::move(value));
      value.clear();
      if (line.size() > kMaxMergeFieldNames)
        return false;
    } else if (c == '\r' || c == '\n') {
      endLine();
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
        ++i;
      // Checked as lines are added, so oversized input stops early; the bound allows the names
      // line plus kMaxMergeRecords records.
      if (lines.size() > kMaxMergeRecords + 1)
        return false;
    } else {
      lineHasText = true;
      value += c;
    }
    ++i;
  }
  endLine();
  // Empty input leaves no lines and fails. For "a,b\n1\n", the names are a and b, and the one
  // record is {"1", ""}.
  if (lines.empty() || lines.size() > kMaxMergeRecords + 1 || lines[0].size() > kMaxMergeFieldNames)
    return false;
  MergeData parsed;
  parsed.names = std::move(lines[0]);
  for (const std::string& name : parsed.names)
    if (name.empty())
      return false;
  for (size_t r = 1; r < lines.size(); ++r) {
    lines[r].resize(parsed.names.size());
    parsed.records.push_back(std::move(lines[r]));
  }
  *data = std::move(parsed);
  return true;
}

bool ReadDocumentBytes(const std::string& bytes, DocumentFile* file) {
  switch (SniffFileKind(bytes)) {
    case FileKind::StandIn:
      return ParseDocumentFile(bytes, file);
    case FileKind::PlainText:
      *file = DocumentFile();
      file->text = bytes;
      return true;
    case FileKind::ZipPackage:
    case FileKind::CompoundFile:
      break;
  }
  *file = DocumentFile();
  return true;
}

}  // namespace Word
