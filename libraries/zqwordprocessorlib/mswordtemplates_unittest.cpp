// Tests of the template and document operations on files made by a real word processor.
#include "libraries/zqsystemutilitieslib/fileutils.h"
#include "libraries/zqwordprocessorlib/mswordapp.h"
#include "libraries/zqwordprocessorlib/wordtest_testing.h"
#include "platform/word/documentfile.h"

using MsWord::CMSWordApp;

// Each fixture is copied under a name whose extension either fits or misfits its content, and is
// opened both by OpenTemplate and by CreateTemplate. Misfits must give the exact CheckTemplateType
// text, and fits must give "ok". The numbers 249 and 256 in the texts are the values
// CheckTemplateType passes to ZQ_THROW_AT, so changing those values means changing these cases.
TEST_F(WordTest, TemplatesUnderTheWrongExtensionGetAClearMessage) {
  struct Case {
    const char* fixture;
    const char* name;
    std::string outcome;  // %s: the path
  };
  const Case cases[] = {
      {"letter.dotx", "zip.dot",
       "CZqException line 249: The template (%s) appears to be an Office 2007 Word template (dotx or dotm) with an "
       "incorrect extension (dot). Please correct this and try again."},
      {"letter.dot", "legacy.dotx",
       "CZqException line 256: The template (%s) appears to be a legacy Word template (dot) with an incorrect "
       "extension (dotx). Please correct this and try again."},
      {"letter.dot", "legacy.dot", "ok"},
      {"letter.dotx", "zip.dotx", "ok"},
  };
  for (const Case& c : cases) {
    const std::string path = Fixture(c.fixture, c.name);
    std::string expected = c.outcome;
    // The first %s is replaced by the copied fixture's path, as ZQ_THROW_AT formats it.
    if (expected.find("%s") != std::string::npos)
      expected.replace(expected.find("%s"), 2, path);
    Start();
    {
      CMSWordApp app;
      EXPECT_EQ(Outcome([&] { app.OpenTemplate(path, ""); }), expected) << c.name;
      CMSWordApp other;
      EXPECT_EQ(Outcome([&] { other.CreateTemplate(Fixture(c.fixture, c.name), "", TRUE, nullptr, nullptr); }),
                expected)
          << c.name;
    }
    // Extension mismatches are thrown, never shown, so no message box may appear.
    EXPECT_TRUE(BoxTexts().empty()) << c.name;
  }
}

// Documents.Add fails with kTemplateWrongType on a correctly named .dot. CheckTemplateType finds
// no mismatch and rethrows Word's error, whose code 0x800A13E9 read as a signed 32-bit value is
// -2146823191.
TEST_F(WordTest, ARefusedTemplateOfTheRightKindPassesWordsError) {
  Word::Scenario scenario;
  scenario.failures = {Inject("Documents.Add", FailureForm::Natural, 0x800A13E9u)};
  Start(scenario);
  const std::string path = Fixture("letter.dot", "letter.dot");
  CMSWordApp app;
  EXPECT_EQ(Outcome([&] { app.OpenTemplate(path, ""); }), "COleDispatchException -2146823191");
  EXPECT_EQ(LogLines().back(), "CATCH_AND_IGNORE_WORD_EARLY_TERMINATION_COLEDISPATCHEXCEPTION: Error -2146823191");
}

// OpenTemplate must succeed with exactly one SaveAs to the first free name, leave no file at that
// name, and replace the template with the file Word saved.
TEST_F(WordTest, OpenTemplateMakesAndDeletesItsFreeName) {
  Start();
  const std::string path = Fixture("letter.dotx", "letter.dotx");
  const std::string freeName = FileUtils::GetZqTempPath() + "/ZqWordDoc.wrd1";
  {
    CMSWordApp app;
    EXPECT_TRUE(app.OpenTemplate(path, scratch / "merge.txt"));
  }
  const std::vector<std::string> journal = Journal();
  const std::string firstSave = "1 Document.SaveAs call VT_BSTR:\"" + freeName + "\", VT_I4:14";
  // rfind(firstSave, 0) == 0 is a starts-with test, so any arguments after the prefix are ignored.
  EXPECT_EQ(std::count_if(journal.begin(), journal.end(),
                          [&](const std::string& line) { return line.rfind(firstSave, 0) == 0; }),
            1);
  EXPECT_FALSE(FileUtils::DoesExist(freeName));
  // The template is replaced by the new template Word made from it.
  Word::DocumentFile saved;
  ASSERT_TRUE(Word::ParseDocumentFile(ScratchFolder::Read(path), &saved));
  EXPECT_EQ(saved.format, 14);
}

// GetAllDocumentText returns true for the .doc and .docx fixtures but yields empty text; the
// "unchanged" start value shows that the text was overwritten. A plain text file yields its
// contents.
TEST_F(WordTest, DocumentsOfAWordProcessorOpenWithoutTheirText) {
  Start();
  CMSWordApp app;
  for (const char* name : {"letter.doc", "letter.docx"}) {
    std::string text = "unchanged";
    EXPECT_TRUE(app.GetAllDocumentText(Fixture(name, name), text)) << name;
    EXPECT_EQ(text, "") << name;
  }
  std::string text;
  EXPECT_TRUE(app.GetAllDocumentText(Fixture("letter.txt", "letter.txt"), text));
  EXPECT_EQ(text, "Dear patient,\nyour appointment is confirmed.\n");
}

// CreateNewDocument must save "Hello" in format 0, adding the document with an empty template and
// closing it at the fifth call. When the scenario gives no content range, it returns false and
// writes no file.
TEST_F(WordTest, CreateNewDocumentSavesItsTextAsAWord97Document) {
  Start();
  const std::string path = scratch / "new.docx";
  {
    CMSWordApp app;
    ClearJournal();
    EXPECT_TRUE(app.CreateNewDocument(path, "Hello"));
  }
  Word::DocumentFile saved;
  ASSERT_TRUE(Word::ParseDocumentFile(ScratchFolder::Read(path), &saved));
  EXPECT_EQ(saved.format, 0);
  EXPECT_EQ(saved.text, "Hello");
  const std::vector<std::string> journal = Journal();
  ASSERT_GE(journal.size(), 6u);
  EXPECT_EQ(journal[1], "1 Documents.Add call VT_BSTR:\"\", VT_BOOL:false, omitted, omitted");
  EXPECT_EQ(journal[5], "1 Document.Close call omitted, omitted, omitted");

  Word::Scenario scenario;
  scenario.contentRange = false;
  Start(scenario);
  CMSWordApp app;
  EXPECT_FALSE(app.CreateNewDocument(scratch / "none.doc", "Hello"));
  EXPECT_FALSE(FileUtils::DoesExist(scratch / "none.doc"));
}

// CreateTemplate with no base, no save path and showWord FALSE adds a document with the template
// omitted and marks it unsaved; Word then quits with the object. With a base template and
// savePath, Word is not quit on release, and the saved file has format 14.
TEST_F(WordTest, CreateTemplateFromNothingIsLeftUnsaved) {
  Start();
  {
    CMSWordApp app;
    ClearJournal();
    app.CreateTemplate("", "", FALSE, nullptr, nullptr);
  }
  const std::vector<std::string> journal = Journal();
  EXPECT_EQ(journal[1], "1 Documents.Add call omitted, VT_BOOL:true");
  EXPECT_NE(std::find(journal.begin(), journal.end(), "1 Document.Saved put VT_BOOL:false"), journal.end());
  // Not shown, so the Word quits with the object.
  EXPECT_EQ(journal.back(), "1 Application.Quit call VT_BOOL:false, VT_BOOL:false, VT_BOOL:false");

  const std::string savePath = scratch / "made.dotx";
  {
    CMSWordApp app;
    app.CreateTemplate(Fixture("letter.dot", "base.dot"), "", TRUE, savePath.c_str(), nullptr);
    EXPECT_FALSE(app.m_bQuitOnRelease);
  }
  Word::DocumentFile saved;
  ASSERT_TRUE(Word::ParseDocumentFile(ScratchFolder::Read(savePath), &saved));
  EXPECT_EQ(saved.format, 14);
}

// A symbolic link sits at the first free name and points to a file that does not exist.
// OpenTemplate must fail with the read-only table text, and the link's target must still not exist
// afterwards.
TEST_F(WordTest, APlantedLinkAtTheFreeNameIsNeverFollowed) {
  Start();
  const std::string path = Fixture("letter.dotx", "letter.dotx");
  const std::string victim = scratch / "victim.txt";
  std::filesystem::create_symlink(victim, FileUtils::GetZqTempPath() + "/ZqWordDoc.wrd1");
  CMSWordApp app;
  // Word cannot write there; the template table says so.
  EXPECT_EQ(Outcome([&] { app.OpenTemplate(path, ""); }),
            "CZqWordProcessorException kind 1 line 922: The template you selected \n\n" + path +
                " \n\nis marked as read-only.  Please choose a different template or change this one to a writable "
                "file.");
  EXPECT_FALSE(std::filesystem::exists(victim));
}
