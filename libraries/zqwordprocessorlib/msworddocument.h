// One document of the local Microsoft Word, driven through Word's typed interfaces.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "libraries/zqwordprocessorlib/genericwordprocessordocument.h"
#include "platform/gdi/gdi.h"
#include "platform/word/word.h"

namespace MsWord {

// A missing object on the way (no document, no MailMerge, ...) raises the COM
// error E_POINTER; a failing Word call raises Word's own error as _com_error.
class CMSWordDocument : public CGenericWordProcessorDocument {
 public:
  explicit CMSWordDocument(std::shared_ptr<Word::Document> document) : m_document(std::move(document)) {}
  // Deletes the temporary files that belong to the document, then lets it go.
  virtual ~CMSWordDocument();
  CMSWordDocument(const CMSWordDocument&) = delete;
  CMSWordDocument& operator=(const CMSWordDocument&) = delete;

  // Saves in the format of path's extension (0 for one not in the table).
  void SaveAs(const std::string& path) override;
  void SetSaved(bool saved) override;
  void Close() override;
  void Print() override;
  std::string GetText() override;
  void OpenDataSource(const std::string& dataFile, bool save) override;
  void ProcessFieldTags(bool includeHeadersAndFooters) override;
  void ContinuePageNumbering() override;

  // Saves in the format of formatName's extension, or path's when formatName
  // is empty; an extension not in the table gives 1 (a template).
  void SaveAs(const std::string& path, const std::string& formatName);

  // The Word file format of an extension (without its dot, any case), or fallback.
  static LONG FormatForExtension(const std::string& extension, LONG fallback);

  // Files deleted with the document: the RTF parts and images the
  // field-code engine writes for it.
  std::vector<std::string> m_tempFiles;
  // The files the request that made this document wrote (the merge's own
  // files). Field codes may name only these and m_tempFiles; any other path
  // counts as a file that does not exist.
  std::vector<std::string> m_requestFiles;

  // Saves the picture of bitmap as a new BMP file "<temp>/TempImage<time>_NNN.bmp"
  // of the ZqTemp folder, which goes on the temporary-file list. Returns
  // "{ZQIMAGE <path>}", or the empty text when the picture or the file could
  // not be made (also when all 1000 names are taken).
  std::string SaveImageToTempFile(HBITMAP bitmap);

 private:
  void ProcessHeaderFooterFieldTags();
  // Runs the tag passes and then the form-field passes over one story: the
  // main text when headerFooter is null.
  void ProcessStoryFieldTags(const std::shared_ptr<Word::HeaderFooter>& headerFooter);
  // Both kinds of passes look at the session end at each code found
  // (ZqSessionEnd::SessionEndedError); the document keeps what they changed.
  void ProcessTagPasses(const std::function<std::shared_ptr<Word::Range>()>& story);
  // The end of the tag whose "{" stands at start: just after the first "}"
  // at which the text from start holds as many "{" as "}"; -1 when none
  // comes before storyEnd. In a tag whose keyword is RTF with NOFILE, a
  // backslash after the keyword's blank makes the next character text, so
  // "\{", "\}" and "\\" count as no brace.
  LONG FindTagEnd(const std::function<std::shared_ptr<Word::Range>()>& story, LONG start, LONG storyEnd);
  void ProcessFormFieldPasses(const std::function<std::shared_ptr<Word::Range>()>& story);
  // One tag on range (which spans it exactly): replaced by its file's
  // content, or deleted when its file may not be used.
  void ReplaceRtfTag(const std::shared_ptr<Word::Range>& range, const std::string& keyword, std::string argument,
                     LONG budget);
  void ReplaceImageTag(const std::shared_ptr<Word::Range>& range, const std::string& keyword, std::string argument);
  // The real path of argument when it is a file field codes may name (see
  // m_requestFiles); otherwise empty, with a line in the general log.
  std::string AllowedFieldFile(const std::string& argument);
  // Deletes range with Word's smart cut and paste switched off.
  void DeleteTag(const std::shared_ptr<Word::Range>& range);

  void SaveWithFormat(const std::string& path, LONG format);

  std::shared_ptr<Word::Document> m_document;
};

}  // namespace MsWord
