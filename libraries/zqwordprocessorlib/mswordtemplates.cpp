// Microsoft Word on this machine: templates, their error table and a template opened as a document.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "libraries/errors/logmask.h"
#include "libraries/errors/zqcatch.h"
#include "libraries/errors/zqexception.h"
#include "libraries/zqsystemutilitieslib/fileutils.h"
#include "libraries/zqwordprocessorlib/mswordapp.h"
#include "libraries/zqwordprocessorlib/mswordapp_internal.h"
#include "libraries/zqwordprocessorlib/msworddocument.h"
#include "libraries/zqwordprocessorlib/wordcalls.h"
#include "platform/file/cfile.h"
#include "platform/file/filesystem.h"
#include "platform/notifier/notifier.h"
#include "platform/wintypes/asciitext.h"
#include "platform/zqutils/zqutils.h"

namespace MsWord {

namespace {

// The Documents.Add error that sends the path through CheckTemplateType, in both
// CreateDocumentFromTemplate and CreateTemplate.
constexpr HRESULT kTemplateWrongType = MakeHResult(0x800A13E9u);

// One row of the template error table: a Word error code and the text shown to the user for it.
struct TemplateMessage {
  uint32_t code;
  const char* format;  // %s: the template path
};

// Codes are compared as unsigned 32-bit values, and the first matching row wins. Rows without %s
// are shown exactly as written.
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

// A linear search. nullptr means the code has no row, and the caller then rethrows or handles it
// otherwise.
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
  // Only the first %s is replaced; each row has at most one.
  const size_t slot = message.find("%s");
  if (slot != std::string::npos)
    message.replace(slot, 2, templatePath);
  // Thrown as kindShowMessage with the caller's line, keeping the Word exception as the inner
  // cause.
  throw CZqWordProcessorException(&inner, CZqWordProcessorException::kindShowMessage, message, __FILE__, line);
}

// Word's Path + separator + Name of an add-in or template against a path:
// letter case and the kind of separator do not count.
bool SamePath(const std::string& folder, const std::string& name, const std::string& path) {
  // Example: folder "C:\Templates", name "Letter.DOT" and path "c:/templates/letter.dot" both
  // become "c:/templates/letter.dot", so they match.
  std::string joined = folder + "/" + name;
  std::string other = path;
  // Both strings get the same treatment: backslashes become '/' and letters go to lower case.
  for (std::string* text : {&joined, &other})
    for (char& c : *text)
      c = c == '\\' ? '/' : ZqAscii::ToLower(c);
  return joined == other;
}

}  // namespace

// Runs body inside the template error table. False when a dispatch exception
// of 0x800A1401 or 0x800A143C was shown in its own box: the operation ends.
bool RunWithTemplateTable(const std::string& templatePath, int32_t line, const std::function<void()>& body) {
  // body runs once. A code found in the table leaves as a CZqWordProcessorException. The two box
  // codes return false. Any other exception propagates unchanged.
  try {
    body();
    return true;
  } catch (const COleDispatchException& e) {
    // The table is checked first, so a table code is never shown in a box.
    if (const TemplateMessage* entry = FindTemplateMessage(e.m_scError))
      ThrowTemplateMessage(*entry, e, templatePath, line);
    const uint32_t code = static_cast<uint32_t>(e.m_scError);
    if (code == 0x800A1401u || code == 0x800A143Cu) {
      std::string text;
      GetExceptionText(e, text);
      // The exception text is passed through ReportForLog and shown with OK only; the caller
      // learns of it from the false result.
      ShowAppMessageBox(ReportForLog(text).c_str(), MB_OK);
      return false;
    }
    throw;
  } catch (const _com_error& e) {
    const TemplateMessage* entry = FindTemplateMessage(e.Error());
    if (!entry)
      throw;
    try {
      // The conversion throws a COleDispatchException, which is caught at once so that
      // ThrowTemplateMessage gets a dispatch exception to keep as the inner cause.
      ThrowComErrorAsDispatchException(e, std::string(), __FILE__, line);
    } catch (const COleDispatchException& converted) {
      ThrowTemplateMessage(*entry, converted, templatePath, line);
    }
  }
}

// Compares the extension with the file's first two bytes. dotx or dotm gives kind 2007, dot gives
// kind 0, and anything else gives -1. Example: "report.DOT" gives kind 0, and if the file starts
// with "PK" the error names the extension as "DOT".
bool CMSWordApp::CheckTemplateType(const std::string& templatePath, const COleDispatchException* pending) {
  std::string extension;
  int kind = -1;
  unsigned char head[2] = {0, 0};
  UINT read = 0;
  // Only the extension and file reading are guarded here. Their failures are reported and
  // rethrown; an Open that fails just leaves read at 0.
  try {
    extension = FileUtils::GetFileExtension(templatePath);
    const std::string lower = ZqAscii::ToLower(extension);
    kind = (lower == "dotx" || lower == "dotm") ? 2007 : lower == "dot" ? 0 : -1;
    CFile file;
    if (file.Open(templatePath, CFile::modeRead | CFile::shareDenyNone))
      read = file.Read(head, 2);
  } catch (...) {
    ZqCatch::HandleCurrentException("Error checking template after unexpected word error", 240, __FILE__, 7, nullptr);
    throw;
  }
  // A file shorter than two bytes, or one that could not be opened, skips both checks.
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
  // When neither mismatch applies, Word's own error is rethrown as a copy, so a refused template
  // with the right extension still reports Word's error. A non-null pending therefore never
  // returns normally.
  if (pending)
    throw *pending;
  return true;
}

// Adds a document based on the template, saves it under a free temporary name, then saves it over
// templatePath itself, and deletes the temporary file. A null Documents collection returns
// nullptr.
std::shared_ptr<Word::Document> CMSWordApp::CreateDocumentFromTemplate(const std::string& templatePath) {
  std::shared_ptr<Word::Document> doc;
  try {
    auto docs = GetDocuments();
    if (docs)
      doc = InvokeHelper([&] { return docs->Add({MakeVariantText(templatePath), ArgTrue()}); });
  } catch (const COleDispatchException& e) {
    if (e.m_scError != kTemplateWrongType)
      throw;
    // This call always throws, either a mismatch error or e itself, so doc is never used unset
    // after a wrong-type failure.
    CheckTemplateType(templatePath, &e);
  }
  if (!doc)
    return nullptr;
  // The name is made in the Zq temp folder from the "ZqWordDoc" prefix and "wrd" extension; the
  // tests expect the first one to be ZqWordDoc.wrd1.
  const std::string freeName = FileUtils::GetTempFileName("ZqWordDoc", "wrd", FileUtils::GetZqTempPath());
  CMSWordDocument document(doc);
  document.SaveAs(freeName, templatePath);
  // The second save writes the document over templatePath, replacing the template file, as
  // OpenTemplateMakesAndDeletesItsFreeName checks.
  document.SaveAs(templatePath, std::string());
  // The temporary file is deleted only after both saves have succeeded.
  ZqFile::DeleteFile(freeName);
  return doc;
}

// Hides Word, then opens the template inside RunGuarded and the template table. A protected
// document is unprotected and marked unsaved; otherwise it is marked saved. Then the merge data
// source is attached and Word is shown. A listed COleException sets the result to false.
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
        // Any protection type other than -1 leads to Unprotect with the password argument omitted.
        if (InvokeHelper([&] { return doc->GetProtectionType(); }) != -1) {
          ShowWord(false);
          InvokeHelper([&] { doc->Unprotect(ArgOmitted()); });
          InvokeHelper([&] { doc->PutSaved(false); });
        } else {
          InvokeHelper([&] { doc->PutSaved(true); });
        }
        auto document = std::make_shared<CMSWordDocument>(doc);
        document->OpenDataSource(mergeInfoPath, true);
        // Word is shown only after everything above succeeded; on an exception it stays hidden.
        ShowWord(true);
      } catch (const COleException& e) {
        // Word went away while it opened the template. (0x80010105 is not
        // among these, as it has never been.)
        static const uint32_t kCodes[] = {0x80010001u, 0x80010108u, 0x800706BAu, 0x800706BEu, 0x800706BFu, 0x800A16C1u};
        // On a match the lambda returns without an exception, so neither the table nor RunGuarded
        // sees it, and result reports the failure.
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

// With showWord set, Word is hidden first and shown again at the end unless a box ended the
// operation. An empty base path adds a document with the template argument omitted. The result is
// saved to savePath or left marked unsaved.
void CMSWordApp::CreateTemplate(const std::string& baseTemplatePath, const std::string& blankMergeInfoPath,
                                BOOL showWord, const char* savePath, const char* /*initialFolder*/) {
  if (showWord)
    ShowWord(false);
  bool ended = false;
  RunGuarded(__FILE__, 820, [&] {
    // ended is true only when RunWithTemplateTable returned false after showing its box.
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
  // Word comes back only when it was hidden here and no box ended the operation.
  if (showWord && !ended)
    ShowWord(true);
}

std::shared_ptr<Word::Document> CMSWordApp::OpenTemplateAsDocument(const std::string& templatePath) {
  // Enclosing quote pairs are stripped repeatedly, so "\"\"a.dot\"\"" becomes a.dot. A lone '"'
  // stays, because the loop needs at least two characters.
  std::string path = templatePath;
  while (path.size() >= 2 && path.front() == '"' && path.back() == '"')
    path = path.substr(1, path.size() - 2);

  auto addIns = GetAddIns();
  if (!addIns)
    _com_raise_error(E_POINTER);
  // Walks the add-ins 1-based and compares each Path plus Name with path, or with folder/name when
  // a folder is given. The count is read on every call, so add-ins added since are included.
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
  // An add-in already listed for the path is installed if needed, and its earlier state is kept
  // for restoring. Otherwise the path is added as an installed add-in, and the path and name Word
  // gives it are kept for finding it again.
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
    // The loop stops at the first template whose path matches, opening it as a document.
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

  // The add-in state is put back as it was. One that was listed but not installed is uninstalled
  // again. One added here is deleted, or, when Delete fails with kMergeNotPossible, only
  // uninstalled. If Word gave the added one no name, nothing is removed.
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

  // The error is thrown only after the add-in state has been put back.
  if (!doc)
    ZQ_THROW("MsWord::CMSWordApp::OpenTemplateAsDocument - Word lists no template %s after loading it", path.c_str());
  return doc;
}

}  // namespace MsWord
