// Microsoft Word on this machine: start-up, the installed test, hand-over, documents, texts and printing.
#include "libraries/zqwordprocessorlib/mswordapp.h"

#include <mutex>

#include "libraries/errors/logmask.h"
#include "libraries/errors/zqcatch.h"
#include "libraries/errors/zqexception.h"
#include "libraries/zqsystemutilitieslib/fileutils.h"
#include "libraries/zqwendmarksharedlib/richeditutils.h"
#include "libraries/zqwordprocessorlib/msworddocument.h"
#include "libraries/zqwordprocessorlib/wordcalls.h"
#include "platform/msgqueue/msgqueue.h"
#include "platform/notifier/notifier.h"
#include "platform/threading/threadinfo.h"
#include "platform/zqutils/zqutils.h"

namespace MsWord {

namespace {

// The same ProgID starts Word in the constructor and is looked up by CheckMSWordInstalled, so the
// installed test asks about the very server the constructor creates.
constexpr const char* kProgId = "Word.Application";
// Macros off in files opened through Automation (msoAutomationSecurityForceDisable).
constexpr LONG kAutomationSecurityForceDisable = 3;
constexpr LONG wdDialogFilePrint = 88;
// ShowWord puts this window state after making Word visible.
constexpr LONG wdWindowStateMaximize = 1;
// PrintFile swallows a dispatch exception with exactly this code from Documents.Open and treats it
// as nothing opened; any other code is rethrown.
constexpr HRESULT kCannotOpen = MakeHResult(0x800A1066u);

// The one place the Word code reads time and waits.
DWORD Now() { return GetTickCount(); }
void Pause(DWORD milliseconds) { Sleep(milliseconds); }

// The message of a retried Word 2010 probe.
std::string ProbeErrorText() {
  // Rethrows the exception being handled so its type can be sorted below; calling this outside a
  // catch handler would end the program, so WaitForWord14 calls it only from its catch (...).
  try {
    throw;
  } catch (const CException& e) {
    std::string text;
    // The return value is ignored, so a failed lookup gives an empty message.
    GetExceptionText(e, text);
    return text;
  } catch (const _com_error& e) {
    // The code is cast to uint32_t so a failing HRESULT prints as eight hex digits rather than a
    // negative number.
    return FormatString("_com_error (0x%08x) %s: %s", static_cast<uint32_t>(e.Error()), e.ErrorMessage().c_str(),
                        e.Description().c_str());
  } catch (...) {
    return "Low-level exception attempting to interact with automation server";
  }
}

// Guards both flags below; g_installedKnown says a probe has run, and g_installed holds its
// answer.
std::mutex g_installedMutex;
bool g_installedKnown = false;
bool g_installed = false;

}  // namespace

// W_Application -------------------------------------------------------------

std::shared_ptr<Word::Documents> W_Application::GetDocuments() {
  // Every wrapper here has this shape: App() is empty when the dispatch is empty or is not an
  // Application, and then Word is not called and a null, empty or zero result comes back.
  auto app = App();
  return app ? InvokeHelper([&] { return app->GetDocuments(); }) : nullptr;
}

void W_Application::SetVisible(bool visible) {
  if (auto app = App())
    InvokeHelper([&] { app->PutVisible(visible); });
}

void W_Application::SetWindowState(LONG state) {
  if (auto app = App())
    InvokeHelper([&] { app->PutWindowState(state); });
}

void W_Application::Activate() {
  if (auto app = App())
    InvokeHelper([&] { app->Activate(); });
}

void W_Application::Quit(const VARIANT& saveChanges, const VARIANT& originalFormat, const VARIANT& routeDocument) {
  if (auto app = App())
    InvokeHelper([&] { app->Quit(saveChanges, originalFormat, routeDocument); });
}

std::string W_Application::GetBuild() {
  auto app = App();
  // An empty build makes WaitForWord14's "14." prefix test fail, so a Word that was never made is
  // never probed.
  return app ? InvokeHelper([&] { return app->GetBuild(); }) : std::string();
}

std::shared_ptr<Word::Dialogs> W_Application::GetDialogs() {
  auto app = App();
  return app ? InvokeHelper([&] { return app->GetDialogs(); }) : nullptr;
}

LONG W_Application::GetBackgroundPrintingStatus() {
  auto app = App();
  // Zero is what PrintFile reads as "done printing", so without Word its wait loop ends at once.
  return app ? InvokeHelper([&] { return app->GetBackgroundPrintingStatus(); }) : 0;
}

void W_Application::SetAutomationSecurity(LONG level) {
  if (auto app = App())
    InvokeHelper([&] { app->PutAutomationSecurity(level); });
}

std::shared_ptr<Word::AddIns> W_Application::GetAddIns() {
  auto app = App();
  return app ? InvokeHelper([&] { return app->GetAddIns(); }) : nullptr;
}

std::shared_ptr<Word::Templates> W_Application::GetTemplates() {
  auto app = App();
  return app ? InvokeHelper([&] { return app->GetTemplates(); }) : nullptr;
}

// CMSWordApp ----------------------------------------------------------------

CMSWordApp::CMSWordApp() {
  // The destructor quits Word while this stays true; only ShowWord(true) clears it.
  m_bQuitOnRelease = true;
  // The Word stand-in shows an included RTF file's text through our own
  // conversion, unless a converter is in place already.
  Word::RtfTextConverter previous = Word::SetRtfTextConverter(
      [](const std::string& rtf) { return RichEditUtils::ConvertTextFormat(rtf, tfRTF, tfPlainText, false, nullptr); });
  // A converter already installed is put back, so ours stays only when none was set.
  if (previous)
    Word::SetRtfTextConverter(std::move(previous));
  Word::RegisterServer();
  // A failed creation leaves m_lpDispatch empty, which every caller checks.
  (void)CreateDispatch(kProgId);
  try {
    // Files the system opens come from the peer: their macros never run.
    SetAutomationSecurity(kAutomationSecurityForceDisable);
    WaitForWord14();
  } catch (...) {
    // A constructor that throws gets no destructor call, so Word is let go here without being
    // quit; the ten-second probe test expects no Quit in the journal.
    ReleaseDispatch();
    throw;
  }
}

CMSWordApp::~CMSWordApp() {
  // No Word was made: there is nothing to quit or release.
  if (!m_lpDispatch)
    return;
  if (m_bQuitOnRelease) {
    try {
      // Quits without saving; the exception is reported, not rethrown, because a throw out of the
      // destructor would end the program.
      W_Application::Quit(ArgFalse(), ArgFalse(), ArgFalse());
    } catch (...) {
      ZqCatch::HandleCurrentException("", 372, __FILE__, 0);
    }
  } else {
    try {
      // Handed-over Word is shown again instead of quit, so the user keeps it.
      SetVisible(true);
    } catch (...) {
      ZqCatch::HandleCurrentException("Couldn't quit word!", 387, __FILE__, 6, nullptr);
    }
  }
  ReleaseDispatch();
}

void CMSWordApp::WaitForWord14() {
  // Only a build starting "14." is probed: "14.0.7015.1000" enters the loop, "16.0.4266.1001"
  // returns at once.
  if (GetBuild().compare(0, 3, "14.") != 0)
    return;
  const DWORD start = Now();
  LONG attempt = 0;
  for (;;) {
    ++attempt;
    // Computed before the pause, so the first attempt that begins more than 10 s in is the last.
    // With 500 ms pauses, attempt 21 begins at 10000 ms (not late) and logs 10500 ms; attempt 22
    // begins at 10500 ms and its failure is rethrown. Unsigned subtraction keeps the elapsed time
    // right across a tick-count wrap.
    const bool late = Now() - start > 10000;
    Pause(500);
    try {
      auto docs = GetDocuments();
      // The probe adds a blank document and closes it unsaved; Word answers only when both calls
      // succeed.
      auto doc = docs ? InvokeHelper([&] { return docs->Add({ArgOmitted(), ArgFalse()}); }) : nullptr;
      if (doc)
        InvokeHelper([&] { doc->Close(MakeVariantLong(0), ArgFalse(), ArgFalse()); });
      // Success is logged only after at least one retry.
      if (attempt > 1)
        Log("WordApp: everything seems OK!! attempt %li, elapsed %lu ms.", static_cast<long>(attempt),
            static_cast<unsigned long>(Now() - start));
      return;
    } catch (...) {
      if (late)
        throw;
      const std::string text = ProbeErrorText();
      Log("WordApp: Could not interact with automation server, will retry; attempt %li, elapsed %lu ms. Error: %s",
          static_cast<long>(attempt), static_cast<unsigned long>(Now() - start), ReportForLog(text).c_str());
    }
  }
}

BOOL CMSWordApp::CheckMSWordInstalled() {
  std::string error;
  {
    std::lock_guard<std::mutex> lock(g_installedMutex);
    // A kept "installed" answer returns at once, with no box.
    if (g_installedKnown && g_installed)
      return TRUE;
    // A kept failure skips this block, leaving error empty, so the box appears again with no error
    // information.
    if (!g_installedKnown) {
      std::string clsid;
      const HRESULT hr = CLSIDFromProgID(kProgId, &clsid);
      if (FAILED(hr)) {
        // The HRESULT is printed signed, e.g. -2147221005 in the tests.
        error = FormatString("Failed to get Class ID.  Error code %li.", static_cast<long>(hr));
      } else {
        try {
          // A full CMSWordApp is started and, still owned, quits on leaving this scope. Only
          // CException is caught; anything else leaves with the flags unchanged, and the
          // lock_guard releases the mutex.
          CMSWordApp probe;
          if (!probe.m_lpDispatch)
            error = "Invalid Dispatch";
        } catch (const CException& e) {
          std::string text;
          if (!GetExceptionText(e, text) || text.empty())
            text = "{No Message}";
          // Long messages are cut to 260 characters.
          if (text.size() > 260)
            text.resize(260);
          error = FormatString("Error initializing CWordApp. Message: %s", text.c_str());
        }
      }
      // The answer is kept whether true or false, until ResetInstalledCheck.
      g_installedKnown = true;
      g_installed = error.empty();
      if (g_installed)
        return TRUE;
    }
  }
  // The box is shown after the lock is released, so other callers are not held while it waits.
  ShowAppMessageBox(
      ReportForLog(FormatString("Pelmora could not initialize Microsoft Word.  This is most likely because "
                                "Microsoft Word is not installed on this computer.\nPlease install "
                                "Microsoft Word to use this feature.\n\nError information: %s",
                                error.c_str()))
          .c_str(),
      MB_OK);
  return FALSE;
}

void CMSWordApp::ResetInstalledCheck() {
  std::lock_guard<std::mutex> lock(g_installedMutex);
  g_installedKnown = false;
  g_installed = false;
}

void CMSWordApp::EnsureAccess() {
  if (!m_lpDispatch)
    ZQ_THROW_AT(404, "Failed to access the word processor. Please ensure it is properly installed.");
}

void CMSWordApp::ShowWord(bool handOver) {
  // SetVisible runs and the hand-over flag is set before SetWindowState, so a failure there still
  // leaves Word visible and not quit on release, and Activate is skipped.
  RunGuarded(__FILE__, 427, [&] {
    SetVisible(true);
    // PrintFile passes false, keeping ownership so its Word is quit afterwards.
    if (handOver)
      m_bQuitOnRelease = false;
    SetWindowState(wdWindowStateMaximize);
    Activate();
  });
}

void CMSWordApp::HideWord() {
  RunGuarded(__FILE__, 438, [&] { SetVisible(false); });
}

void CMSWordApp::Quit() {
  // Closes Word without saving changes.
  RunGuarded(__FILE__, 986, [&] { W_Application::Quit(ArgFalse(), ArgOmitted(), ArgOmitted()); });
}

std::shared_ptr<Word::Document> CMSWordApp::OpenDocumentObject(const std::string& path) {
  auto docs = GetDocuments();
  if (!docs)
    return nullptr;
  // Ten positional arguments in the order Documents.Open takes them; the tests match this exact
  // list through OpenLine.
  return InvokeHelper([&] {
    return docs->Open({MakeVariantText(path), ArgFalse(), ArgFalse(), ArgFalse(), ArgOmitted(), ArgOmitted(),
                       ArgFalse(), ArgOmitted(), ArgOmitted(), MakeVariantLong(0)});
  });
}

std::shared_ptr<CMSWordDocument> CMSWordApp::OpenWordDocument(const std::string& path) {
  auto doc = OpenDocumentObject(path);
  // Null when there is no Word or Open gave no document.
  return doc ? std::make_shared<CMSWordDocument>(doc) : nullptr;
}

bool CMSWordApp::OpenDocument(const std::string& filePath) {
  // On failure Word stays hidden and owned, so the destructor quits it.
  if (!OpenDocumentObject(filePath))
    return false;
  // Hands Word to the user so the opened document stays up after this object is gone.
  ShowWord(true);
  return true;
}

bool CMSWordApp::GetAllDocumentText(const std::string& documentPath, std::string& text) {
  auto doc = OpenWordDocument(documentPath);
  if (!doc)
    return false;
  // The text is read before Close; the journal shows it as Content get followed by Range.Text get.
  text = doc->GetText();
  doc->Close();
  return true;
}

bool CMSWordApp::CreateNewDocument(const std::string& savePath, const std::string& defaultText) {
  auto app = App();
  // Unlike the wrappers, a missing Word raises E_POINTER here instead of returning an empty
  // result.
  if (!app)
    _com_raise_error(E_POINTER);
  auto docs = TypedCall([&] { return app->GetDocuments(); });
  if (!docs)
    _com_raise_error(E_POINTER);
  auto doc = TypedCall([&] { return docs->Add({ArgEmptyText(), ArgFalse(), ArgOmitted(), ArgOmitted()}); });
  if (!doc)
    return false;
  auto content = TypedCall([&] { return doc->GetContent(); });
  if (!content)
    return false;
  TypedCall([&] { content->PutText(defaultText); });
  std::vector<VARIANT> saveArgs = {MakeVariantText(savePath), MakeVariantLong(0)};
  // Path and format come first; the remaining positions up to eleven are passed as omitted.
  saveArgs.resize(11, ArgOmitted());
  TypedCall([&] { doc->SaveAs(saveArgs); });
  TypedCall([&] { doc->Close(ArgOmitted(), ArgOmitted(), ArgOmitted()); });
  return true;
}

bool CMSWordApp::PrintFile(const std::string& filePath) {
  // Without Word this shows the installed box and returns false before any Word is started.
  if (!CheckMSWordInstalled())
    return false;
  // Declared outside the guarded block so the print's own Word is released after the guard has
  // finished.
  std::unique_ptr<CMSWordApp> word;
  bool result = true;
  RunGuarded(__FILE__, 1638, [&] {
    // A separate Word from this object's; in the tests it is instance 3, after this object's and
    // the installed probe's.
    word = std::make_unique<CMSWordApp>();
    // A missing file: box, false, and the new Word is quit by its destructor at reset.
    if (!FileUtils::DoesExist(filePath)) {
      ShowAppMessageBox(
          "The attached file cannot be found. It either no longer exists, or you do not have access to the network "
          "location in which it is saved.",
          MB_OK);
      result = false;
      return;
    }
    if (!word->m_lpDispatch)
      ZQ_THROW_AT(1585, "Failed to obtain dispatch from Microsoft Word.");
    word->ShowWord(false);
    std::shared_ptr<Word::Document> doc;
    try {
      doc = word->OpenDocumentObject(filePath);
    } catch (const CException& e) {
      // Only a dispatch exception carrying kCannotOpen is absorbed, leaving doc null; every other
      // failure goes on to the guard.
      const auto* dispatch = dynamic_cast<const COleDispatchException*>(&e);
      if (!dispatch || dispatch->m_scError != kCannotOpen)
        throw;
    }
    if (!doc) {
      // Nothing was opened, so nothing was printed.
      result = false;
      return;
    }
    auto dialogs = word->GetDialogs();
    // Without a Dialogs collection no print dialog is shown, but the wait and the Quit below still
    // run.
    if (dialogs) {
      auto dialog = InvokeHelper([&] { return dialogs->Item(wdDialogFilePrint); });
      InvokeHelper([&] { dialog->Show(MakeVariantLong(0)); });
    }
    const DWORD waitStart = Now();
    // With the status reading 2 then 1 then 0, the loop reads three times and pauses twice: 200 ms
    // in all.
    while (word->GetBackgroundPrintingStatus() != 0) {
      if (SessionEndSignalled()) {
        Log("PrintFile: the session ends; Word quits without waiting for its printing");
        break;
      }
      // Reached with >=, so a printer that never finishes costs exactly kPrintWaitMilliseconds
      // (600000 ms) before Word is quit.
      if (Now() - waitStart >= kPrintWaitMilliseconds) {
        Log("PrintFile: Word still printing after %u seconds; it quits without waiting longer",
            static_cast<uint32_t>(kPrintWaitMilliseconds / 1000));
        break;
      }
      Pause(100);
    }
    // This explicit Quit closes Word; the destructor's later Quit at reset finds it gone and is
    // discarded.
    word->W_Application::Quit(MakeVariantShort(0), MakeVariantShort(1), MakeVariantShort(0));
  });
  // Destroys the print's Word even when the guarded block ended early.
  word.reset();
  return result;
}

}  // namespace MsWord
