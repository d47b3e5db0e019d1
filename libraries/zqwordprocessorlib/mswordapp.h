// Microsoft Word on this machine, driven through Automation: start-up, hand-over, templates, texts and printing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "libraries/zqwordprocessorlib/genericwordprocessorapp.h"
#include "platform/mfc/coledispatchexception.h"
#include "platform/mfcole/oledispatchdriver.h"
#include "platform/word/word.h"

namespace MsWord {

class CMSWordDocument;

// How long PrintFile waits for Word's background printing before it quits
// Word all the same: the worker serves one request at a time, so a printer
// that stays busy must not hold it for ever. Word's own spooling of a large
// document takes far less.
inline constexpr DWORD kPrintWaitMilliseconds = 10 * 60 * 1000;

// The Application object called through the dispatch driver. A call through
// an empty dispatch (no Word) does nothing and gives an empty result.
class W_Application : public COleDispatchDriver {
 public:
  std::shared_ptr<Word::Application> App() const { return std::dynamic_pointer_cast<Word::Application>(m_lpDispatch); }

  std::shared_ptr<Word::Documents> GetDocuments();
  void SetVisible(bool visible);
  void SetWindowState(LONG state);
  void Activate();
  void Quit(const VARIANT& saveChanges, const VARIANT& originalFormat, const VARIANT& routeDocument);
  std::string GetBuild();
  std::shared_ptr<Word::Dialogs> GetDialogs();
  std::shared_ptr<Word::AddIns> GetAddIns();
  std::shared_ptr<Word::Templates> GetTemplates();
  LONG GetBackgroundPrintingStatus();
  void SetAutomationSecurity(LONG level);
};

class CMSWordApp : public CGenericWordProcessorApp, public W_Application {
 public:
  // Starts Word ("Word.Application"); a Word that cannot be made leaves the
  // dispatch empty. Turns macros off for the files the system opens, then
  // waits for a Word 2010 that is still starting.
  CMSWordApp();
  // Quits Word while it is owned; otherwise leaves it visible to the user.
  virtual ~CMSWordApp();
  CMSWordApp(const CMSWordApp&) = delete;
  CMSWordApp& operator=(const CMSWordApp&) = delete;

  void EnsureAccess() override;
  bool OpenDocument(const std::string& filePath) override;
  bool OpenTemplate(const std::string& templatePath, const std::string& mergeInfoPath) override;
  void CreateTemplate(const std::string& baseTemplatePath, const std::string& blankMergeInfoPath, BOOL showWord,
                      const char* savePath, const char* initialFolder) override;
  bool GetAllDocumentText(const std::string& documentPath, std::string& text) override;
  bool Merge(const std::string& templatePath, const std::string& mergeInfoPath,
             const std::vector<std::string>& tempFiles, const std::string& savePath, MergeTarget target, LONG flags,
             const std::string& emailSubject, MergeProgressCallback progress) override;
  bool CreateNewDocument(const std::string& savePath, const std::string& defaultText) override;
  // Prints through Word's print dialog, then waits (polling every 100 ms) until
  // Word's background printing is done, at most kPrintWaitMilliseconds and no
  // longer once a session-end signal has come (both are logged), and quits Word.
  bool PrintFile(const std::string& filePath) override;

  virtual void Quit();
  virtual std::shared_ptr<CMSWordDocument> OpenWordDocument(const std::string& path);

  // Whether Word can be started here; asked once per process, the answer kept.
  static BOOL CheckMSWordInstalled();
  // Forgets the kept answer (tests start from a known state with this).
  static void ResetInstalledCheck();

  // Called after Word refused a template (0x800A13E9): throws a clearer
  // CZqException for a template saved under the wrong extension, else throws
  // pending again; true when there is nothing pending and nothing to say.
  static bool CheckTemplateType(const std::string& templatePath, const COleDispatchException* pending);

  void ShowWord(bool handOver);
  void HideWord();
  std::shared_ptr<Word::Document> OpenDocumentObject(const std::string& path);
  std::shared_ptr<Word::Document> CreateDocumentFromTemplate(const std::string& templatePath);
  // The template itself opened as a document: Word loads it as an add-in
  // (installing one that is listed but not installed), opens the template
  // it then lists under that path, and puts its add-in list back as it was.
  // Surrounding double quotes (also doubled ones) are removed first. Throws
  // CZqException naming the template when Word lists none under its path.
  std::shared_ptr<Word::Document> OpenTemplateAsDocument(const std::string& templatePath);

 private:
  void WaitForWord14();
};

}  // namespace MsWord
