// Tests of the local Word application: journal order, the guard, the template table, start-up and the installed test.
#include "libraries/zqwordprocessorlib/mswordapp.h"

#include "libraries/zqsystemutilitieslib/fileutils.h"
#include "libraries/zqwordprocessorlib/msworddocument.h"
#include "libraries/zqwordprocessorlib/wordtest_testing.h"
#include "platform/threading/threadinfo.h"
#include "platform/word/documentfile.h"

using MsWord::CMSWordApp;

namespace {

// Every constructor leaves these two lines before anything else; a build not starting "14." adds
// no probe lines.
const std::vector<std::string> kStartLines = {"1 Application.AutomationSecurity put VT_I4:3",
                                              "1 Application.Build get"};

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The exact journal line OpenDocumentObject makes; instance counts the Words started since the
// last Start.
std::string OpenLine(int instance, const std::string& path) {
  return std::to_string(instance) + " Documents.Open call VT_BSTR:\"" + path +
         "\", VT_BOOL:false, VT_BOOL:false, VT_BOOL:false, omitted, omitted, VT_BOOL:false, omitted, omitted, VT_I4:0";
}

// Defaults give a document with no data source.
std::string SavedDocument(const std::string& text, const std::string& dataSource = "", int protection = -1) {
  Word::DocumentFile file;
  file.text = text;
  file.dataSource = dataSource;
  file.protection = protection;
  return Word::SerializeDocumentFile(file);
}

}  // namespace

TEST_F(WordTest, OpenDocumentShowsWordAndHandsItOver) {
  Start();
  const std::string path = scratch.Write("letter.doc", SavedDocument("Dear patient"));
  {
    CMSWordApp app;
    EXPECT_TRUE(app.OpenDocument(path));
    // ShowWord(true) cleared the flag, so destruction only shows Word.
    EXPECT_FALSE(app.m_bQuitOnRelease);
  }
  EXPECT_EQ(Journal(), Concat(kStartLines, {"1 Application.Documents get", OpenLine(1, path),
                                            "1 Application.Visible put VT_BOOL:true",
                                            "1 Application.WindowState put VT_I4:1", "1 Application.Activate call",
                                            // the hand-over: destruction leaves Word visible, never quits it
                                            "1 Application.Visible put VT_BOOL:true"}));
}

TEST_F(WordTest, GetAllDocumentTextKeepsWordHiddenAndQuitsIt) {
  Start();
  const std::string path = scratch.Write("letter.doc", SavedDocument("Dear patient"));
  std::string text;
  {
    CMSWordApp app;
    EXPECT_TRUE(app.GetAllDocumentText(path, text));
  }
  EXPECT_EQ(text, "Dear patient");
  // No hand-over here, so the destructor ends with Quit, saving nothing.
  EXPECT_EQ(Journal(),
            Concat(kStartLines, {"1 Application.Documents get", OpenLine(1, path), "1 Document.Content get",
                                 "1 Range.Text get", "1 Document.Close call VT_I4:0, VT_BOOL:false, VT_BOOL:false",
                                 "1 Application.Quit call VT_BOOL:false, VT_BOOL:false, VT_BOOL:false"}));
}

TEST_F(WordTest, WithoutWordCallsDoNothingAndTypedCallsFail) {
  // Unregistered: CreateDispatch fails and the dispatch stays empty.
  Start(Word::Scenario(), /*registered=*/false);
  CMSWordApp app;
  EXPECT_FALSE(app.m_lpDispatch);
  std::string text = "unchanged";
  // GetAllDocumentText returns before assigning, so text keeps its old value.
  EXPECT_FALSE(app.GetAllDocumentText(scratch / "missing.doc", text));
  EXPECT_EQ(text, "unchanged");
  EXPECT_FALSE(app.OpenDocument(scratch / "missing.doc"));
  EXPECT_EQ(Outcome([&] { app.EnsureAccess(); }),
            "CZqException line 404: Failed to access the word processor. Please ensure it is properly installed.");
  // CreateNewDocument's own E_POINTER raise, printed as a signed code.
  EXPECT_EQ(Outcome([&] { app.CreateNewDocument(scratch / "new.doc", "x"); }), "_com_error -2147467261");
}

TEST_F(WordTest, OpenTemplateShowsWordBeforeAddSavesTwiceAndAttachesTheData) {
  Start();
  const std::string templatePath = scratch.Write("letter.dot", SavedDocument("Dear <<Name>>"));
  const std::string data = scratch.Write("merge.txt", "Name\r\nSmith\r\n");
  {
    CMSWordApp app;
    EXPECT_TRUE(app.OpenTemplate(templatePath, data));
  }
  // OpenTemplate saves first under this free name in the temp folder, then deletes it.
  const std::string freeName = FileUtils::GetZqTempPath() + "/ZqWordDoc.wrd1";
  const std::string dataArgs = "VT_BSTR:\"" + data +
                               "\", VT_BSTR:\"wdOpenFormatAuto\", VT_BOOL:false, VT_BOOL:false, VT_BOOL:true, "
                               "VT_BOOL:false, VT_BSTR:\"\", VT_BSTR:\"\", VT_BOOL:false, VT_BSTR:\"\", VT_BSTR:\"\", "
                               "VT_BSTR:\"\", VT_BSTR:\"\", VT_BSTR:\"\"";
  // Builds a SaveAs journal line: path, format, then the fixed flags and omitted positions.
  auto saveLine = [](const std::string& path, int format) {
    return "1 Document.SaveAs call VT_BSTR:\"" + path + "\", VT_I4:" + std::to_string(format) +
           ", VT_BOOL:false, omitted, VT_BOOL:false, omitted, VT_BOOL:false, omitted, omitted, omitted, omitted";
  };
  // Word is shown before Documents.Add; the document is saved under the free name, then over the
  // template, then gets its data source and a final Save; the destructor's hand-over shows Word
  // last.
  EXPECT_EQ(Journal(),
            Concat(kStartLines,
                   {"1 Application.Visible put VT_BOOL:true", "1 Application.WindowState put VT_I4:1",
                    "1 Application.Activate call", "1 Application.Documents get",
                    "1 Documents.Add call VT_BSTR:\"" + templatePath + "\", VT_BOOL:true", saveLine(freeName, 1),
                    saveLine(templatePath, 1), "1 Document.ProtectionType get", "1 Document.Saved put VT_BOOL:true",
                    "1 Document.MailMerge get", "1 MailMerge.DataSource get", "1 MailMergeDataSource.Name get",
                    "1 MailMerge.OpenDataSource call " + dataArgs, "1 Document.Save call",
                    "1 Application.Visible put VT_BOOL:true", "1 Application.WindowState put VT_I4:1",
                    "1 Application.Activate call", "1 Application.Visible put VT_BOOL:true"}));
  // The free name was used and deleted; the template is now the saved new template.
  EXPECT_FALSE(FileUtils::DoesExist(freeName));
  Word::DocumentFile saved;
  ASSERT_TRUE(Word::ParseDocumentFile(ScratchFolder::Read(templatePath), &saved));
  EXPECT_EQ(saved.text, "Dear <<Name>>");
  EXPECT_EQ(saved.dataSource, data);
}

TEST_F(WordTest, OpenTemplateOfAProtectedTemplateShowsWordForThePassword) {
  Start();
  const std::string templatePath = scratch.Write("letter.dot", SavedDocument("x", "", 2));
  CMSWordApp app;
  // Drops the constructor's lines so only OpenTemplate's are searched.
  ClearJournal();
  EXPECT_TRUE(app.OpenTemplate(templatePath, scratch / "merge.txt"));
  const std::vector<std::string> journal = Journal();
  // The protection read is the anchor; the five lines after it must show Word, unprotect, and mark
  // the document unsaved.
  auto at = std::find(journal.begin(), journal.end(), "1 Document.ProtectionType get");
  ASSERT_NE(at, journal.end());
  EXPECT_EQ(std::vector<std::string>(at + 1, at + 6),
            (std::vector<std::string>{"1 Application.Visible put VT_BOOL:true", "1 Application.WindowState put VT_I4:1",
                                      "1 Application.Activate call", "1 Document.Unprotect call omitted",
                                      "1 Document.Saved put VT_BOOL:false"}));
}

TEST_F(WordTest, PrintFileWaitsForPrintingAndQuitsItsOwnWord) {
  Word::Scenario scenario;
  scenario.printingStatus = 2;
  Start(scenario);
  const std::string path = scratch.Write("letter.doc", SavedDocument("x"));
  // Numbering: instance 2 is the installed probe's Word, instance 3 the print's.
  CMSWordApp app;  // instance 1; the installed test makes 2 and the print 3
  ClearJournal();
  const DWORD before = GetTickCount();
  {
    ClockDriver driver(clock, 1);
    EXPECT_TRUE(app.PrintFile(path));
  }
  // Two reads said "still printing", each followed by a 100 ms wait.
  EXPECT_EQ(GetTickCount() - before, 200u);
  const std::vector<std::string> journal = Journal();
  std::vector<std::string> third;
  // Keeps only the print Word's lines, dropping instances 1 and 2.
  for (const std::string& line : journal)
    if (line.rfind("3 ", 0) == 0)
      third.push_back(line);
  EXPECT_EQ(third,
            (std::vector<std::string>{
                "3 Application.AutomationSecurity put VT_I4:3", "3 Application.Build get",
                "3 Application.Visible put VT_BOOL:true", "3 Application.WindowState put VT_I4:1",
                "3 Application.Activate call", "3 Application.Documents get", OpenLine(3, path),
                "3 Application.Dialogs get", "3 Dialogs.Item call VT_I4:88", "3 Dialog.Show call VT_I4:0",
                "3 Application.BackgroundPrintingStatus get", "3 Application.BackgroundPrintingStatus get",
                "3 Application.BackgroundPrintingStatus get", "3 Application.Quit call VT_I2:0, VT_I2:1, VT_I2:0",
                // the destructor's second Quit finds Word gone and is discarded
                "3 Application.Quit call VT_BOOL:false, VT_BOOL:false, VT_BOOL:false"}));
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(WordTest, PrintFileGivesUpOnAPrinterThatStaysBusyAndQuitsWord) {
  Word::Scenario scenario;
  // Large enough that the loop always hits the time bound first.
  scenario.printingStatus = 1000000;  // never done within the bound
  Start(scenario);
  const std::string path = scratch.Write("letter.doc", SavedDocument("x"));
  CMSWordApp app;
  ClearJournal();
  const DWORD before = GetTickCount();
  {
    ClockDriver driver(clock, 100);
    EXPECT_TRUE(app.PrintFile(path));
  }
  // The bound is checked with >=, so the elapsed time equals it exactly.
  EXPECT_EQ(GetTickCount() - before, MsWord::kPrintWaitMilliseconds);
  const std::vector<std::string> journal = Journal();
  ASSERT_GE(journal.size(), 2u);
  // Third from last is the final status read, then the print's Quit; the last line is the
  // destructor's Quit.
  EXPECT_EQ(journal[journal.size() - 3], "3 Application.BackgroundPrintingStatus get");
  EXPECT_EQ(journal[journal.size() - 2], "3 Application.Quit call VT_I2:0, VT_I2:1, VT_I2:0");
  const std::vector<std::string> log = LogLines();
  ASSERT_FALSE(log.empty());
  // The log gives the bound in seconds: 600000 ms / 1000.
  EXPECT_NE(log.back().find("PrintFile: Word still printing after 600 seconds; it quits without waiting longer"),
            std::string::npos)
      << log.back();
}

TEST_F(WordTest, PrintFileOfAMissingOrUnopenableFileAnswersFalse) {
  Word::Scenario scenario;
  // The injected Open failure carries the code PrintFile absorbs as "cannot open".
  scenario.failures = {Inject("Documents.Open", FailureForm::Natural, 0x800A1066u)};
  Start(scenario);
  CMSWordApp app;
  EXPECT_FALSE(app.PrintFile(scratch / "missing.doc"));
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{
                            "The attached file cannot be found. It either no longer exists, or you do not have access "
                            "to the network location in which it is saved."});
  // The print's own Word (instance 3) quit.
  EXPECT_EQ(Journal().back(), "3 Application.Quit call VT_BOOL:false, VT_BOOL:false, VT_BOOL:false");

  ClearJournal();
  // The installed answer is kept, so no probe Word is started: the print's Word is instance 4, and
  // the absorbed Open failure gives false.
  EXPECT_FALSE(app.PrintFile(scratch.Write("damaged.doc", "x")));
  EXPECT_EQ(Journal().back(), "4 Application.Quit call VT_BOOL:false, VT_BOOL:false, VT_BOOL:false");
}

TEST_F(WordTest, EarlyTerminationGuardSortsEachFailure) {
  struct Case {
    FailureForm form;
    uint32_t code;
    const char* outcome;
    const char* logLine;
    bool activated;  // whether the guarded block went on to Activate
  };
  // Each row sorts one failure at Application.WindowState: the same code can end differently by
  // form, e.g. 0x800A11FD passes through as a COleException but, as a dispatch exception, becomes
  // a silent processor exception; "ok" means the guard absorbed it.
  const Case cases[] = {
      {FailureForm::OleException, 0x800706BAu, "CZqWordProcessorException kind 0 line 427: ",
       "CATCH_AND_IGNORE_WORD_EARLY_TERMINATION: Error -2147023174", false},
      {FailureForm::OleException, 0x80010105u, "CZqWordProcessorException kind 0 line 427: ",
       "CATCH_AND_IGNORE_WORD_EARLY_TERMINATION: Error -2147417851", false},
      {FailureForm::OleException, 0x800A11FDu, "COleException -2146823683",
       "CATCH_AND_IGNORE_WORD_EARLY_TERMINATION: Error -2146823683", false},
      {FailureForm::DispatchException, 0x800A11FDu, "CZqWordProcessorException kind 0 line 427: ",
       "CATCH_AND_IGNORE_WORD_EARLY_TERMINATION_COLEDISPATCHEXCEPTION: Error -2146823683", false},
      {FailureForm::DispatchException, 0x800A1066u, "COleDispatchException -2146824090",
       "CATCH_AND_IGNORE_WORD_EARLY_TERMINATION_COLEDISPATCHEXCEPTION: Error -2146824090", false},
      {FailureForm::ComError, 0x800706BAu, "ok",
       "CATCH_AND_IGNORE_WORD_EARLY_TERMINATION_COMEXCEPTION: Error -2147023174", false},
      {FailureForm::ComError, 0x80004005u, "CZqWordProcessorException kind 0 line 427: ",
       "CATCH_AND_IGNORE_WORD_EARLY_TERMINATION_COMEXCEPTION: Error -2147467259", false},
  };
  for (const Case& c : cases) {
    Word::Scenario scenario;
    scenario.failures = {Inject("Application.WindowState", c.form, c.code)};
    Start(scenario);
    CMSWordApp app;
    // Counted before ShowWord, so each case must add exactly one log line.
    const size_t logged = LogLines().size();
    EXPECT_EQ(Outcome([&] { app.ShowWord(true); }), c.outcome) << c.logLine;
    const std::vector<std::string> log = LogLines();
    ASSERT_EQ(log.size(), logged + 1) << c.logLine;
    EXPECT_EQ(log.back(), c.logLine);
    const std::vector<std::string> journal = Journal();
    // The failure comes before Activate, so no case reaches it.
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "1 Application.Activate call"), c.activated ? 1 : 0);
  }
}

TEST_F(WordTest, WordClosedDuringShowWordIsSilent) {
  Word::Scenario scenario;
  // Word is closed under the call at WindowState; this ends as the matching OLE exception row
  // does.
  scenario.userClose = Word::UserClose{0, "Application.WindowState", 1, MakeHResult(0x800706BAu)};
  Start(scenario);
  CMSWordApp app;
  EXPECT_EQ(Outcome([&] { app.ShowWord(true); }), "CZqWordProcessorException kind 0 line 427: ");
  EXPECT_EQ(LogLines().back(), "CATCH_AND_IGNORE_WORD_EARLY_TERMINATION: Error -2147023174");
}

TEST_F(WordTest, TemplateTableGivesItsMessagesInBothForms) {
  struct Case {
    uint32_t code;
    const char* message;  // %s stands for the path
  };
  const Case cases[] = {
      {0x800A1066u,
       "The template you selected \n\n%s \n\nhas no merge fields in it.  Please merge to a document with fields to "
       "prevent this problem."},
      {0x800A141Fu,
       "The template you have selected \n\n%s \n\ndoes not exist.  Please choose a template that exists in order to "
       "edit or create a new template."},
      {0x800A1423u,
       "The template you selected \n\n%s \n\nis marked as read-only.  Please choose a different template or change "
       "this one to a writable file."},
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
  const std::string templatePath = scratch.Write("letter.dot", SavedDocument("x"));
  for (const Case& c : cases) {
    std::string message = c.message;
    if (message.find("%s") != std::string::npos)
      message.replace(message.find("%s"), 2, templatePath);
    // The table must give the same message whether Word's failure arrives as a dispatch exception
    // or a _com_error.
    for (FailureForm form : {FailureForm::DispatchException, FailureForm::ComError}) {
      Word::Scenario scenario;
      scenario.failures = {Inject("Documents.Add", form, c.code)};
      Start(scenario);
      CMSWordApp app;
      EXPECT_EQ(Outcome([&] { app.OpenTemplate(templatePath, ""); }),
                "CZqWordProcessorException kind 1 line 922: " + message);
      // The guard around the table logs what passed through it.
      EXPECT_EQ(LogLines().back(), "CATCH_AND_IGNORE_WORD_EARLY_TERMINATION_CEXCEPTION: Unspecified ZqException");
    }
  }
}

TEST_F(WordTest, TemplateTableShowsTwoCodesOnlyAsDispatchExceptions) {
  const std::string templatePath = scratch.Write("letter.dot", SavedDocument("x"));
  // These two codes get their own box only as dispatch exceptions; as _com_error they pass on to
  // the guard.
  for (uint32_t code : {0x800A1401u, 0x800A143Cu}) {
    Word::Scenario scenario;
    scenario.failures = {Inject("Documents.Add", FailureForm::DispatchException, code)};
    Start(scenario);
    {
      CMSWordApp app;
      const size_t before = BoxTexts().size();
      // OpenTemplate still answers true after the box has ended the operation.
      EXPECT_EQ(Outcome([&] { EXPECT_TRUE(app.OpenTemplate(templatePath, "")); }), "ok");
      EXPECT_EQ(BoxTexts().size(), before + 1);
      EXPECT_EQ(BoxTexts().back(), "scripted failure");
      // The operation ended: no document was worked on.
      const std::vector<std::string> journal = Journal();
      // No document was worked on after the box.
      EXPECT_EQ(std::count(journal.begin(), journal.end(), "1 Document.ProtectionType get"), 0);
    }
    scenario.failures = {Inject("Documents.Add", FailureForm::ComError, code)};
    Start(scenario);
    CMSWordApp app;
    const size_t before = BoxTexts().size();
    // Passed on by the table; the guard makes it a silent failure.
    EXPECT_EQ(Outcome([&] { app.OpenTemplate(templatePath, ""); }), "CZqWordProcessorException kind 0 line 923: ");
    EXPECT_EQ(BoxTexts().size(), before);
  }
}

// Word's text in the table's own box may quote a record: the box shows it masked.
TEST_F(WordTest, TemplateTableBoxMasksTheTextItQuotes) {
  const std::string templatePath = scratch.Write("letter.dot", SavedDocument("x"));
  Word::InjectedFailure failure = Inject("Documents.Add", FailureForm::DispatchException, 0x800A1401u);
  // The description quotes a record that the box must not show in full.
  failure.description = "<patient><SSN>987-65-4321</SSN></patient>";
  Word::Scenario scenario;
  scenario.failures = {failure};
  Start(scenario);
  CMSWordApp app;
  EXPECT_EQ(Outcome([&] { EXPECT_TRUE(app.OpenTemplate(templatePath, "")); }), "ok");
  ASSERT_FALSE(BoxTexts().empty());
  EXPECT_EQ(BoxTexts().back(), "<patient><SSN>***</SSN></patient>");
}

TEST_F(WordTest, OpenTemplateAnswersFalseWhenWordGoesAway) {
  const std::string templatePath = scratch.Write("letter.dot", SavedDocument("x"));
  struct Case {
    uint32_t code;
    const char* outcome;
  };
  // Its own list leaves out 0x80010105, which then reaches the guard.
  const Case cases[] = {{0x800706BAu, "ok"}, {0x80010105u, "CZqWordProcessorException kind 0 line 923: "}};
  for (const Case& c : cases) {
    Word::Scenario scenario;
    // The failure comes after Documents.Add, at the protection read.
    scenario.failures = {Inject("Document.ProtectionType", FailureForm::OleException, c.code)};
    Start(scenario);
    CMSWordApp app;
    bool result = true;
    EXPECT_EQ(Outcome([&] { result = app.OpenTemplate(templatePath, ""); }), c.outcome);
    // The result is checked only when nothing was thrown.
    if (std::string(c.outcome) == "ok") {
      EXPECT_FALSE(result);
    }
  }
}

TEST_F(WordTest, Word2010IsProbedUntilItAnswers) {
  Word::Scenario scenario;
  scenario.build = "14.0.7015.1000";
  scenario.failingProbes = 2;
  Start(scenario);
  {
    // Attempts 1 and 2 fail after 500 and 1000 ms; attempt 3 succeeds at 1500 ms.
    ClockDriver driver(clock, 500);
    CMSWordApp app;
  }
  const std::vector<std::string> log = LogLines();
  ASSERT_EQ(log.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    const std::string prefix = "WordApp: Could not interact with automation server, will retry; attempt " +
                               std::to_string(i + 1) + ", elapsed " + std::to_string(500 * (i + 1)) + " ms. Error: ";
    EXPECT_EQ(log[i].rfind(prefix, 0), 0u) << log[i];
  }
  EXPECT_EQ(log[2], "WordApp: everything seems OK!! attempt 3, elapsed 1500 ms.");
  const std::vector<std::string> journal = Journal();
  // Each of three attempts calls Add, but only the successful one closes.
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "1 Documents.Add call omitted, VT_BOOL:false"), 3);
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "1 Document.Close call VT_I4:0, VT_BOOL:false, VT_BOOL:false"),
            1);

  // A build of 16 is not probed: only the start lines and the destructor's Quit.
  scenario.build = "16.0.4266.1001";
  Start(scenario);
  { CMSWordApp app; }
  EXPECT_EQ(Journal(), Concat(kStartLines, {"1 Application.Quit call VT_BOOL:false, VT_BOOL:false, VT_BOOL:false"}));
}

TEST_F(WordTest, Word2010StillFailingAfterTenSecondsEndsTheWait) {
  Word::Scenario scenario;
  scenario.build = "14.0.7015.1000";
  scenario.failingProbes = 1000;
  Start(scenario);
  {
    ClockDriver driver(clock, 500);
    // The failure of the first attempt begun more than 10 s after the first is the constructor's.
    EXPECT_EQ(Outcome([] { CMSWordApp app; }), "COleException -2147418111");
  }
  const std::vector<std::string> log = LogLines();
  // Twenty-one retries are logged: attempts 1 to 21 begin no later than 10000 ms; attempt 22
  // begins at 10500 ms and its failure is thrown unlogged.
  ASSERT_EQ(log.size(), 21u);
  EXPECT_EQ(
      log.back().rfind(
          "WordApp: Could not interact with automation server, will retry; attempt 21, elapsed 10500 ms. Error: ", 0),
      0u)
      << log.back();
  // The failed Word was let go without being quit.
  const std::vector<std::string> journal = Journal();
  // The constructor threw, so Word was released but never quit.
  EXPECT_EQ(std::count_if(journal.begin(), journal.end(),
                          [](const std::string& line) { return line.find("Application.Quit") != std::string::npos; }),
            0);
}

TEST_F(WordTest, CheckMSWordInstalledAnswersOnceAndKeepsTheAnswer) {
  const std::string prefix =
      "Pelmora could not initialize Microsoft Word.  This is most likely because Microsoft Word is not installed on "
      "this computer.\nPlease install Microsoft Word to use this feature.\n\nError information: ";
  Start(Word::Scenario(), /*registered=*/false);
  // Unregistered: the class ID lookup fails.
  EXPECT_FALSE(CMSWordApp::CheckMSWordInstalled());
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{prefix + "Failed to get Class ID.  Error code -2147221005."});
  // Still false, with the box again, even once Word is there.
  Start();
  EXPECT_FALSE(CMSWordApp::CheckMSWordInstalled());
  EXPECT_EQ(BoxTexts().size(), 2u);
  EXPECT_EQ(BoxTexts().back(), prefix);
  // A kept answer starts no Word.
  EXPECT_TRUE(Journal().empty());

  CMSWordApp::ResetInstalledCheck();
  Word::Scenario failing;
  // The class ID is found but Word cannot be made, so the probe's dispatch is empty.
  failing.factoryFails = true;
  Start(failing);
  EXPECT_FALSE(CMSWordApp::CheckMSWordInstalled());
  EXPECT_EQ(BoxTexts().back(), prefix + "Invalid Dispatch");

  CMSWordApp::ResetInstalledCheck();
  Start();
  // The first call probes and keeps true; the second answers from the flags, so no box is added.
  EXPECT_TRUE(CMSWordApp::CheckMSWordInstalled());
  EXPECT_TRUE(CMSWordApp::CheckMSWordInstalled());
  EXPECT_EQ(BoxTexts().size(), 3u);
  // One Word was started to find out, and quit.
  EXPECT_EQ(Journal(), Concat(kStartLines, {"1 Application.Quit call VT_BOOL:false, VT_BOOL:false, VT_BOOL:false"}));
}
