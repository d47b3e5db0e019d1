// Word on the user's machine, reached over the remote-desktop channel: each operation is one blocking call to the
// worker.
#pragma once

#include <string>
#include <vector>

#include "libraries/zqwordprocessorlib/genericwordprocessorapp.h"

// The word processor of the remote session. It performs nothing itself: each
// operation sends one call in the word-processor stub's namespace through the
// process's installed channel (installedchannel.h) and blocks until the
// worker answers. Files go out as base64 of their bytes, read at the moment
// of the call (a file that cannot be read throws before anything is sent);
// files the worker sends back are written on this side by the channel's
// answer decoder, not here. A SOAP fault or a broken channel throws the
// channel's CZqException out of the operation. Without an installed channel
// every operation but PrintFile and EnsureAccess throws CZqException
// "<operation> - no channel is installed".
class CVTSCMSWordApp final : public CGenericWordProcessorApp {
 public:
  CVTSCMSWordApp() = default;
  ~CVTSCMSWordApp() = default;
  CVTSCMSWordApp(const CVTSCMSWordApp&) = delete;
  CVTSCMSWordApp& operator=(const CVTSCMSWordApp&) = delete;

  // Sends nothing and does nothing: the manager tested the channel already.
  void EnsureAccess() override;
  // "OpenDocument". False when the user aborted the call or the answer has
  // no value; else whether the worker opened it.
  [[nodiscard]] bool OpenDocument(const std::string& filePath) override;
  // "OpenTemplate", answered as OpenDocument.
  [[nodiscard]] bool OpenTemplate(const std::string& templatePath, const std::string& mergeInfoPath) override;
  // Asks the user for the new template's path in a save-file dialog
  // (platform/filedialog); when the user does not confirm, nothing is sent.
  // Otherwise sends "CreateTemplate" with the chosen path and the base
  // template and blank merge data (each empty when its path is); the answer
  // is not read: its decoder writes the new template at the chosen path.
  // showWord and savePath are not used.
  void CreateTemplate(const std::string& baseTemplatePath, const std::string& blankMergeInfoPath, BOOL showWord,
                      const char* savePath, const char* initialFolder) override;
  // "GetAllDocumentText". False when aborted (text unchanged); throws
  // CZqException "CVTSCMSWordApp::GetAllDocumentText - null return value"
  // for an answer without a value; else text is the document's text.
  bool GetAllDocumentText(const std::string& documentPath, std::string& text) override;
  // "Merge" with the template, the merge data and each distinct file of
  // tempFiles (sorted, exact duplicates once). The decoder writes the merged
  // document at savePath. False when aborted or the answer has no value;
  // else the worker's result. progress is never called.
  bool Merge(const std::string& templatePath, const std::string& mergeInfoPath,
             const std::vector<std::string>& tempFiles, const std::string& savePath, MergeTarget target, LONG flags,
             const std::string& emailSubject, MergeProgressCallback progress) override;
  // "CreateNewDocument" with openDocument "false", so the worker never opens
  // it in Word. True only when the answer wrote a non-empty file at savePath
  // during this call: a file that was there before and is left unchanged
  // does not count.
  [[nodiscard]] bool CreateNewDocument(const std::string& savePath, const std::string& defaultText) override;
  // Repeats the channel's connection test (false after its own message box
  // when it fails; false without a channel) and registers the listener, then
  // sends "PrintFile". False when aborted or the answer has no value.
  bool PrintFile(const std::string& filePath) override;

  // Whether Word is installed on the user's machine: asks the worker
  // "CheckMSWordInstalled" once per process (again after an aborted call)
  // and shows the not-installed message on every call that answers FALSE.
  // An answer without a value throws CZqException
  // "CVTSCMSWordApp::CheckMSWordInstalled - null return value". FALSE,
  // without asking, when no channel is installed.
  static BOOL CheckMSWordInstalled();
  // Forgets the cached answer, so tests start from a known state.
  static void ResetInstalledCheck();
};
