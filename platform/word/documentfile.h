// The Word stand-in's own document file: what SaveAs writes and Open and Add read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Word {

// A stand-in document file is text made of records:
//   line 1:  "ZqWordStandIn 1\n"
//   then per record: "<name> <decimal length>\n", that many bytes, "\n"
// Records: "format" (the Word file format number as decimal text),
// "protection" (the protection type, decimal, -1 for none), "datasource" (the
// attached mail-merge data file), "sections" (one word of six '0'/'1' per
// section, blank-separated: whether headers 1-3 and footers 1-3 exist) and
// "text" (the document's main text). Unknown records are skipped; a missing
// record keeps its default.
//
// The text lives in stories: the main text ("main") and the headers and
// footers, "header.<section>.<index>" and "footer.<section>.<index>" with the
// section counted from 1 and the index 1 (primary), 2 (first page) or 3 (even
// pages). A record named after a header or footer story holds its text; a
// story without one is empty. Further records, each any number of times:
//   "field": "<story> <type> <start> <length> <code>": a field whose result is
//            the story's characters start .. start+length-1 (counted from 0),
//            of a Word field type (kFieldMergeField and the others below) and
//            with the field code (the rest of the value, blanks and line ends
//            included). Fields of a story do not overlap.
//   "font":  "<story> <start> <length> <name>": those characters are in the
//            font named (later runs win); characters of no run are in the
//            default font, whose name is empty.
// Paragraph marks are "\r", line breaks "\v" and section breaks "\f", as
// Word's ranges show them.
struct DocumentFile {
  struct Field {
    std::string story = "main";
    int32_t type = 0;
    int32_t start = 0;
    int32_t length = 0;
    std::string code;
    bool operator==(const Field&) const = default;
  };
  struct FontRun {
    std::string story = "main";
    int32_t start = 0;
    int32_t length = 0;
    std::string name;
    bool operator==(const FontRun&) const = default;
  };

  int32_t format = 0;
  int32_t protection = -1;
  std::string dataSource;
  std::string sections = "100100";
  std::string text;
  std::map<std::string, std::string> headersFooters;  // story name -> text
  std::vector<Field> fields;
  std::vector<FontRun> fonts;

  bool operator==(const DocumentFile&) const = default;
};

// The name of the main text's story and of a header's or footer's story.
constexpr const char* kMainStory = "main";
std::string HeaderFooterStoryName(bool footer, int section, int index);
// Section and index of a header or footer story name; false for any other name.
[[nodiscard]] bool ParseHeaderFooterStoryName(const std::string& name, bool* footer, int* section, int* index);

// Word's field types the stand-in gives a meaning to.
constexpr int32_t kFieldMergeField = 59;      // code "MERGEFIELD <name>"; a merge fills in the record's value
constexpr int32_t kFieldIncludePicture = 67;  // code: the quoted path; result: kPictureMarker and the path
constexpr int32_t kFieldIncludeText = 68;     // code: the quoted path; result: the file's text
constexpr int32_t kFieldFormTextInput = 70;   // a text form field; result: kFormFieldResult
// The result text of an included picture: this marker, the path, then "]".
constexpr const char* kPictureMarker = "[picture ";
// A new text form field's result (Word shows five blanks).
constexpr const char* kFormFieldResult = "     ";

// Files read by the stand-in are refused above this size (a document from a
// peer is a letter or a template, never more).
constexpr size_t kMaxDocumentFileSize = 16u * 1024u * 1024u;
// At most this many sections are described.
constexpr size_t kMaxSections = 1000;
// At most this many field records and font runs.
constexpr size_t kMaxFields = 100000;
constexpr size_t kMaxFontRuns = 100000;

// A mail merge's data source: text whose first line names the fields and
// whose every further line is a record. Values are separated by tabs when the
// first line holds a tab, else by commas. A value may be enclosed in double
// quotes; inside them a doubled quote stands for one, and separators and line
// ends belong to the value. Lines end with "\r\n", "\n" or "\r"; empty lines
// are skipped. A record with fewer values than there are names has empty
// ones; values past the names are dropped.
struct MergeData {
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> records;  // each as many values as names
};
constexpr size_t kMaxMergeFieldNames = 1000;
constexpr size_t kMaxMergeRecords = 10000;

// False (and *data untouched) for data without names, with an empty name, a
// quote that is not closed, anything but a separator or line end after a
// closing quote, or more names or records than the maxima.
[[nodiscard]] bool ParseMergeData(const std::string& bytes, MergeData* data);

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
// record that is not ended by "\n", a sections word that is not six
// '0'/'1' characters, a story name that names no story of the document (a
// section past the sections record, an index outside 1-3), a field or font
// run outside its story's text, fields that overlap, or more records than
// the maxima above.
[[nodiscard]] bool ParseDocumentFile(const std::string& bytes, DocumentFile* file);

// What Open and Add make of a file's bytes: a stand-in document as it was
// saved, plain text as its text, other word-processor files with no text.
// False for a damaged stand-in document.
[[nodiscard]] bool ReadDocumentBytes(const std::string& bytes, DocumentFile* file);

}  // namespace Word
