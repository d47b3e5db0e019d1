// One document of the local Microsoft Word, driven through Word's typed interfaces.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "libraries/zqwordprocessorlib/genericwordprocessordocument.h"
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

  // Files deleted with the document (the field-code engine's images).
  std::vector<std::string> m_tempFiles;

 private:
  void SaveWithFormat(const std::string& path, LONG format);

  std::shared_ptr<Word::Document> m_document;
};

}  // namespace MsWord
