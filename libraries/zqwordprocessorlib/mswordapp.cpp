// Microsoft Word on this machine: start-up, the installed test, hand-over, templates, texts and printing.
#include "libraries/zqwordprocessorlib/mswordapp.h"

#include <algorithm>
#include <mutex>

#include "libraries/errors/zqcatch.h"
#include "libraries/errors/zqexception.h"
#include "libraries/zqsystemutilitieslib/fileutils.h"
#include "libraries/zqwendmarksharedlib/richeditutils.h"
#include "libraries/zqwordprocessorlib/msworddocument.h"
#include "libraries/zqwordprocessorlib/wordcalls.h"
#include "platform/file/cfile.h"
#include "platform/file/filesystem.h"
#include "platform/msgqueue/msgqueue.h"
#include "platform/notifier/notifier.h"
#include "platform/threading/threadinfo.h"
#include "platform/zqutils/zqutils.h"

namespace MsWord {

namespace {

constexpr const char* kProgId = "Word.Application";
// Macros off in files opened through Automation (msoAutomationSecurityForceDisable).
constexpr LONG kAutomationSecurityForceDisable = 3;
constexpr LONG wdDialogFilePrint = 88;
constexpr LONG wdWindowStateMaximize = 1;
constexpr HRESULT kTemplateWrongType = MakeHResult(0x800A13E9u);
constexpr HRESULT kCannotOpen = MakeHResult(0x800A1066u);

// The one place the Word code reads time and waits.
DWORD Now() { return GetTickCount(); }
void Pause(DWORD milliseconds) { Sleep(milliseconds); }

struct TemplateMessage {
  uint32_t code;
  const char* format;  // %s: the template path
};

const TemplateMessage kTemplateMessages[] = {
    {0x800A1066u,
     "The template you selected \n\n%s \n\nhas no merge fields in it.  Please merge to a document with fields to "
     "prevent this problem."},
    {0x800A141Fu,
     "The template you have selected \n\n%s \n\ndoes not exist.  Please choose a template that exists in order to edit "
     "or create a new template."},
    {0x800A1423u,
     "The template you selected \n\n%s \n\nis marked as read-only.  Please choose a different template or change this "
     "one to a writable file."},
    {0x800A14ECu,
     "This template is already open for editing by another user.  Please wait until that user is finished editing, "
     "and then attempt to edit it again."},
    {0x800A1459u,
     "This template contains merge fields inside a comment, header, footer, footnote, or endnote.  You cannot merge "
     "to a template without first removing these merge fields."},
    {0x800A1567u,
     "Wendmark cannot close Microsoft Office Word because a dialog box is open. Click OK, switch to Word, and then "
     "close the dialog box."},
    {0x800A156Du,
     "The password you entered for the template \n\n%s \n\nwas not accepted by word.  Please choose a different "
     "template or try again."},
};

const TemplateMessage* FindTemplateMessage(HRESULT code) {
  for (const TemplateMessage& entry : kTemplateMessages)
    if (entry.code == static_cast<uint32_t>(code))
      return &entry;
  return nullptr;
}

[[noreturn]] void ThrowTemplateMessage(const TemplateMessage& entry, const COleDispatchException& inner,
                                       const std::string& templatePath, int32_t line) {
  // Some rows name no template. The path is filled in as text, never read as a format.
  std::string message = entry.format;
  const size_t slot = message.find("%s");
  if (slot != std::string::npos)
    message.replace(slot, 2, templatePath);
  throw CZqWordProcessorException(&inner, CZqWordProcessorException::kindShowMessage, message, __FILE__, line);
}

// Runs body inside the template error table. False when a dispatch exception
// of 0x800A1401 or 0x800A143C was shown in its own box: the operation ends.
bool RunWithTemplateTable(const std::string& templatePath, int32_t line, const std::function<void()>& body) {
  try {
    body();
    return true;
  } catch (const COleDispatchException& e) {
    if (const TemplateMessage* entry = FindTemplateMessage(e.m_scError))
      ThrowTemplateMessage(*entry, e, templatePath, line);
    const uint32_t code = static_cast<uint32_t>(e.m_scError);
    if (code == 0x800A1401u || code == 0x800A143Cu) {
      std::string text;
      GetExceptionText(e, text);
      ShowAppMessageBox(text.c_str(), MB_OK);
      return false;
    }
    throw;
  } catch (const _com_error& e) {
    const TemplateMessage* entry = FindTemplateMessage(e.Error());
    if (!entry)
      throw;
    try {
      ThrowComErrorAsDispatchException(e, std::string(), __FILE__, line);
    } catch (const COleDispatchException& converted) {
      ThrowTemplateMessage(*entry, converted, templatePath, line);
    }
  }
}

// The message of a retried Word 2010 probe.
std::string ProbeErrorText() {
  try {
    throw;
  } catch (const CException& e) {
    std::string text;
    GetExceptionText(e, text);
    return text;
  } catch (const _com_error& e) {
    return FormatString("_com_error (0x%08x) %s: %s", static_cast<uint32_t>(e.Error()), e.ErrorMessage().c_str(),
                        e.Description().c_str());
  } catch (...) {
    return "Low-level exception attempting to interact with automation server";
  }
}

std::mutex g_installedMutex;
bool g_installedKnown = false;
bool g_installed = false;

}  // namespace

// W_Application -------------------------------------------------------------

std::shared_ptr<Word::Documents> W_Application::GetDocuments() {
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
  return app ? InvokeHelper([&] { return app->GetBuild(); }) : std::string();
}

std::shared_ptr<Word::Dialogs> W_Application::GetDialogs() {
  auto app = App();
  return app ? InvokeHelper([&] { return app->GetDialogs(); }) : nullptr;
}

LONG W_Application::GetBackgroundPrintingStatus() {
  auto app = App();
  return app ? InvokeHelper([&] { return app->GetBackgroundPrintingStatus(); }) : 0;
}

void W_Application::SetAutomationSecurity(LONG level) {
  if (auto app = App())
    InvokeHelper([&] { app->PutAutomationSecurity(level); });
}

// CMSWordApp ----------------------------------------------------------------

CMSWordApp::CMSWordApp() {
  m_bQuitOnRelease = true;
  // The Word stand-in shows an included RTF file's text through our own
  // conversion, unless a converter is in place already.
  Word::RtfTextConverter previous = Word::SetRtfTextConverter(
      [](const std::string& rtf) { return RichEditUtils::ConvertTextFormat(rtf, tfRTF, tfPlainText, false, nullptr); });
  if (previous)
    Word::SetRtfTextConverter(std::move(previous));
  Word::RegisterServer();
  CreateDispatch(kProgId);
  try {
    // Files the system opens come from the peer: their macros never run.
    SetAutomationSecurity(kAutomationSecurityForceDisable);
    WaitForWord14();
  } catch (...) {
    ReleaseDispatch();
    throw;
  }
}

CMSWordApp::~CMSWordApp() {
  if (!m_lpDispatch)
    return;
  if (m_bQuitOnRelease) {
    try {
      W_Application::Quit(ArgFalse(), ArgFalse(), ArgFalse());
    } catch (...) {
      ZqCatch::HandleCurrentException("", 372, __FILE__, 0);
    }
  } else {
    try {
      SetVisible(true);
    } catch (...) {
      ZqCatch::HandleCurrentException("Couldn't quit word!", 387, __FILE__, 6, nullptr);
    }
  }
  ReleaseDispatch();
}

void CMSWordApp::WaitForWord14() {
  if (GetBuild().compare(0, 3, "14.") != 0)
    return;
  const DWORD start = Now();
  LONG attempt = 0;
  for (;;) {
    ++attempt;
    const bool late = Now() - start > 10000;
    Pause(500);
    try {
      auto docs = GetDocuments();
      auto doc = docs ? InvokeHelper([&] { return docs->Add({ArgOmitted(), ArgFalse()}); }) : nullptr;
      if (doc)
        InvokeHelper([&] { doc->Close(MakeVariantLong(0), ArgFalse(), ArgFalse()); });
      if (attempt > 1)
        Log("WordApp: everything seems OK!! attempt %li, elapsed %lu ms.", static_cast<long>(attempt),
            static_cast<unsigned long>(Now() - start));
      return;
    } catch (...) {
      if (late)
        throw;
      const std::string text = ProbeErrorText();
      Log("WordApp: Could not interact with automation server, will retry; attempt %li, elapsed %lu ms. Error: %s",
          static_cast<long>(attempt), static_cast<unsigned long>(Now() - start), text.c_str());
    }
  }
}

BOOL CMSWordApp::CheckMSWordInstalled() {
  std::string error;
  {
    std::lock_guard<std::mutex> lock(g_installedMutex);
    if (g_installedKnown && g_installed)
      return TRUE;
    if (!g_installedKnown) {
      std::string clsid;
      const HRESULT hr = CLSIDFromProgID(kProgId, &clsid);
      if (FAILED(hr)) {
        error = FormatString("Failed to get Class ID.  Error code %li.", static_cast<long>(hr));
      } else {
        try {
          CMSWordApp probe;
          if (!probe.m_lpDispatch)
            error = "Invalid Dispatch";
        } catch (const CException& e) {
          std::string text;
          if (!GetExceptionText(e, text) || text.empty())
            text = "{No Message}";
          if (text.size() > 260)
            text.resize(260);
          error = FormatString("Error initializing CWordApp. Message: %s", text.c_str());
        }
      }
      g_installedKnown = true;
      g_installed = error.empty();
      if (g_installed)
        return TRUE;
    }
  }
  ShowAppMessageBox(FormatString("Pelmora could not initialize Microsoft Word.  This is most likely because Microsoft "
                                 "Word is not installed on this computer.\nPlease install Microsoft Word to use this "
                                 "feature.\n\nError information: %s",
                                 error.c_str())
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
  RunGuarded(__FILE__, 427, [&] {
    SetVisible(true);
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
  RunGuarded(__FILE__, 986, [&] { W_Application::Quit(ArgFalse(), ArgOmitted(), ArgOmitted()); });
}

std::shared_ptr<Word::Document> CMSWordApp::OpenDocumentObject(const std::string& path) {
  auto docs = GetDocuments();
  if (!docs)
    return nullptr;
  return InvokeHelper([&] {
    return docs->Open({MakeVariantText(path), ArgFalse(), ArgFalse(), ArgFalse(), ArgOmitted(), ArgOmitted(),
                       ArgFalse(), ArgOmitted(), ArgOmitted(), MakeVariantLong(0)});
  });
}

std::shared_ptr<CMSWordDocument> CMSWordApp::OpenWordDocument(const std::string& path) {
  auto doc = OpenDocumentObject(path);
  return doc ? std::make_shared<CMSWordDocument>(doc) : nullptr;
}

bool CMSWordApp::OpenDocument(const std::string& filePath) {
  if (!OpenDocumentObject(filePath))
    return false;
  ShowWord(true);
  return true;
}

bool CMSWordApp::CheckTemplateType(const std::string& templatePath, const COleDispatchException* pending) {
  std::string extension;
  int kind = -1;
  unsigned char head[2] = {0, 0};
  UINT read = 0;
  try {
    extension = FileUtils::GetFileExtension(templatePath);
    std::string lower = extension;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    kind = (lower == "dotx" || lower == "dotm") ? 2007 : lower == "dot" ? 0 : -1;
    CFile file;
    if (file.Open(templatePath, CFile::modeRead | CFile::shareDenyNone))
      read = file.Read(head, 2);
  } catch (...) {
    ZqCatch::HandleCurrentException("Error checking template after unexpected word error", 240, __FILE__, 7, nullptr);
    throw;
  }
  if (read == 2) {
    if (head[0] == 'P' && head[1] == 'K' && kind != 2007)
      ZQ_THROW_AT(249,
                  "The template (%s) appears to be an Office 2007 Word template (dotx or dotm) with an incorrect "
                  "extension (%s). Please correct this and try again.",
                  templatePath.c_str(), extension.c_str());
    if (head[0] == 0xD0 && head[1] == 0xCF && kind != 0)
      ZQ_THROW_AT(256,
                  "The template (%s) appears to be a legacy Word template (dot) with an incorrect extension (%s). "
                  "Please correct this and try again.",
                  templatePath.c_str(), extension.c_str());
  }
  if (pending)
    throw *pending;
  return true;
}

std::shared_ptr<Word::Document> CMSWordApp::CreateDocumentFromTemplate(const std::string& templatePath) {
  std::shared_ptr<Word::Document> doc;
  try {
    auto docs = GetDocuments();
    if (docs)
      doc = InvokeHelper([&] { return docs->Add({MakeVariantText(templatePath), ArgTrue()}); });
  } catch (const COleDispatchException& e) {
    if (e.m_scError != kTemplateWrongType)
      throw;
    CheckTemplateType(templatePath, &e);
  }
  if (!doc)
    return nullptr;
  const std::string freeName = FileUtils::GetTempFileName("ZqWordDoc", "wrd", FileUtils::GetZqTempPath());
  CMSWordDocument document(doc);
  document.SaveAs(freeName, templatePath);
  document.SaveAs(templatePath, std::string());
  ZqFile::DeleteFile(freeName);
  return doc;
}

bool CMSWordApp::OpenTemplate(const std::string& templatePath, const std::string& mergeInfoPath) {
  bool result = true;
  ShowWord(false);
  RunGuarded(__FILE__, 923, [&] {
    RunWithTemplateTable(templatePath, 922, [&] {
      try {
        auto doc = CreateDocumentFromTemplate(templatePath);
        if (!doc)
          ZQ_THROW_AT(870, "%s failed to open the template %s", "MsWord::CMSWordApp::OpenTemplate",
                      templatePath.c_str());
        if (InvokeHelper([&] { return doc->GetProtectionType(); }) != -1) {
          ShowWord(false);
          InvokeHelper([&] { doc->Unprotect(ArgOmitted()); });
          InvokeHelper([&] { doc->PutSaved(false); });
        } else {
          InvokeHelper([&] { doc->PutSaved(true); });
        }
        auto document = std::make_shared<CMSWordDocument>(doc);
        document->OpenDataSource(mergeInfoPath, true);
        ShowWord(true);
      } catch (const COleException& e) {
        // Word went away while it opened the template. (0x80010105 is not
        // among these, as it has never been.)
        static const uint32_t kCodes[] = {0x80010001u, 0x80010108u, 0x800706BAu, 0x800706BEu, 0x800706BFu, 0x800A16C1u};
        for (uint32_t code : kCodes)
          if (static_cast<uint32_t>(e.m_sc) == code) {
            result = false;
            return;
          }
        throw;
      }
    });
  });
  return result;
}

void CMSWordApp::CreateTemplate(const std::string& baseTemplatePath, const std::string& blankMergeInfoPath,
                                BOOL showWord, const char* savePath, const char* /*initialFolder*/) {
  if (showWord)
    ShowWord(false);
  bool ended = false;
  RunGuarded(__FILE__, 820, [&] {
    ended = !RunWithTemplateTable(baseTemplatePath, 819, [&] {
      std::shared_ptr<Word::Document> doc;
      auto docs = GetDocuments();
      if (!baseTemplatePath.empty()) {
        try {
          if (docs)
            doc = InvokeHelper([&] { return docs->Add({MakeVariantText(baseTemplatePath), ArgTrue()}); });
        } catch (const COleDispatchException& e) {
          if (e.m_scError != kTemplateWrongType)
            throw;
          CheckTemplateType(baseTemplatePath, &e);
        }
      } else if (docs) {
        doc = InvokeHelper([&] { return docs->Add({ArgOmitted(), ArgTrue()}); });
      }
      if (!doc)
        ZQ_THROW_AT(792, "Template creation failed with no reason given");
      auto document = std::make_shared<CMSWordDocument>(doc);
      document->OpenDataSource(blankMergeInfoPath, false);
      if (savePath)
        document->SaveAs(savePath);
      else
        document->SetSaved(false);
    });
  });
  if (showWord && !ended)
    ShowWord(true);
}

bool CMSWordApp::GetAllDocumentText(const std::string& documentPath, std::string& text) {
  auto doc = OpenWordDocument(documentPath);
  if (!doc)
    return false;
  text = doc->GetText();
  doc->Close();
  return true;
}

namespace {

constexpr LONG wdSendToNewDocument = 0;
constexpr LONG wdSendToEmail = 2;
constexpr LONG wdOpenFormatText = 4;
constexpr LONG wdNotAMergeDocument = -1;
constexpr const char* kEmailAddressField = "Person_Email_Internal";
constexpr HRESULT kMergeNotPossible = MakeHResult(0x800A11FDu);
constexpr HRESULT kMergeQuitWord = MakeHResult(0x800A11F9u);

// Word went away during the merge (0x80010105 is not among these).
bool IsMergeGoneCode(HRESULT code) {
  static const uint32_t kCodes[] = {0x80010001u, 0x80010108u, 0x800706BAu, 0x800706BEu, 0x800706BFu, 0x800A16C1u};
  return std::find(std::begin(kCodes), std::end(kCodes), static_cast<uint32_t>(code)) != std::end(kCodes);
}

std::string TrimQuotes(const std::string& text) {
  const size_t first = text.find_first_not_of('"');
  if (first == std::string::npos)
    return std::string();
  return text.substr(first, text.find_last_not_of('"') - first + 1);
}

// Word's Path + separator + Name of an add-in or template against a path:
// letter case and the kind of separator do not count.
bool SamePath(const std::string& folder, const std::string& name, const std::string& path) {
  std::string joined = folder + "/" + name;
  std::string other = path;
  for (std::string* text : {&joined, &other})
    for (char& c : *text) {
      if (c == '\\')
        c = '/';
      else if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    }
  return joined == other;
}

}  // namespace

std::shared_ptr<Word::AddIns> W_Application::GetAddIns() {
  auto app = App();
  return app ? InvokeHelper([&] { return app->GetAddIns(); }) : nullptr;
}

std::shared_ptr<Word::Templates> W_Application::GetTemplates() {
  auto app = App();
  return app ? InvokeHelper([&] { return app->GetTemplates(); }) : nullptr;
}

std::shared_ptr<Word::Document> CMSWordApp::OpenTemplateAsDocument(const std::string& templatePath) {
  std::string path = templatePath;
  while (path.size() >= 2 && path.front() == '"' && path.back() == '"')
    path = path.substr(1, path.size() - 2);

  auto addIns = GetAddIns();
  if (!addIns)
    _com_raise_error(E_POINTER);
  auto findAddIn = [&](const std::string& folder, const std::string& name) -> std::shared_ptr<Word::AddIn> {
    const LONG count = InvokeHelper([&] { return addIns->GetCount(); });
    for (LONG i = 1; i <= count; ++i) {
      auto addIn = InvokeHelper([&] { return addIns->Item(MakeVariantLong(i)); });
      if (!addIn)
        continue;
      const std::string addInPath = InvokeHelper([&] { return addIn->GetPath(); });
      const std::string addInName = InvokeHelper([&] { return addIn->GetName(); });
      if (SamePath(addInPath, addInName, folder.empty() ? path : folder + "/" + name))
        return addIn;
    }
    return nullptr;
  };

  bool existing = false;
  bool wasInstalled = false;
  std::string addedPath, addedName;
  if (auto addIn = findAddIn(std::string(), std::string())) {
    existing = true;
    wasInstalled = InvokeHelper([&] { return addIn->GetInstalled(); });
    if (!wasInstalled)
      InvokeHelper([&] { addIn->PutInstalled(true); });
  } else {
    auto added = InvokeHelper([&] { return addIns->Add(MakeVariantText(path), ArgTrue()); });
    if (added) {
      addedPath = InvokeHelper([&] { return added->GetPath(); });
      addedName = InvokeHelper([&] { return added->GetName(); });
    }
  }

  std::shared_ptr<Word::Document> doc;
  if (auto templates = GetTemplates()) {
    const LONG count = InvokeHelper([&] { return templates->GetCount(); });
    for (LONG i = 1; i <= count && !doc; ++i) {
      auto item = InvokeHelper([&] { return templates->Item(MakeVariantLong(i)); });
      if (!item)
        continue;
      const std::string templateFolder = InvokeHelper([&] { return item->GetPath(); });
      const std::string templateName = InvokeHelper([&] { return item->GetName(); });
      if (SamePath(templateFolder, templateName, path))
        doc = InvokeHelper([&] { return item->OpenAsDocument(); });
    }
  }

  if (existing && !wasInstalled) {
    if (auto addIn = findAddIn(std::string(), std::string()))
      InvokeHelper([&] { addIn->PutInstalled(false); });
  } else if (!existing && !addedName.empty()) {
    if (auto addIn = findAddIn(addedPath, addedName)) {
      try {
        InvokeHelper([&] { addIn->Delete(); });
      } catch (const COleDispatchException& e) {
        if (e.m_scError != kMergeNotPossible)
          throw;
        InvokeHelper([&] { addIn->PutInstalled(false); });
      }
    }
  }

  if (!doc)
    ZQ_THROW("MsWord::CMSWordApp::OpenTemplateAsDocument - Word lists no template %s after loading it", path.c_str());
  return doc;
}

bool CMSWordApp::Merge(const std::string& templatePath, const std::string& mergeInfoPath,
                       const std::vector<std::string>& tempFiles, const std::string& savePath, MergeTarget target,
                       LONG flags, const std::string& emailSubject, MergeProgressCallback progress) {
  // The callback belongs to this call and goes with it, however it ends.
  const MergeProgressCallback report = std::move(progress);
  auto Report = [&](const char* text, LONG percent) {
    if (report)
      report(text, percent);
  };
  if (!(flags & mfPrintAndQuit))
    ShowWord(false);
  bool result = false;
  RunGuarded(__FILE__, 672, [&] {
    RunWithTemplateTable(templatePath, 671, [&] {
      try {
        LONG destination = 0;
        if (target == mtNewDocument)
          destination = wdSendToNewDocument;
        else if (target == mtEMail)
          destination = wdSendToEmail;
        else
          ZQ_THROW_AT(496, "CWordApp::Merge given invalid merge target: %d", static_cast<int>(target));
        const std::string quoted = "\"" + TrimQuotes(templatePath) + "\"";

        auto doc = OpenTemplateAsDocument(quoted);
        if (InvokeHelper([&] { return doc->GetProtectionType(); }) != -1) {
          ShowWord(false);
          InvokeHelper([&] { doc->Unprotect(ArgOmitted()); });
        }
        auto mailMerge = InvokeHelper([&] { return doc->GetMailMerge(); });
        if (!mailMerge)
          _com_raise_error(E_POINTER);
        const std::vector<VARIANT> sourceArgs = {MakeVariantText(mergeInfoPath),
                                                 MakeVariantLong(wdOpenFormatText),
                                                 ArgFalse(),
                                                 ArgTrue(),
                                                 ArgTrue(),
                                                 ArgFalse(),
                                                 ArgEmptyText(),
                                                 ArgEmptyText(),
                                                 ArgFalse(),
                                                 ArgEmptyText(),
                                                 ArgEmptyText(),
                                                 ArgEmptyText(),
                                                 ArgEmptyText(),
                                                 ArgEmptyText()};
        InvokeHelper([&] { mailMerge->OpenDataSource(sourceArgs); });
        InvokeHelper([&] { mailMerge->PutDestination(destination); });
        if (destination == wdSendToEmail) {
          InvokeHelper([&] { mailMerge->PutMailAddressFieldName(kEmailAddressField); });
          InvokeHelper([&] { mailMerge->PutMailSubject(emailSubject); });
        }
        try {
          InvokeHelper([&] { mailMerge->Execute(ArgFalse()); });
        } catch (const COleDispatchException& e) {
          if (e.m_scError != kMergeNotPossible)
            throw;
          // Word could not merge (no records): a plain document made from the
          // template stands in for the result.
          auto docs = GetDocuments();
          if (!docs)
            _com_raise_error(E_POINTER);
          auto plain = InvokeHelper([&] { return docs->Add({MakeVariantText(quoted), ArgFalse()}); });
          if (!plain)
            _com_raise_error(E_POINTER);
          auto plainMerge = InvokeHelper([&] { return plain->GetMailMerge(); });
          if (!plainMerge)
            _com_raise_error(E_POINTER);
          InvokeHelper([&] { plainMerge->PutMainDocumentType(wdNotAMergeDocument); });
          InvokeHelper([&] { plain->PutAttachedTemplate(std::string()); });
        }
        InvokeHelper([&] { doc->Close(MakeVariantLong(0), ArgFalse(), ArgFalse()); });

        auto docs = GetDocuments();
        if (docs && InvokeHelper([&] { return docs->GetCount(); }) > 0) {
          auto mergedDoc = InvokeHelper([&] { return docs->Item(MakeVariantLong(1)); });
          auto merged = std::make_shared<CMSWordDocument>(mergedDoc);
          merged->m_requestFiles = tempFiles;
          merged->ProcessFieldTags((flags & mfProcessHeadersFooters) != 0);
          Report("Merge successful", 90);
          if (flags & mfContinuePageNumbering)
            merged->ContinuePageNumbering();
          if (flags & mfSaveDocument) {
            Report("Saving document", 93);
            if (savePath.empty())
              ZQ_THROW_AT(587, "Could not save merged document because no file path was given");
            merged->SaveAs(savePath);
          }
          merged->SetSaved(true);
          if (flags & mfPrintAndQuit) {
            merged->Print();
            merged->Close();
            Quit();
          } else if (flags & mfHideWord) {
            HideWord();
          } else {
            ShowWord(true);
          }
        }
        Report("Merge complete", 94);
        result = true;
      } catch (const COleException& e) {
        if (!IsMergeGoneCode(e.m_sc))
          throw;
        result = false;
      } catch (const COleDispatchException& e) {
        if (e.m_scError != kMergeQuitWord)
          throw;
        try {
          Quit();
        } catch (const COleDispatchException&) {
        }
        result = false;
      }
    });
  });
  return result;
}

bool CMSWordApp::CreateNewDocument(const std::string& savePath, const std::string& defaultText) {
  auto app = App();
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
  saveArgs.resize(11, ArgOmitted());
  TypedCall([&] { doc->SaveAs(saveArgs); });
  TypedCall([&] { doc->Close(ArgOmitted(), ArgOmitted(), ArgOmitted()); });
  return true;
}

bool CMSWordApp::PrintFile(const std::string& filePath) {
  if (!CheckMSWordInstalled())
    return false;
  std::unique_ptr<CMSWordApp> word;
  bool result = true;
  RunGuarded(__FILE__, 1638, [&] {
    word = std::make_unique<CMSWordApp>();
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
    if (dialogs) {
      auto dialog = InvokeHelper([&] { return dialogs->Item(wdDialogFilePrint); });
      InvokeHelper([&] { dialog->Show(MakeVariantLong(0)); });
    }
    const DWORD waitStart = Now();
    while (word->GetBackgroundPrintingStatus() != 0) {
      if (SessionEndSignalled()) {
        Log("PrintFile: the session ends; Word quits without waiting for its printing");
        break;
      }
      if (Now() - waitStart >= kPrintWaitMilliseconds) {
        Log("PrintFile: Word still printing after %u seconds; it quits without waiting longer",
            static_cast<uint32_t>(kPrintWaitMilliseconds / 1000));
        break;
      }
      Pause(100);
    }
    word->W_Application::Quit(MakeVariantShort(0), MakeVariantShort(1), MakeVariantShort(0));
  });
  word.reset();
  return result;
}

}  // namespace MsWord
