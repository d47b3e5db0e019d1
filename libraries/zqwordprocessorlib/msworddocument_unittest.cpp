// Tests of the Word document: formats by extension, merge data, printing, closing, page numbers and temporary files.
#include "libraries/zqwordprocessorlib/msworddocument.h"

#include "libraries/zqwordprocessorlib/wordtest_testing.h"
#include "platform/word/documentfile.h"

using MsWord::CMSWordDocument;

namespace {

// Fixture over WordTest. Each OpenWith call starts a new scenario and builds a new CMSWordApp, so
// one test may open several documents, one per case, with nothing carried between them.
class DocumentTest : public WordTest {
 protected:
  // A document of a fresh Word read from a stand-in file with these parts.
  std::shared_ptr<CMSWordDocument> OpenWith(const Word::DocumentFile& file, Word::Scenario scenario = {}) {
    // The scenario is started before the CMSWordApp is built, so the app runs against the Word of
    // this scenario and its injected failures.
    Start(std::move(scenario));
    // Replaces the app of any earlier OpenWith call in the same test.
    app = std::make_unique<MsWord::CMSWordApp>();
    // The parts are serialized into the scratch folder as doc.doc and opened through the app, as a
    // real file would be.
    auto doc = app->OpenWordDocument(scratch.Write("doc.doc", Word::SerializeDocumentFile(file)));
    // Clearing here drops the start-up and opening calls, so Journal() holds only what the test
    // itself makes the document do.
    ClearJournal();
    return doc;
  }

  std::unique_ptr<MsWord::CMSWordApp> app;
};

}  // namespace

// Each case saves the same document and reads back the format number that SaveAs gave Word.
TEST_F(DocumentTest, SaveAsChoosesTheFormatByExtension) {
  struct Case {
    const char* path;
    const char* formatName;  // null: the one-argument SaveAs
    int32_t format;
  };
  // Together the cases show five rules. "a.DOCX" gives 12, so the extension's case is ignored.
  // "a.txt" gives 0 through the one-argument SaveAs but 1 with an empty formatName, so the two
  // overloads have different fallbacks. "b.DOC" beats "a.doc"'s own extension and gives 0.
  // "a.dir/name" gives 0, so the dot in a folder name is not taken as an extension.
  const Case cases[] = {
      {"a.DOCX", nullptr, 12}, {"a.docm", nullptr, 13}, {"a.dot", nullptr, 1},      {"a.dotx", nullptr, 14},
      {"a.txt", nullptr, 0},   {"noext", nullptr, 0},   {"a.dotm", "", 15},         {"a.txt", "", 1},
      {"a.txt", "b.dotx", 14}, {"a.doc", "b.DOC", 0},   {"a.dir/name", nullptr, 0},
  };
  auto doc = OpenWith(Word::DocumentFile());
  // The folder must exist for a file to be written under it; its dotted name is what the last case
  // checks.
  std::filesystem::create_directory(scratch / "a.dir");
  for (const Case& c : cases) {
    const std::string path = scratch / c.path;
    // A null formatName selects the one-argument overload, while "" selects the two-argument one
    // with its own fallback of 1.
    if (c.formatName)
      doc->SaveAs(path, c.formatName);
    else
      doc->SaveAs(path);
    Word::DocumentFile saved;
    // The file Word wrote is parsed back; ASSERT stops the loop at the first case that wrote
    // nothing readable.
    ASSERT_TRUE(Word::ParseDocumentFile(ScratchFolder::Read(path), &saved)) << c.path;
    EXPECT_EQ(saved.format, c.format) << c.path << " / " << (c.formatName ? c.formatName : "(none)");
  }
}

// The attached data source is "C:\Data\Merge.TXT"; the two calls compare other names against it.
TEST_F(DocumentTest, OpenDataSourceAttachesOnlyADifferentFile) {
  Word::DocumentFile file;
  file.dataSource = "C:\\Data\\Merge.TXT";
  auto doc = OpenWith(file);
  // The name differs only in case, and the journal shows three reads and no OpenDataSource call,
  // so the comparison ignores case.
  doc->OpenDataSource("c:\\data\\merge.txt", true);
  EXPECT_EQ(Journal(), (std::vector<std::string>{"1 Document.MailMerge get", "1 MailMerge.DataSource get",
                                                 "1 MailMergeDataSource.Name get"}));
  ClearJournal();
  // A different name adds a fourth call, OpenDataSource. Only the prefix up to the path is
  // compared (rfind at 0), so the remaining arguments are not pinned here.
  doc->OpenDataSource("other.txt", false);
  const std::vector<std::string> journal = Journal();
  ASSERT_EQ(journal.size(), 4u);
  EXPECT_EQ(journal[3].rfind("1 MailMerge.OpenDataSource call VT_BSTR:\"other.txt\"", 0), 0u);
}

TEST_F(DocumentTest, PrintAndCloseTranslateFailures) {
  const std::string printer =
      "CZqWordProcessorException kind 1 line 278: Windows cannot print due to a problem with the current printer "
      "setup. You should try one or more of the following: \r\n- Check that your default printer is correct. \r\n- "
      "Check the printer by printing a test page from Windows. \r\n- Make sure the printer is turned on and is "
      "online. \r\n- Reinstall the printer driver. \r\n- Try changing your default printer. \r\n\r\nIf the problem "
      "persists, please contact your IT administrator to resolve the printer setup issue.";
  struct Case {
    const char* member;
    FailureForm form;
    uint32_t code;
    std::string outcome;
    const char* logLine;
  };
  // Each case injects one failure. The outcome is what escaped from the call ("ok" when nothing
  // did), and logLine is the last log line. 0x800A1416 turns into the printer message. 0x800706BA
  // (-2147023174) and 0x80010108 (-2147417848) are swallowed with a log line. 0x800A1417 is logged
  // and escapes as it came. On Close, an OLE exception becomes a kind-0 CZqWordProcessorException
  // with empty text.
  const Case cases[] = {
      {"Document.PrintOut", FailureForm::DispatchException, 0x800A1416u, printer,
       "CATCH_AND_IGNORE_WORD_EARLY_TERMINATION_CEXCEPTION: Unspecified ZqException"},
      {"Document.PrintOut", FailureForm::ComError, 0x800706BAu, "ok",
       "CATCH_AND_IGNORE_WORD_EARLY_TERMINATION_COMEXCEPTION: Error -2147023174"},
      {"Document.PrintOut", FailureForm::DispatchException, 0x800A1417u, "COleDispatchException -2146823145",
       "CATCH_AND_IGNORE_WORD_EARLY_TERMINATION_COLEDISPATCHEXCEPTION: Error -2146823145"},
      {"Document.PrintOut", FailureForm::Natural, 0x80010108u, "ok",
       "CATCH_AND_IGNORE_WORD_EARLY_TERMINATION_COMEXCEPTION: Error -2147417848"},
      {"Document.Close", FailureForm::OleException, 0x80010108u,
       "CZqWordProcessorException kind 0 line 295: ", "CATCH_AND_IGNORE_WORD_EARLY_TERMINATION: Error -2147417848"},
  };
  for (const Case& c : cases) {
    Word::Scenario scenario;
    scenario.failures = {Inject(c.member, c.form, c.code)};
    // A fresh Word for each case, so one case's injected failure cannot reach the next.
    auto doc = OpenWith(Word::DocumentFile(), scenario);
    EXPECT_EQ(Outcome([&] {
                if (std::string(c.member) == "Document.PrintOut")
                  doc->Print();
                else
                  doc->Close();
              }),
              c.outcome)
        << c.member << " " << c.code;
    EXPECT_EQ(LogLines().back(), c.logLine);
  }
  // With no failure, Print makes exactly one PrintOut call: false first, then 17 omitted
  // arguments.
  auto doc = OpenWith(Word::DocumentFile());
  doc->Print();
  std::string printed = "1 Document.PrintOut call VT_BOOL:false";
  for (int i = 0; i < 17; ++i)
    printed += ", omitted";
  EXPECT_EQ(Journal(), std::vector<std::string>{printed});
}

TEST_F(DocumentTest, ContinuePageNumberingTouchesEveryExistingHeaderAndFooter) {
  Word::DocumentFile file;
  file.sections = "100001 011000";
  auto doc = OpenWith(file);
  doc->ContinuePageNumbering();
  std::vector<std::string> restarted;
  std::vector<std::string> journal = Journal();
  std::string current;
  // Each restart line is credited to the most recent Sections, Headers or Footers Item line. That
  // turns the journal into the list of the headers and footers that were restarted, in order.
  for (const std::string& line : journal) {
    if (line.rfind("1 Sections.Item call", 0) == 0 || line.rfind("1 Headers.Item", 0) == 0 ||
        line.rfind("1 Footers.Item", 0) == 0)
      current = line.substr(2);
    if (line == "1 PageNumbers.RestartNumberingAtSection put VT_BOOL:false")
      restarted.push_back(current);
  }
  EXPECT_EQ(restarted, (std::vector<std::string>{"Headers.Item call VT_I4:1", "Footers.Item call VT_I4:3",
                                                 "Headers.Item call VT_I4:2", "Headers.Item call VT_I4:3"}));
  // The count is read again before every pass.
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "1 Sections.Count get"), 3);
}

TEST_F(DocumentTest, GetTextMissingObjectsAndTemporaryFiles) {
  Word::Scenario scenario;
  // With contentRange off, GetText gives the empty text instead of raising, even though the
  // document holds "hidden".
  scenario.contentRange = false;
  Word::DocumentFile file;
  file.text = "hidden";
  EXPECT_EQ(OpenWith(file, scenario)->GetText(), "");

  // A document over null. These three calls each raise E_POINTER (0x80004003), printed as the
  // signed value -2147467261.
  CMSWordDocument none(nullptr);
  EXPECT_EQ(Outcome([&] { none.SetSaved(true); }), "_com_error -2147467261");
  EXPECT_EQ(Outcome([&] { none.OpenDataSource("x", false); }), "_com_error -2147467261");
  EXPECT_EQ(Outcome([&] { none.ContinuePageNumbering(); }), "_com_error -2147467261");

  // The destructor deletes every listed file. The first entry was never written, and that does not
  // stop the deletion of kept after it.
  const std::string kept = scratch.Write("image_001.bmp", "BM");
  {
    CMSWordDocument doc(nullptr);
    doc.m_tempFiles = {scratch / "already_gone.bmp", kept};
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}
