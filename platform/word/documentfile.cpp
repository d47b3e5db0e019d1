// Reading and writing the Word stand-in's own document file.
#include "platform/word/documentfile.h"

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

void AppendRecord(std::string& out, const char* name, const std::string& value) {
  out += name;
  out += ' ';
  out += std::to_string(value.size());
  out += '\n';
  out += value;
  out += '\n';
}

}  // namespace

FileKind SniffFileKind(const std::string& bytes) {
  if (bytes.compare(0, kMagic.size(), kMagic) == 0)
    return FileKind::StandIn;
  if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] == 'K')
    return FileKind::ZipPackage;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xD0 && static_cast<unsigned char>(bytes[1]) == 0xCF)
    return FileKind::CompoundFile;
  return FileKind::PlainText;
}

std::string SerializeDocumentFile(const DocumentFile& file) {
  std::string out(kMagic);
  AppendRecord(out, "format", std::to_string(file.format));
  AppendRecord(out, "protection", std::to_string(file.protection));
  AppendRecord(out, "datasource", file.dataSource);
  AppendRecord(out, "sections", file.sections);
  AppendRecord(out, "text", file.text);
  return out;
}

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
    }
  }
  *file = std::move(parsed);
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
