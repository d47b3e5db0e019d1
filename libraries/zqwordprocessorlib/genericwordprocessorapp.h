// The word-processor interface the rest of the system asks for documents, templates, merges and printing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/wintypes/wintypes.h"

enum MergeTarget : int {
  mtNewDocument = 0,  // the merge produces a new document
  mtEMail = 1,        // the merge sends e-mail
};

enum MergeFlags : LONG {
  mfProcessHeadersFooters = 0x01,
  mfContinuePageNumbering = 0x02,
  mfSaveDocument = 0x04,
  mfPrintAndQuit = 0x08,
  mfHideWord = 0x10,
};

// Called by the local merge with a text and a percentage; may be empty.
using MergeProgressCallback = std::function<void(const char*, LONG)>;

// "mtNewDocument" gives mtNewDocument and "mtEMail" mtEMail (exact case);
// anything else throws CZqException "Invalid merge target: <text>".
MergeTarget MergeTargetFromText(const std::string& text);

// A word processor. Instances live in a std::shared_ptr made from the
// concrete type (see CGenericWordProcessorManager::GetAppInstance).
class CGenericWordProcessorApp {
 public:
  // Throws when the word processor cannot be driven.
  virtual void EnsureAccess() = 0;
  // True when the document is open for the user.
  [[nodiscard]] virtual bool OpenDocument(const std::string& filePath) = 0;
  // True when the template is open for editing with its merge data attached.
  [[nodiscard]] virtual bool OpenTemplate(const std::string& templatePath, const std::string& mergeInfoPath) = 0;
  virtual void CreateTemplate(const std::string& baseTemplatePath, const std::string& blankMergeInfoPath, BOOL showWord,
                              const char* savePath, const char* initialFolder) = 0;
  virtual bool GetAllDocumentText(const std::string& documentPath, std::string& text) = 0;
  virtual bool Merge(const std::string& templatePath, const std::string& mergeInfoPath,
                     const std::vector<std::string>& tempFiles, const std::string& savePath, MergeTarget target,
                     LONG flags, const std::string& emailSubject, MergeProgressCallback progress) = 0;
  [[nodiscard]] virtual bool CreateNewDocument(const std::string& savePath, const std::string& defaultText) = 0;
  virtual bool PrintFile(const std::string& filePath) = 0;

  // While true the object owns its word processor and quits it when it goes;
  // once the word processor is handed to the user it is false.
  bool m_bQuitOnRelease = true;

 protected:
  // Never deleted through this base: the shared pointer holds the concrete type.
  ~CGenericWordProcessorApp() = default;
};
