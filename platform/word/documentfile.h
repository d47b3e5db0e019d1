// The Word stand-in's own document file: what SaveAs writes and Open and Add read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Word {

// A stand-in document file is text made of records:
//   line 1:  "ZqWordStandIn 1\n"
//   then per record: "<name> <decimal length>\n", that many bytes, "\n"
// Records: "format" (the Word file format number as decimal text),
// "protection" (the protection type, decimal, -1 for none), "datasource" (the
// attached mail-merge data file), "sections" (one word of six '0'/'1' per
// section, blank-separated: whether headers 1-3 and footers 1-3 exist) and
// "text" (the document's text). Unknown records are skipped; a missing record
// keeps its default.
struct DocumentFile {
  int32_t format = 0;
  int32_t protection = -1;
  std::string dataSource;
  std::string sections = "100100";
  std::string text;
};

// Files read by the stand-in are refused above this size (a document from a
// peer is a letter or a template, never more).
constexpr size_t kMaxDocumentFileSize = 16u * 1024u * 1024u;
// At most this many sections are described.
constexpr size_t kMaxSections = 1000;

// What the first bytes of a file say it is.
enum class FileKind {
  StandIn,       // this stand-in's own document
  ZipPackage,    // "PK": an Office 2007 document or template
  CompoundFile,  // 0xD0 0xCF: a Word 97-2003 document or template
  PlainText,     // anything else
};
FileKind SniffFileKind(const std::string& bytes);

std::string SerializeDocumentFile(const DocumentFile& file);

// Reads a stand-in document; false (and *file untouched) for a damaged one:
// a bad first line, a length past the end, a number that is not one, a
// record that is not ended by "\n" or a sections word that is not six
// '0'/'1' characters.
bool ParseDocumentFile(const std::string& bytes, DocumentFile* file);

// What Open and Add make of a file's bytes: a stand-in document as it was
// saved, plain text as its text, other word-processor files with no text.
// False for a damaged stand-in document.
bool ReadDocumentBytes(const std::string& bytes, DocumentFile* file);

}  // namespace Word
