// Microsoft Word on this machine: the mail merge to a new document or to e-mail.
#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "libraries/errors/zqexception.h"
#include "libraries/zqwordprocessorlib/mswordapp.h"
#include "libraries/zqwordprocessorlib/mswordapp_internal.h"
#include "libraries/zqwordprocessorlib/msworddocument.h"
#include "libraries/zqwordprocessorlib/wordcalls.h"

namespace MsWord {

namespace {

// Values written into Word: 0 and 2 for MailMerge.Destination, 4 as OpenDataSource's format, and
// -1 as MainDocumentType of the fallback document.
constexpr LONG wdSendToNewDocument = 0;
constexpr LONG wdSendToEmail = 2;
constexpr LONG wdOpenFormatText = 4;
constexpr LONG wdNotAMergeDocument = -1;
// The data-file column that e-mail merges read the address from; the test data file has a column
// of this name.
constexpr const char* kEmailAddressField = "Person_Email_Internal";
// When Execute raises this dispatch code, Merge quits Word and returns false instead of raising.
constexpr HRESULT kMergeQuitWord = MakeHResult(0x800A11F9u);

// Word went away during the merge (0x80010105 is not among these).
bool IsMergeGoneCode(HRESULT code) {
  // The codes are compared as unsigned 32-bit values, so a negative HRESULT matches its hex
  // spelling here.
  static const uint32_t kCodes[] = {0x80010001u, 0x80010108u, 0x800706BAu, 0x800706BEu, 0x800706BFu, 0x800A16C1u};
  return std::find(std::begin(kCodes), std::end(kCodes), static_cast<uint32_t>(code)) != std::end(kCodes);
}

// Strips every leading and trailing double quote, not just one pair: "\"\"a\"\"" gives "a", and a
// text made only of quotes gives the empty text.
std::string TrimQuotes(const std::string& text) {
  const size_t first = text.find_first_not_of('"');
  if (first == std::string::npos)
    return std::string();
  // find_last_not_of cannot be npos here, because first found a character that is not a quote.
  return text.substr(first, text.find_last_not_of('"') - first + 1);
}

}  // namespace

// Opens the template as a document, attaches mergeInfoPath, executes, and closes the template
// document. Document 1 of Word is then taken as the result for field codes, saving, printing and
// visibility. Returns true on reaching the end, and false when Word went away or raised
// kMergeQuitWord; other errors escape.
bool CMSWordApp::Merge(const std::string& templatePath, const std::string& mergeInfoPath,
                       const std::vector<std::string>& tempFiles, const std::string& savePath, MergeTarget target,
                       LONG flags, const std::string& emailSubject, MergeProgressCallback progress) {
  // The callback belongs to this call and goes with it, however it ends.
  const MergeProgressCallback report = std::move(progress);
  // A null callback is allowed: Report checks it before each call.
  auto Report = [&](const char* text, LONG percent) {
    if (report)
      report(text, percent);
  };
  // Without mfPrintAndQuit, Word is shown before any merge step; the tests see the
  // Visible/WindowState/Activate calls first.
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
        // Quotes are stripped and exactly one pair is put back. This same text opens the template
        // and is given to Documents.Add in the fallback.
        const std::string quoted = "\"" + TrimQuotes(templatePath) + "\"";

        auto doc = OpenTemplateAsDocument(quoted);
        // Any protection type other than -1 first shows Word, then unprotects with the password
        // omitted. A protected template is therefore handled with Word shown, even under
        // mfHideWord.
        if (InvokeHelper([&] { return doc->GetProtectionType(); }) != -1) {
          ShowWord(false);
          InvokeHelper([&] { doc->Unprotect(ArgOmitted()); });
        }
        auto mailMerge = InvokeHelper([&] { return doc->GetMailMerge(); });
        if (!mailMerge)
          _com_raise_error(E_POINTER);
        // The order must match OpenDataSource's parameter list: path, format 4, then fixed flags
        // and empty texts. The tests check the whole argument line.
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
        // Address field and subject are set only for e-mail; a new-document merge leaves them
        // untouched.
        if (destination == wdSendToEmail) {
          InvokeHelper([&] { mailMerge->PutMailAddressFieldName(kEmailAddressField); });
          InvokeHelper([&] { mailMerge->PutMailSubject(emailSubject); });
        }
        try {
          InvokeHelper([&] { mailMerge->Execute(ArgFalse()); });
        } catch (const COleDispatchException& e) {
          // A rethrown error leaves this inner handler and reaches the outer catch clauses. There,
          // only kMergeQuitWord is handled.
          if (e.m_scError != kMergeNotPossible)
            throw;
          // Word could not merge (no records): a plain document made from the
          // template stands in for the result.
          auto docs = GetDocuments();
          if (!docs)
            _com_raise_error(E_POINTER);
          // The fallback document is made from the quoted template, marked as no merge document
          // and detached from the template. It then becomes document 1 below.
          auto plain = InvokeHelper([&] { return docs->Add({MakeVariantText(quoted), ArgFalse()}); });
          if (!plain)
            _com_raise_error(E_POINTER);
          auto plainMerge = InvokeHelper([&] { return plain->GetMailMerge(); });
          if (!plainMerge)
            _com_raise_error(E_POINTER);
          InvokeHelper([&] { plainMerge->PutMainDocumentType(wdNotAMergeDocument); });
          InvokeHelper([&] { plain->PutAttachedTemplate(std::string()); });
        }
        // The template document closes without saving before the result is looked up, so Documents
        // item 1 is the merged or fallback document.
        InvokeHelper([&] { doc->Close(MakeVariantLong(0), ArgFalse(), ArgFalse()); });

        auto docs = GetDocuments();
        // When Word holds no document, as after the e-mail merge in the tests, only "Merge
        // complete" is reported and visibility is left alone.
        if (docs && InvokeHelper([&] { return docs->GetCount(); }) > 0) {
          auto mergedDoc = InvokeHelper([&] { return docs->Item(MakeVariantLong(1)); });
          auto merged = std::make_shared<CMSWordDocument>(mergedDoc);
          // Field codes in the result may name only the request's files and the document's own
          // temporary files.
          merged->m_requestFiles = tempFiles;
          // Field codes run before saving, so the saved file holds their results. A missing
          // savePath raises only after "Saving document" was reported.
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
          // mfPrintAndQuit wins over mfHideWord. With neither flag, Word is shown.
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
        // Only the codes of a Word that went away become false; any other OLE error escapes.
        if (!IsMergeGoneCode(e.m_sc))
          throw;
        result = false;
      } catch (const COleDispatchException& e) {
        if (e.m_scError != kMergeQuitWord)
          throw;
        // A dispatch error from this Quit is swallowed, and the result stays false.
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

}  // namespace MsWord
