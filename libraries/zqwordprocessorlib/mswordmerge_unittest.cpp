// Tests of the mail merge through Word: the order of its calls, the flags, e-mail and the failures it tells apart.
#include <algorithm>
#include <utility>

#include "libraries/zqwordprocessorlib/msworddocument.h"
#include "libraries/zqwordprocessorlib/wordtest_testing.h"
#include "platform/word/documentfile.h"

using MsWord::CMSWordApp;

namespace {

// The journal without the field-code pass's own calls (ranges, finds,
// fields, options), so the merge's steps stand out.
std::vector<std::string> MergeSteps(const std::vector<std::string>& journal) {
  // Each fragment starts with a space, so it matches only the member part after the journal's
  // leading count ("1 ").
  static const char* const kEngine[] = {" Range.",
                                        " Find.",
                                        " Font.",
                                        " Options.",
                                        " Field.",
                                        " Fields.",
                                        " FormFields.",
                                        " HeaderFooter",
                                        " Headers",
                                        " Footers",
                                        " Section",
                                        " Document.Content",
                                        " Document.Fields",
                                        " Document.FormFields",
                                        " Document.Sections",
                                        " Application.Options"};
  std::vector<std::string> steps;
  // A line is kept when it contains none of the fragments.
  for (const std::string& line : journal)
    if (std::none_of(std::begin(kEngine), std::end(kEngine),
                     [&](const char* part) { return line.find(part) != std::string::npos; }))
      steps.push_back(line);
  return steps;
}

// The steps from the first line that begins with start on.
std::vector<std::string> From(const std::vector<std::string>& steps, const std::string& start) {
  // When no line begins with start, at is end() and the result is empty.
  auto at =
      std::find_if(steps.begin(), steps.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; });
  return std::vector<std::string>(at, steps.end());
}

// Merge's full OpenDataSource line: the path, format 4, then the fixed flags and empty texts in
// the order Merge passes them.
std::string DataSourceLine(const std::string& path) {
  return "1 MailMerge.OpenDataSource call VT_BSTR:\"" + path +
         "\", VT_I4:4, VT_BOOL:false, VT_BOOL:true, VT_BOOL:true, VT_BOOL:false, VT_BSTR:\"\", VT_BSTR:\"\", "
         "VT_BOOL:false, VT_BSTR:\"\", VT_BSTR:\"\", VT_BSTR:\"\", VT_BSTR:\"\", VT_BSTR:\"\"";
}

// The three calls that show Word. They appear before the merge unless mfPrintAndQuit is set, and
// again at its end when no hide or print flag is given.
const std::vector<std::string> kShow = {"1 Application.Visible put VT_BOOL:true",
                                        "1 Application.WindowState put VT_I4:1", "1 Application.Activate call"};

class MergeTest : public WordTest {
 protected:
  MergeTest() {
    Word::DocumentFile file;
    file.text = "Dear \xABName\xBB";
    file.fields = {{"main", Word::kFieldMergeField, 5, 6, "MERGEFIELD Name"}};
    templatePath = scratch.Write("letter.dot", Word::SerializeDocumentFile(file));
    // A header row and two records (Ann and Bob), with a Name column for the merge field and the
    // e-mail column Merge names.
    dataPath =
        scratch.Write("data.txt", "Name,Person_Email_Internal\r\nAnn,ann@example.org\r\nBob,bob@example.org\r\n");
    savePath = scratch / "merged.doc";
  }

  // An empty path means the fixture's template. The request files are the template and the data
  // file, and every progress report is recorded in order.
  bool Merge(CMSWordApp& app, MergeTarget target, LONG flags, const std::string& save, std::string path = "") {
    return app.Merge(path.empty() ? templatePath : path, dataPath, {templatePath, dataPath}, save, target, flags,
                     "Your letter", [this](const char* text, LONG percent) { progress.emplace_back(text, percent); });
  }

  std::string templatePath, dataPath, savePath;
  std::vector<std::pair<std::string, LONG>> progress;
};

TEST_F(MergeTest, ToANewDocumentInTheOrderWordNeedsAndSaved) {
  Start();
  {
    CMSWordApp app;
    EXPECT_TRUE(Merge(app, mtNewDocument, mfSaveDocument, savePath));
    // Word is left to the user instead of quitting. The app's destruction at the end of the block
    // still adds the last Visible put.
    EXPECT_FALSE(app.m_bQuitOnRelease);  // Word went to the user
  }
  // The path without quotes is what AddIns.Add must receive.
  const std::string quotedless = templatePath;
  // Macros are off in every Word the system starts, before the template loads.
  std::vector<std::string> expected = {"1 Application.AutomationSecurity put VT_I4:3", "1 Application.Build get"};
  expected.insert(expected.end(), kShow.begin(), kShow.end());
  // AddIns.Add, the template lookup, OpenAsDocument and AddIn.Delete come before ProtectionType,
  // and the template document closes before Documents is read for the result.
  const std::vector<std::string> rest = {
      // The template loads as an add-in, opens as a document, and the add-in goes again.
      "1 Application.AddIns get",
      "1 AddIns.Count get",
      "1 AddIns.Add call VT_BSTR:\"" + quotedless + "\", VT_BOOL:true",
      "1 AddIn.Path get",
      "1 AddIn.Name get",
      "1 Application.Templates get",
      "1 Templates.Count get",
      "1 Templates.Item call VT_I4:1",
      "1 Template.Path get",
      "1 Template.Name get",
      "1 Templates.Item call VT_I4:2",
      "1 Template.Path get",
      "1 Template.Name get",
      "1 Template.OpenAsDocument call",
      "1 AddIns.Count get",
      "1 AddIns.Item call VT_I4:1",
      "1 AddIn.Path get",
      "1 AddIn.Name get",
      "1 AddIn.Delete call",
      "1 Document.ProtectionType get",
      "1 Document.MailMerge get",
      DataSourceLine(dataPath),
      "1 MailMerge.Destination put VT_I4:0",
      "1 MailMerge.Execute call VT_BOOL:false",
      "1 Document.Close call VT_I4:0, VT_BOOL:false, VT_BOOL:false",
      "1 Application.Documents get",
      "1 Documents.Count get",
      "1 Documents.Item call VT_I4:1",
      "1 Document.SaveAs call VT_BSTR:\"" + savePath +
          "\", VT_I4:0, VT_BOOL:false, omitted, VT_BOOL:false, omitted, VT_BOOL:false, omitted, omitted, omitted, "
          "omitted",
      "1 Document.Saved put VT_BOOL:true"};
  expected.insert(expected.end(), rest.begin(), rest.end());
  // The second kShow comes from Merge's final show, because no hide or print flag is set.
  expected.insert(expected.end(), kShow.begin(), kShow.end());
  expected.push_back("1 Application.Visible put VT_BOOL:true");  // the hand-over at destruction
  // MergeSteps removes the field-code pass's calls, so this list is exactly Merge's own steps.
  EXPECT_EQ(MergeSteps(Journal()), expected);
  EXPECT_EQ(progress, (std::vector<std::pair<std::string, LONG>>{
                          {"Merge successful", 90}, {"Saving document", 93}, {"Merge complete", 94}}));
  Word::DocumentFile saved;
  ASSERT_TRUE(Word::ParseDocumentFile(ScratchFolder::Read(savePath), &saved));
  // Two records give two letters in one document, joined by \f.
  EXPECT_EQ(saved.text, "Dear Ann\fDear Bob");
}

TEST_F(MergeTest, QuotesAroundTheTemplateAreRemovedForTheAddIn) {
  // One pair and two pairs of quotes must both be stripped before the path reaches AddIns.Add.
  for (const std::string& path : {"\"" + templatePath + "\"", "\"\"" + templatePath + "\"\""}) {
    SCOPED_TRACE(path);
    Start();
    CMSWordApp app;
    EXPECT_TRUE(Merge(app, mtNewDocument, 0, std::string(), path));
    const std::vector<std::string> steps = Journal();
    EXPECT_NE(std::find(steps.begin(), steps.end(), "1 AddIns.Add call VT_BSTR:\"" + templatePath + "\", VT_BOOL:true"),
              steps.end());
  }
}

TEST_F(MergeTest, ToEMailSendsOneMailPerRecordAndLeavesWordAsItWas) {
  Start();
  {
    CMSWordApp app;
    // Cleared after construction so start-up calls drop out; From then cuts everything before
    // Destination.
    ClearJournal();
    EXPECT_TRUE(Merge(app, mtEMail, 0, std::string()));
  }
  const std::vector<std::string> steps = From(MergeSteps(Journal()), "1 MailMerge.Destination");
  ASSERT_GE(steps.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + 4),
            (std::vector<std::string>{"1 MailMerge.Destination put VT_I4:2",
                                      "1 MailMerge.MailAddressFieldName put VT_BSTR:\"Person_Email_Internal\"",
                                      "1 MailMerge.MailSubject put VT_BSTR:\"Your letter\"",
                                      "1 MailMerge.Execute call VT_BOOL:false"}));
  // One SendMail for each of the data file's two records.
  EXPECT_EQ(std::count_if(steps.begin(), steps.end(),
                          [](const std::string& line) { return line.find("MailMerge.SendMail") != std::string::npos; }),
            2);
  // No merged document: only the end is reported, and Word is neither shown,
  // hidden nor quit by the merge (it quits with the application object).
  EXPECT_EQ(progress, (std::vector<std::pair<std::string, LONG>>{{"Merge complete", 94}}));
  // The last Quit passes three false values, unlike Merge's own Quit (false, omitted, omitted), so
  // it comes from the application object's destruction.
  EXPECT_EQ(std::vector<std::string>(steps.end() - 3, steps.end()),
            (std::vector<std::string>{"1 Application.Documents get", "1 Documents.Count get",
                                      "1 Application.Quit call VT_BOOL:false, VT_BOOL:false, VT_BOOL:false"}));
}

TEST_F(MergeTest, FlagsDecideWhatHappensToTheMergedDocumentAndWord) {
  std::string print = "1 Document.PrintOut call VT_BOOL:false";
  for (int i = 0; i < 17; ++i)
    print += ", omitted";
  struct Case {
    LONG flags;
    bool shownFirst;  // Word made visible before the merge
    std::vector<std::string> end;
    std::vector<std::pair<std::string, LONG>> progress;
  };
  const std::vector<std::string> close = {"1 Document.Close call VT_I4:0, VT_BOOL:false, VT_BOOL:false",
                                          "1 Application.Quit call VT_BOOL:false, omitted, omitted"};
  // Only mfPrintAndQuit prevents the first show. The page-numbering case shows the restart before
  // Saved.
  const Case cases[] = {
      {0,
       true,
       {"1 Document.Saved put VT_BOOL:true", kShow[0], kShow[1], kShow[2]},
       {{"Merge successful", 90}, {"Merge complete", 94}}},
      {mfHideWord,
       true,
       {"1 Document.Saved put VT_BOOL:true", "1 Application.Visible put VT_BOOL:false"},
       {{"Merge successful", 90}, {"Merge complete", 94}}},
      // Printing wins over hiding; Word is never shown and quits.
      {mfPrintAndQuit | mfHideWord,
       false,
       {"1 Document.Saved put VT_BOOL:true", print, close[0], close[1]},
       {{"Merge successful", 90}, {"Merge complete", 94}}},
      {mfContinuePageNumbering | mfHideWord,
       true,
       {"1 PageNumbers.RestartNumberingAtSection put VT_BOOL:false", "1 Document.Saved put VT_BOOL:true",
        "1 Application.Visible put VT_BOOL:false"},
       {{"Merge successful", 90}, {"Merge complete", 94}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    Start();
    progress.clear();
    {
      CMSWordApp app;
      // Cleared after construction, so the first remaining step is Merge's first call.
      ClearJournal();
      EXPECT_TRUE(Merge(app, mtNewDocument, c.flags, std::string()));
    }
    const std::vector<std::string> steps = MergeSteps(Journal());
    // The first step is kShow[0] exactly when Merge showed Word before merging.
    EXPECT_EQ(steps.front() == kShow[0], c.shownFirst);
    // Everything after Documents.Item is what Merge did to the result document and to Word.
    std::vector<std::string> tail = From(steps, "1 Documents.Item");
    ASSERT_FALSE(tail.empty());
    tail.erase(tail.begin());
    // Page numbering touches every header and footer that exists: once is enough here.
    const std::string restart = "1 PageNumbers.RestartNumberingAtSection put VT_BOOL:false";
    // Collapses consecutive restart lines to one, however many headers and footers exist.
    while (tail.size() > 1 && tail[0] == restart && tail[1] == restart)
      tail.erase(tail.begin());
    // What the application object does when it goes is not the merge's.
    while (!tail.empty() && tail.size() > c.end.size())
      tail.pop_back();
    EXPECT_EQ(tail, c.end);
    EXPECT_EQ(progress, c.progress);
  }
}

TEST_F(MergeTest, FailuresItTellsApart) {
  struct Case {
    const char* name;
    std::vector<Word::InjectedFailure> failures;
    std::string save;
    MergeTarget target;
    std::string outcome;
    bool result;
  };
  const Case cases[] = {
      // Word could not merge: a plain document made from the template stands in.
      {"not available",
       {Inject("MailMerge.Execute", FailureForm::DispatchException, 0x800A11FD)},
       "",
       mtNewDocument,
       "ok",
       true},
      {"quit Word",
       {Inject("MailMerge.Execute", FailureForm::DispatchException, 0x800A11F9)},
       "",
       mtNewDocument,
       "ok",
       false},
      {"Word gone",
       {Inject("MailMerge.Execute", FailureForm::OleException, 0x800706BA)},
       "",
       mtNewDocument,
       "ok",
       false},
      {"Word gone as a COM error",
       {Inject("MailMerge.Execute", FailureForm::ComError, 0x800706BA)},
       "",
       mtNewDocument,
       "ok",
       false},
      {"other dispatch error",
       {Inject("MailMerge.Execute", FailureForm::DispatchException, 0x800A1234)},
       "",
       mtNewDocument,
       "COleDispatchException -2146823628",
       false},
      {"invalid target",
       {},
       "",
       static_cast<MergeTarget>(7),
       "CZqException line 496: CWordApp::Merge given invalid merge target: 7",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Word::Scenario scenario;
    scenario.failures = c.failures;
    Start(scenario);
    // Starts as the opposite of the expected value, so a Merge that never returns leaves a failing
    // value.
    bool result = !c.result;
    {
      CMSWordApp app;
      ClearJournal();
      EXPECT_EQ(Outcome([&] { result = Merge(app, c.target, 0, c.save); }), c.outcome);
    }
    // The result is checked only when Merge returned instead of raising.
    if (c.outcome == "ok") {
      EXPECT_EQ(result, c.result);
    }
    const std::vector<std::string> steps = MergeSteps(Journal());
    if (std::string(c.name) == "not available") {
      // The fallback adds the document from the quoted template (its quotes show as \"\" inside
      // the BSTR), then sets MainDocumentType -1 and an empty AttachedTemplate.
      const std::vector<std::string> after = From(steps, "1 Documents.Add");
      ASSERT_GE(after.size(), 4u);
      EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 4),
                (std::vector<std::string>{"1 Documents.Add call VT_BSTR:\"\"" + templatePath + "\"\", VT_BOOL:false",
                                          "1 Document.MailMerge get", "1 MailMerge.MainDocumentType put VT_I4:-1",
                                          "1 Document.AttachedTemplate put VT_BSTR:\"\""}));
    }
    // Quit with false, omitted, omitted is Merge's own Quit, which kMergeQuitWord triggers.
    if (std::string(c.name) == "quit Word") {
      EXPECT_NE(std::find(steps.begin(), steps.end(), "1 Application.Quit call VT_BOOL:false, omitted, omitted"),
                steps.end());
    }
  }
}

TEST_F(MergeTest, SavingWithoutAPathFailsAfterTheFieldCodes) {
  Start();
  CMSWordApp app;
  // The field codes and "Merge successful" come first; the missing path raises after "Saving
  // document", so "Merge complete" never comes.
  EXPECT_EQ(Outcome([&] { Merge(app, mtNewDocument, mfSaveDocument, std::string()); }),
            "CZqException line 587: Could not save merged document because no file path was given");
  EXPECT_EQ(progress, (std::vector<std::pair<std::string, LONG>>{{"Merge successful", 90}, {"Saving document", 93}}));
}

TEST_F(MergeTest, AProtectedTemplateIsUnprotectedWithWordShown) {
  Word::DocumentFile file;
  file.text = "Dear \xABName\xBB";
  // Any protection other than -1 makes Merge unprotect.
  file.protection = 2;
  file.fields = {{"main", Word::kFieldMergeField, 5, 6, "MERGEFIELD Name"}};
  const std::string path = scratch.Write("protected.dot", Word::SerializeDocumentFile(file));
  Start();
  CMSWordApp app;
  ClearJournal();
  EXPECT_TRUE(Merge(app, mtNewDocument, mfHideWord, std::string(), path));
  const std::vector<std::string> steps = From(MergeSteps(Journal()), "1 Document.ProtectionType");
  ASSERT_GE(steps.size(), 5u);
  // Word is shown between ProtectionType and Unprotect even though mfHideWord is set.
  EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + 5),
            (std::vector<std::string>{"1 Document.ProtectionType get", kShow[0], kShow[1], kShow[2],
                                      "1 Document.Unprotect call omitted"}));
}

TEST_F(MergeTest, TheTemplateOpensThroughTheAddInListWhichIsPutBack) {
  enum Listed { kNotListed, kListedNotInstalled, kListedInstalled };
  struct Case {
    const char* name;
    Listed listed;
    bool deleteRefused;  // Word refuses to delete the add-in it added (0x800A11FD)
    std::vector<std::string> addInCalls;
    LONG addInsAfter;
    bool installedAfter;
  };
  // Not listed: the add-in is added, then deleted. If the delete is refused, it stays listed but
  // uninstalled. Listed but not installed: it is installed for the opening, then uninstalled.
  // Listed and installed: it is only read.
  const Case cases[] = {
      {"added and deleted", kNotListed, false, {"AddIns.Add", "AddIn.Delete"}, 0, false},
      {"added, delete refused",
       kNotListed,
       true,
       {"AddIns.Add", "AddIn.Delete", "AddIn.Installed put VT_BOOL:false"},
       1,
       false},
      {"listed, installed for the while",
       kListedNotInstalled,
       false,
       {"AddIn.Installed get", "AddIn.Installed put VT_BOOL:true", "AddIn.Installed put VT_BOOL:false"},
       1,
       false},
      {"listed and installed", kListedInstalled, false, {"AddIn.Installed get"}, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Word::Scenario scenario;
    if (c.deleteRefused)
      scenario.failures = {Inject("AddIn.Delete", FailureForm::DispatchException, 0x800A11FD)};
    Start(scenario);
    CMSWordApp app;
    auto addIns = app.GetAddIns();
    // The add-in is put in place before the journal is cleared, so this Add is not among the
    // counted calls.
    if (c.listed != kNotListed)
      addIns->Add(MakeVariantText(templatePath), MakeVariantBool(c.listed == kListedInstalled));
    ClearJournal();
    auto doc = app.OpenTemplateAsDocument("\"" + templatePath + "\"");
    ASSERT_TRUE(doc);
    std::vector<std::string> calls;
    for (const std::string& line : Journal())
      if (line.find(" AddIns.Add") != std::string::npos || line.find(" AddIn.Delete") != std::string::npos ||
          line.find(" AddIn.Installed") != std::string::npos) {
        // The count prefix is cut off. Add and Delete calls are cut to the method name, so their
        // arguments do not matter, while Installed calls keep theirs.
        std::string call = line.substr(line.find(' ') + 1);
        for (const char* method : {"AddIns.Add", "AddIn.Delete"})
          if (call.rfind(method, 0) == 0)
            call = method;
        calls.push_back(call);
      }
    EXPECT_EQ(calls, c.addInCalls);
    // The add-in list afterwards matches its state before the opening, except that a refused
    // delete leaves one uninstalled entry.
    EXPECT_EQ(addIns->GetCount(), c.addInsAfter);
    if (c.addInsAfter > 0) {
      EXPECT_EQ(addIns->Item(MakeVariantLong(1))->GetInstalled(), c.installedAfter);
    }
  }
}

}  // namespace
