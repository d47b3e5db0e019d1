// Merge-field discovery: the merge-field names a Word template uses, found without starting Word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "libraries/zqwendmarksharedlib/stringsortedarraynocase.h"

// Templates larger than this are not read (a template arrives in one request
// packet, which is smaller).
inline constexpr uint64_t kMaxTemplateFileSize = 256u * 1024u * 1024u;
// An Office 2007 template's XML part that inflates past this many bytes fails
// the reading, and so do parts that together inflate past the total (every
// read counts, also of a member that several directory entries share): a
// small zip may claim, or hold, far more than any template's text.
inline constexpr uint64_t kMaxTemplatePartSize = 32u * 1024u * 1024u;
inline constexpr uint64_t kMaxTemplatePartsTotal = 128u * 1024u * 1024u;
// The first bytes of a part (its XML declaration) are not searched.
inline constexpr size_t kOfficePartSkippedBytes = 57;
// At most this many bytes after "MERGEFIELD " make up a name.
inline constexpr size_t kOfficeNameMaxBytes = 127;

// Merge-field names with their number of occurrences, in the order each name
// (exact spelling) was first met.
class MergeFieldCounts {
 public:
  void Add(const std::string& name);
  // 0 for a name never added.
  int32_t Count(const std::string& name) const;
  const std::vector<std::pair<std::string, int32_t>>& Entries() const { return m_entries; }
  void Clear() {
    m_entries.clear();
    m_index.clear();
  }

 private:
  std::vector<std::pair<std::string, int32_t>> m_entries;
  std::unordered_map<std::string, size_t> m_index;
};

// Empties fields, then adds the merge-field names of the template at
// templatePath (each once, compared without regard to case; the first
// spelling met stays).
//
// extension "dotx" or "dotm" (any letter case): the template is an Office
// 2007 package, read by ZqUncompressWordTemplateFieldsToMap, whose
// exceptions pass on. Any other extension: the template is a Word 97-2003
// binary file whose text is found through its piece table; when that fails
// the failure is reported ("Error parsing word merge fields! Trying
// alternative method...") and the file's raw bytes are scanned instead. A
// file that cannot be opened for that scan throws CFileException; one over
// kMaxTemplateFileSize throws CZqException. Every reader and scan on the way
// looks at the session end (per sector chain megabyte, piece, part and field)
// and once it came throws ZqSessionEnd::SessionEndedError, reported nowhere.
void GetWordTemplateMergeFields(const std::string& templatePath, CStringSortedArrayNoCase& fields,
                                const std::string& extension);

// Fills names with the merge-field names found in the XML parts directly
// under word/ of the Office 2007 package at templatePath (all but
// webSettings.xml, styles.xml, fontTable.xml and settings.xml), read into
// memory only. A package without such parts gives no names. When the
// package cannot be read, names is emptied and CZqException says why:
// "ZqUncompressWordTemplateFieldsToMap: File decompression failed - " and
// the reader's description for a file beginning with "PK" (also for a part
// over kMaxTemplatePartSize), the legacy-template text for a compound file,
// "Template has an invalid size!" for a file under two bytes, "Could not
// open template : " and the system's error text for one that cannot be
// opened, and "The template is not a valid Office 2007 OpenXML template!"
// for anything else.
void ZqUncompressWordTemplateFieldsToMap(const std::string& templatePath, MergeFieldCounts& names);

// The package reader over a file's bytes: true with the names of the
// matching parts added, or false with the reader's description of the
// failure.
[[nodiscard]] bool ReadOfficeTemplateFields(std::string_view zipBytes, MergeFieldCounts& names,
                                            std::string& description);

// Whether a package member's name is one of the parts searched.
bool IsSearchedOfficePart(const std::string& memberName);

// Adds the names after each "MERGEFIELD " in one part: from byte
// kOfficePartSkippedBytes on, each name the bytes up to '>', '<' or '\'
// (at most kOfficeNameMaxBytes), its double quotes and "&quot;" removed
// and white space trimmed; empty names are skipped.
void ScanOfficePart(std::string_view part, MergeFieldCounts& names);
