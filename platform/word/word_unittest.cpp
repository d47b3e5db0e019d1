// Tests of the Word stand-in: class lookup, journal, scripted failures, the user closing Word and document files.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/clock/clock_testing.h"
#include "platform/com/comerror.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/mfc/coledispatchexception.h"
#include "platform/mfcole/oledispatchdriver.h"
#include "platform/msgqueue/msgqueue.h"
#include "platform/word/documentfile.h"
#include "platform/word/scenariofile.h"
#include "platform/word/word_testing.h"

namespace {

// Creates a Word instance by class name through COleDispatchDriver and returns its dispatch object
// as a Word::Application. The result is null when creation fails or when the object is not an
// Application, so callers that go on to use it assert it first.
std::shared_ptr<Word::Application> MakeWord() {
  COleDispatchDriver driver;
  if (!driver.CreateDispatch("Word.Application"))
    return nullptr;
  return std::dynamic_pointer_cast<Word::Application>(driver.m_lpDispatch);
}

// Which exception class a call raised, and its code.
std::string Outcome(const std::function<void()>& call) {
  // The first matching handler names the exception class and its code, so the expected strings in
  // the tests read like "COleException 123". A call that returns normally gives "ok", and any
  // other exception propagates to the test framework.
  try {
    call();
  } catch (const COleDispatchException& e) {
    return "COleDispatchException " + std::to_string(e.m_scError);
  } catch (const COleException& e) {
    return "COleException " + std::to_string(e.m_sc);
  } catch (const _com_error& e) {
    return "_com_error " + std::to_string(e.Error());
  }
  return "ok";
}

// Event sink that keeps every DISPID it receives, in order, so a test can check which events fired
// and how many times. It answers S_OK to each event.
struct RecordingSink : IDispatchSink {
  HRESULT Invoke(DISPID dispid, const std::vector<VARIANT>&) override {
    calls.push_back(dispid);
    return S_OK;
  }
  std::vector<DISPID> calls;
};

}  // namespace

TEST(WordStandInCreation, ClassLookupAndFactory) {
  {
    // With the class not registered, CreateDispatch fails and reports its code through the
    // COleException passed in. That object starts at S_OK, so the check only passes if the failed
    // call set the code.
    ScopedWordServer word(Word::Scenario(), /*registered=*/false);
    COleDispatchDriver driver;
    COleException error(S_OK);
    EXPECT_FALSE(driver.CreateDispatch("Word.Application", &error));
    EXPECT_EQ(error.m_sc, MakeHResult(0x800401F3u));
    EXPECT_FALSE(driver.m_lpDispatch);
  }
  {
    Word::Scenario scenario;
    // factoryFails makes creation fail even though the class is registered.
    scenario.factoryFails = true;
    ScopedWordServer word(scenario);
    COleDispatchDriver driver;
    EXPECT_FALSE(driver.CreateDispatch("Word.Application"));
  }
  {
    // Each creation is a new instance, journalled under its own number.
    ScopedWordServer word;
    // Instances are numbered 1 and 2 in creation order. Journal lines follow call order and begin
    // with the instance number, so calling second and then first gives "2" before "1".
    auto first = MakeWord();
    auto second = MakeWord();
    ASSERT_TRUE(first && second);
    second->PutVisible(true);
    first->PutWindowState(1);
    EXPECT_EQ(word.Journal(), (std::vector<std::string>{"2 Application.Visible put VT_BOOL:true",
                                                        "1 Application.WindowState put VT_I4:1"}));
  }
}

TEST(WordStandInJournal, OmittedArgumentsStayDistinctFromValues) {
  ScopedWordServer word;
  auto app = MakeWord();
  ASSERT_TRUE(app);
  // The VT_ERROR argument carries E_FAIL as an explicit value. The journal must write it with its
  // type and code, while the missing argument is written as "omitted".
  VARIANT text = MakeVariantText("x.dot");
  VARIANT errorValue;
  errorValue.vt = VT_ERROR;
  errorValue.scode = E_FAIL;
  app->Quit(MakeVariantMissing(), MakeVariantShort(1), errorValue);
  EXPECT_EQ(word.Journal().back(), "1 Application.Quit call omitted, VT_I2:1, VT_ERROR:0x80004005");
  // Quit has just ended the instance, so a later call through the driver fails as a COleException
  // with RPC_S_SERVER_UNAVAILABLE.
  EXPECT_EQ(Outcome([&] {
              COleDispatchDriver::InvokeHelper([&] { app->GetDocuments()->Add({text, MakeVariantBool(true)}); });
            }),
            "COleException " + std::to_string(RPC_S_SERVER_UNAVAILABLE));
}

TEST(WordStandInFailures, InjectedFormsReachTheCallerAsScripted) {
  // One injected failure: how it is raised, its code, and the exception class expected through
  // COleDispatchDriver::InvokeHelper and through TypedCall.
  struct Case {
    FailureForm form;
    HRESULT code;
    const char* viaDriver;
    const char* viaTypedCall;
  };
  // With the Natural form, the class seen through the driver depends on the code: the first
  // Natural row gives COleDispatchException and the second gives COleException. A typed call
  // reports both as _com_error.
  const Case cases[] = {
      {FailureForm::DispatchException, MakeHResult(0x800A1416u), "COleDispatchException", "COleDispatchException"},
      {FailureForm::OleException, MakeHResult(0x80010108u), "COleException", "COleException"},
      {FailureForm::ComError, MakeHResult(0x800706BAu), "_com_error", "_com_error"},
      {FailureForm::Natural, MakeHResult(0x800A1066u), "COleDispatchException", "_com_error"},
      {FailureForm::Natural, MakeHResult(0x80010001u), "COleException", "_com_error"},
  };
  for (const Case& c : cases) {
    Word::Scenario scenario;
    // The rule has nth 2, so only the second Application.Visible call fails. The checks below see
    // "ok", then the scripted failure, then "ok" again.
    scenario.failures = {{0, "Application.Visible", 2, c.form, c.code, "scripted"}};
    ScopedWordServer word(scenario);
    auto app = MakeWord();
    ASSERT_TRUE(app);
    const std::string code = " " + std::to_string(c.code);
    EXPECT_EQ(Outcome([&] { COleDispatchDriver::InvokeHelper([&] { app->PutVisible(true); }); }), "ok");
    EXPECT_EQ(Outcome([&] { COleDispatchDriver::InvokeHelper([&] { app->PutVisible(true); }); }), c.viaDriver + code);
    EXPECT_EQ(Outcome([&] { COleDispatchDriver::InvokeHelper([&] { app->PutVisible(true); }); }), "ok");
    // The same rule on a fresh server, reached through a typed call.
    ScopedWordServer typed(scenario);
    auto other = MakeWord();
    EXPECT_EQ(Outcome([&] { TypedCall([&] { other->PutVisible(true); }); }), "ok");
    EXPECT_EQ(Outcome([&] { TypedCall([&] { other->PutVisible(true); }); }), c.viaTypedCall + code);
  }
}

TEST(WordStandInQuit, UserClosingWordTellsListenersAndEveryLaterCallFails) {
  Word::Scenario scenario;
  // The first Activate call acts as if the user closed Word. That call fails with the given gone
  // code, RPC_E_DISCONNECTED.
  scenario.userClose = Word::UserClose{0, "Application.Activate", 1, RPC_E_DISCONNECTED};
  ScopedWordServer word(scenario);
  auto app = MakeWord();
  ASSERT_TRUE(app);
  std::shared_ptr<IConnectionPoint> point;
  ASSERT_EQ(app->FindConnectionPoint(&point), S_OK);
  auto sink = std::make_shared<RecordingSink>();
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(sink, &cookie), S_OK);
  // Advise must hand out a nonzero cookie; it is used later to disconnect.
  EXPECT_NE(cookie, 0u);
  // This call comes before the close rule fires and succeeds.
  app->PutVisible(true);
  const std::string gone = std::to_string(RPC_E_DISCONNECTED);
  EXPECT_EQ(Outcome([&] { COleDispatchDriver::InvokeHelper([&] { app->Activate(); }); }), "COleException " + gone);
  // Advised listeners receive exactly one quit event when the user closes Word.
  EXPECT_EQ(sink->calls, std::vector<DISPID>{Word::kQuitEventDispid});
  // After the close, every call fails with the same gone code, including typed calls, and the sink
  // is not told again.
  EXPECT_EQ(Outcome([&] { TypedCall([&] { app->GetBuild(); }); }), "_com_error " + gone);
  EXPECT_EQ(sink->calls.size(), 1u);  // told once
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  // The cookie is spent after the first Unadvise, so a second Unadvise with it reports
  // CONNECT_E_NOCONNECTION.
  EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
}

TEST(WordStandInQuit, OwnQuitFiresTooAndAServerMayOfferNoEvents) {
  {
    ScopedWordServer word;
    auto app = MakeWord();
    std::shared_ptr<IConnectionPoint> point;
    ASSERT_EQ(app->FindConnectionPoint(&point), S_OK);
    auto sink = std::make_shared<RecordingSink>();
    DWORD cookie = 0;
    point->Advise(sink, &cookie);
    // Word's own Quit also sends the quit event once. Later calls then fail with
    // RPC_S_SERVER_UNAVAILABLE, not with a close rule's code.
    app->Quit(MakeVariantBool(false), MakeVariantBool(false), MakeVariantBool(false));
    EXPECT_EQ(sink->calls.size(), 1u);
    EXPECT_EQ(Outcome([&] { COleDispatchDriver::InvokeHelper([&] { app->PutVisible(true); }); }),
              "COleException " + std::to_string(RPC_S_SERVER_UNAVAILABLE));
  }
  Word::Scenario scenario;
  // With connectionPoint off, FindConnectionPoint refuses with CONNECT_E_NOCONNECTION and leaves
  // the pointer null.
  scenario.connectionPoint = false;
  ScopedWordServer word(scenario);
  auto app = MakeWord();
  std::shared_ptr<IConnectionPoint> point;
  EXPECT_EQ(app->FindConnectionPoint(&point), CONNECT_E_NOCONNECTION);
  EXPECT_FALSE(point);
}

TEST(WordStandInStartUp, Word2010RefusesItsFirstProbesAndPrintingCountsDown) {
  Word::Scenario scenario;
  scenario.build = "14.0.7015.1000";
  // failingProbes 2 rejects the first two Documents.Add calls with RPC_E_CALL_REJECTED, and the
  // third call succeeds. printingStatus 2 makes successive reads return 2, 1, 0 and then stay at
  // 0.
  scenario.failingProbes = 2;
  scenario.printingStatus = 2;
  ScopedWordServer word(scenario);
  auto app = MakeWord();
  EXPECT_EQ(app->GetBuild(), "14.0.7015.1000");
  auto docs = app->GetDocuments();
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(Outcome([&] {
                COleDispatchDriver::InvokeHelper([&] { docs->Add({MakeVariantMissing(), MakeVariantBool(false)}); });
              }),
              "COleException " + std::to_string(RPC_E_CALL_REJECTED));
  EXPECT_TRUE(docs->Add({MakeVariantMissing(), MakeVariantBool(false)}));
  EXPECT_EQ(app->GetBackgroundPrintingStatus(), 2);
  EXPECT_EQ(app->GetBackgroundPrintingStatus(), 1);
  EXPECT_EQ(app->GetBackgroundPrintingStatus(), 0);
  EXPECT_EQ(app->GetBackgroundPrintingStatus(), 0);
}

TEST(WordStandInFiles, SavedDocumentsOpenAsSavedAndTemplatesAreChecked) {
  ScratchFolder scratch;
  ScopedWordServer word;
  auto app = MakeWord();
  auto docs = app->GetDocuments();
  auto doc = docs->Add({MakeVariantMissing(), MakeVariantBool(false)});
  doc->GetContent()->PutText("Dear patient");
  const std::string saved = scratch / "letter.docx";
  doc->SaveAs({MakeVariantText(saved), MakeVariantLong(12)});
  Word::DocumentFile file;
  ASSERT_TRUE(Word::ParseDocumentFile(ScratchFolder::Read(saved), &file));
  EXPECT_EQ(file.format, 12);
  EXPECT_EQ(file.text, "Dear patient");
  EXPECT_EQ(docs->Open({MakeVariantText(saved)})->GetContent()->GetText(), "Dear patient");
  EXPECT_EQ(docs->Open({MakeVariantText(scratch.Write("a.txt", "plain"))})->GetContent()->GetText(), "plain");
  EXPECT_EQ(docs->Open({MakeVariantText(scratch.Write("b.doc", "\xD0\xCF\x11\xE0rest"))})->GetContent()->GetText(), "");
  // Opening a missing file fails with kErrorCannotOpen.
  EXPECT_EQ(Outcome([&] { TypedCall([&] { docs->Open({MakeVariantText(scratch / "missing.doc")}); }); }),
            "_com_error " + std::to_string(Word::kErrorCannotOpen));

  struct Case {
    const char* name;
    const char* bytes;
    const char* outcome;
  };
  const std::string wrongType = "COleDispatchException " + std::to_string(Word::kErrorTemplateType);
  // Documents.Add with a template path checks the file's first bytes against its extension. The
  // head in the "zip" cases is accepted only with .dotx, the head in the "legacy" cases only with
  // .dot, and a .dot with neither head is accepted.
  const Case cases[] = {
      {"zip.dot", "PK\x03\x04", wrongType.c_str()},
      {"legacy.dotx", "\xD0\xCF\x11\xE0", wrongType.c_str()},
      {"zip.dotx", "PK\x03\x04", "ok"},
      {"legacy.dot", "\xD0\xCF\x11\xE0", "ok"},
      {"text.dot", "hello", "ok"},
  };
  for (const Case& c : cases) {
    const std::string path = scratch.Write(c.name, c.bytes);
    EXPECT_EQ(Outcome([&] {
                COleDispatchDriver::InvokeHelper([&] { docs->Add({MakeVariantText(path), MakeVariantBool(true)}); });
              }),
              c.outcome)
        << c.name;
  }
  // A template path in quotes is the path inside them.
  const std::string quoted = "\"" + saved + "\"";
  // Surrounding quotes are stripped from a template path, so the saved document serves as the
  // template and its text comes through.
  EXPECT_EQ(docs->Add({MakeVariantText(quoted), MakeVariantBool(false)})->GetContent()->GetText(), "Dear patient");
}

TEST(WordStandInFiles, DamagedDocumentFilesAreRefused) {
  Word::DocumentFile good;
  good.text = "a\nb";
  good.dataSource = "C:\\data.txt";
  good.protection = 2;
  good.sections = "100100 111111";
  const std::string bytes = Word::SerializeDocumentFile(good);
  Word::DocumentFile back;
  ASSERT_TRUE(Word::ParseDocumentFile(bytes, &back));
  EXPECT_EQ(back.text, good.text);
  EXPECT_EQ(back.dataSource, good.dataSource);
  EXPECT_EQ(back.protection, 2);
  EXPECT_EQ(back.sections, good.sections);

  const std::string magic = "ZqWordStandIn 1\n";
  // Each entry is damaged in one way: a wrong version, a byte count that disagrees with the bytes
  // that follow (5 for "ab", or 2 before "abc"), a huge or negative count, non-numeric content, a
  // section list with a bad or trailing character, or a line without a blank.
  const char* const damaged[] = {
      "ZqWordStandIn 2\n", "text 5\nab\n",         "text 99999999999\nab\n", "text -1\n\n", "text 2\nabc\n",
      "format 1\nx\n",     "sections 6\n10010x\n", "sections 7\n100100 \n",  "noblank\n",
  };
  for (const char* tail : damaged) {
    // Entries that already carry a header line are used as they are. The others get the good
    // header in front, so each one tests a single damaged record.
    const std::string input = std::string(tail).rfind("ZqWordStandIn", 0) == 0 ? tail : magic + tail;
    Word::DocumentFile file;
    // A refused parse must leave the output struct as it was, shown by this preset text.
    file.text = "untouched";
    EXPECT_FALSE(Word::ParseDocumentFile(input, &file)) << tail;
    EXPECT_EQ(file.text, "untouched");
  }
  Word::DocumentFile file;
  // An unknown record is skipped by its byte count (3 for "xyz"), and the records after it are
  // still read.
  EXPECT_TRUE(Word::ParseDocumentFile(magic + "unknown 3\nxyz\ntext 1\nq\n", &file));
  EXPECT_EQ(file.text, "q");
}

TEST(WordStandInFiles, StoriesFieldsAndFontsSurviveSavingAndDamagedOnesAreRefused) {
  Word::DocumentFile good;
  good.sections = "110000 000001";
  good.text = "Dear \xABName\xBB,\r";
  good.headersFooters["header.1.2"] = "First page";
  good.headersFooters["footer.2.3"] = "";
  // Each field names its story, a kind, a start offset, a length and its code. The merge field
  // covers bytes 5 to 10 of the main text, which are the six bytes between "Dear " and ",". A code
  // may contain quotes and a line break.
  good.fields = {{"main", Word::kFieldMergeField, 5, 6, "MERGEFIELD Name"},
                 {"header.1.2", Word::kFieldIncludeText, 0, 5, "\"C:\\\\a b.rtf\"\r\nsecond line"},
                 {"main", Word::kFieldFormTextInput, 11, 0, ""}};
  good.fonts = {{"main", 0, 4, "Times New Roman"}, {"header.1.2", 6, 4, "Arial"}};
  Word::DocumentFile back;
  ASSERT_TRUE(Word::ParseDocumentFile(Word::SerializeDocumentFile(good), &back));
  EXPECT_EQ(back, good);

  // Files without the new records read as before and are written as before.
  Word::DocumentFile old;
  old.text = "plain";
  // Records are written in a fixed order: format, protection, datasource, sections, text. Each is
  // a name and a byte count, then those bytes on the next line; for example "protection 2" is
  // followed by "-1". Header, field and font records are only written when present.
  EXPECT_EQ(Word::SerializeDocumentFile(old),
            "ZqWordStandIn 1\nformat 1\n0\nprotection 2\n-1\ndatasource 0\n\nsections 6\n100100\ntext 5\nplain\n");

  // A document with two sections and the four-byte main text "abcd"; each damaged tail below is
  // appended to it.
  const std::string head = "ZqWordStandIn 1\nsections 13\n100100 100100\ntext 4\nabcd\n";
  const char* const damaged[] = {
      "header.3.1 1\nx\n",                                 // a section the document does not have
      "field 12\nmain 59 3 2 \n",                          // past the end of the text
      "field 13\nmain 59 -1 1 \n",                         // before its start
      "field 11\nmain 59 0 0\n",                           // no blank before the code
      "field 13\nheader.1.1 59 0 1 \n",                    // the header holds no text
      "field 13\nheader.1.4 59 0 0 \n",                    // no such header
      "field 12\nother 59 0 0 \n",                         // no such story
      "field 12\nmain 59 0 2 \nfield 12\nmain 59 1 2 \n",  // fields overlap
      "font 9\nmain 2 3 \n",                               // a font run past the end
      "font 8\nmain 0 1\n",                                // no blank before the name
  };
  for (const char* tail : damaged) {
    Word::DocumentFile file;
    file.text = "untouched";
    EXPECT_FALSE(Word::ParseDocumentFile(head + tail, &file)) << tail;
    EXPECT_EQ(file.text, "untouched");
  }
  Word::DocumentFile file;
  // A field may sit in a header only when that header has a record. The field line ends with a
  // blank followed by its code, which here is empty; "header.2.3 59 0 2 " is the 18 bytes counted.
  ASSERT_TRUE(Word::ParseDocumentFile(head + "header.2.3 2\nhf\nfield 18\nheader.2.3 59 0 2 \n", &file));
  EXPECT_EQ(file.headersFooters["header.2.3"], "hf");
  ASSERT_EQ(file.fields.size(), 1u);
  EXPECT_EQ(file.fields[0].code, "");
}

TEST(WordStandInScenarioFile, SettingsAndRulesParseAndBadFilesAreRefused) {
  Word::Scenario scenario;
  // This text mixes a comment line, CRLF and LF line ends, hex codes in either case, "*" as a
  // member, an unknown key that is ignored, and a save whose text starts with a blank.
  ASSERT_TRUE(Word::ParseScenarioFile(
      "# Word 2010, closed by the user\r\nbuild=14.0.7015.1000\nfailingProbes=2\nprintingStatus=3\n"
      "connectionPoint=0\ncontentRange=0\ngoneCode=0x80010108\nfail=0 Application.Visible 2 dispatch 0x800A1416\n"
      "fail=1 * 1 com 0x800706ba\nclose=2 Application.Activate 1 0x800706BA\nunknown=ignored\n"
      "user=0 1500 save  Two  blanks\r\nuser=2 86400000 quit\n",
      &scenario));
  EXPECT_EQ(scenario.build, "14.0.7015.1000");
  EXPECT_EQ(scenario.failingProbes, 2);
  EXPECT_EQ(scenario.printingStatus, 3);
  EXPECT_FALSE(scenario.connectionPoint);
  EXPECT_FALSE(scenario.contentRange);
  EXPECT_EQ(scenario.goneCode, RPC_E_DISCONNECTED);
  ASSERT_EQ(scenario.failures.size(), 2u);
  EXPECT_EQ(scenario.failures[0].member, "Application.Visible");
  EXPECT_EQ(scenario.failures[0].nth, 2);
  EXPECT_EQ(scenario.failures[0].form, FailureForm::DispatchException);
  EXPECT_EQ(scenario.failures[0].code, MakeHResult(0x800A1416u));
  EXPECT_EQ(scenario.failures[1].instance, 1);
  // The member "*" is stored as an empty member name.
  EXPECT_EQ(scenario.failures[1].member, "");
  EXPECT_EQ(scenario.failures[1].code, RPC_S_SERVER_UNAVAILABLE);
  ASSERT_TRUE(scenario.userClose);
  EXPECT_EQ(scenario.userClose->instance, 2);
  // The close line's gone code in uppercase hex reads as the same constant as the fail line's
  // lowercase code.
  EXPECT_EQ(scenario.userClose->goneCode, RPC_S_SERVER_UNAVAILABLE);
  // The text to save is the rest of the line after "save ", blanks and all.
  ASSERT_EQ(scenario.userActions.size(), 2u);
  EXPECT_EQ(scenario.userActions[0].instance, 0);
  EXPECT_EQ(scenario.userActions[0].afterMilliseconds, 1500);
  EXPECT_EQ(scenario.userActions[0].kind, Word::UserAction::Kind::SaveText);
  // The line end CR is dropped, but the blank after "save " stays part of the text.
  EXPECT_EQ(scenario.userActions[0].bytes, " Two  blanks");
  EXPECT_EQ(scenario.userActions[1].instance, 2);
  EXPECT_EQ(scenario.userActions[1].afterMilliseconds, 86400000);
  EXPECT_EQ(scenario.userActions[1].kind, Word::UserAction::Kind::Quit);

  // Each line is refused on its own terms. Examples: counts out of range, a flag other than 0 or
  // 1, a code without "0x" or longer than 32 bits, nth 0, an unknown form or action, a missing
  // code, a "*" member on close, a delay over one day (86400000 ms), extra text after quit, a save
  // with no text, a negative instance, and a missing delay.
  const char* const bad[] = {
      "no equals sign\n",
      "failingProbes=1001\n",
      "failingProbes=-1\n",
      "connectionPoint=yes\n",
      "goneCode=800706BA\n",
      "goneCode=0x1234567890\n",
      "fail=0 Application.Visible 0 com 0x80004005\n",
      "fail=0 Application.Visible 1 loud 0x80004005\n",
      "fail=0 Application.Visible 1 com\n",
      "close=0 * 1\n",
      "user=0 100 shout x\n",
      "user=0 86400001 quit\n",
      "user=0 100 quit now\n",
      "user=0 100 save\n",
      "user=-1 100 quit\n",
      "user=0 quit\n",
  };
  for (const char* text : bad) {
    Word::Scenario untouched;
    untouched.build = "kept";
    EXPECT_FALSE(Word::ParseScenarioFile(text, &untouched)) << text;
    EXPECT_EQ(untouched.build, "kept");
  }
  // One byte over kMaxScenarioFileSize is refused even though every byte is a comment.
  EXPECT_FALSE(Word::ParseScenarioFile(std::string(Word::kMaxScenarioFileSize + 1, '#'), &scenario));

  // A refusal names the line and what is wrong with it.
  std::string manyUsers;
  // One line more than kMaxScenarioUserActions allows, so the refusal names that extra line.
  for (size_t i = 0; i <= Word::kMaxScenarioUserActions; ++i)
    manyUsers += "user=0 1 quit\n";
  const struct {
    std::string text;
    size_t line;
    std::string reason;
  } refused[] = {
      {"# a comment\nbuild=1\nfailingProbes=1001\n", 3,
       "\"failingProbes=1001\" is out of range, does not parse or is out of place"},
      {"build=1\r\nquit\n", 2, "no \"=\" in \"quit\""},
      {manyUsers, Word::kMaxScenarioUserActions + 1, "more than 100 user lines"},
      {std::string(Word::kMaxScenarioFileSize + 1, '#'), 0, "it is larger than 65536 bytes"},
  };
  for (const auto& c : refused) {
    ScenarioRefusal refusal;
    EXPECT_FALSE(Word::ParseScenarioFile(c.text, &scenario, &refusal));
    EXPECT_EQ(refusal.line, c.line) << c.reason;
    EXPECT_EQ(refusal.reason, c.reason);
  }
}

TEST(WordStandInRegistered, ARegistryEntryNamesTheScenarioAndTheJournal) {
  ScratchFolder scratch;
  const std::string scenario = scratch.Write("word.scenario", "build=15.0.1\n");
  const std::string journal = scratch / "journal.txt";
  const std::string registry = scratch / "registry";
  std::filesystem::create_directory(registry);
  std::filesystem::permissions(registry, std::filesystem::perms::owner_all);
  scratch.Write("registry/HKEY_CLASSES_ROOT.reg", std::string("[Word.Application\\CLSID]\n@=") +
                                                      Word::kApplicationClsid + "\n[Word.Application\\StandIn]\n" +
                                                      "Scenario=" + scenario + "\nJournal=" + journal + "\n");
  std::filesystem::permissions(registry + "/HKEY_CLASSES_ROOT.reg",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Held in an optional so it can be reset at the end, before the journal is read.
  std::optional<ScopedRegistryFolder> registryFolder(std::in_place, registry);
  Word::RegisterServer();
  // With the test server cleared, creation goes through the registered entry. The build then comes
  // from the scenario file; the previous server is restored afterwards.
  auto previous = Word::SetServer(nullptr);
  {
    auto first = MakeWord();
    auto second = MakeWord();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->GetBuild(), "15.0.1");
    second->PutVisible(true);
  }
  Word::SetServer(previous);
  registryFolder.reset();
  // The journal file holds one "\n"-ended line per call, each prefixed with its instance number.
  EXPECT_EQ(ScratchFolder::Read(journal), "1 Application.Build get\n2 Application.Visible put VT_BOOL:true\n");
}

TEST(WordStandInTemplates, AnInstalledAddInIsListedAmongTheTemplates) {
  ScratchFolder scratch;
  ScopedWordServer word;
  auto app = MakeWord();
  const std::string path = scratch.Write("letter.dot", "Dear <<Name>>");
  auto addIns = app->GetAddIns();
  auto templates = app->GetTemplates();
  // At first the only template is Normal.dotm. Items are numbered from 1.
  EXPECT_EQ(templates->GetCount(), 1);
  EXPECT_EQ(templates->Item(MakeVariantLong(1))->GetName(), "Normal.dotm");
  // An add-in added with install true is listed as template 2, and that template opens as a
  // document with the file's text.
  auto addIn = addIns->Add(MakeVariantText(path), MakeVariantBool(true));
  EXPECT_EQ(addIn->GetPath() + "/" + addIn->GetName(), path);
  ASSERT_EQ(templates->GetCount(), 2);
  auto loaded = templates->Item(MakeVariantLong(2));
  EXPECT_EQ(loaded->GetName(), "letter.dot");
  EXPECT_EQ(loaded->OpenAsDocument()->GetContent()->GetText(), "Dear <<Name>>");
  // Uninstalling drops the add-in from Templates, but it stays in AddIns until Delete.
  addIn->PutInstalled(false);
  EXPECT_EQ(templates->GetCount(), 1);
  EXPECT_EQ(addIns->GetCount(), 1);
  addIns->Item(MakeVariantLong(1))->Delete();
  EXPECT_EQ(addIns->GetCount(), 0);
  EXPECT_EQ(Outcome([&] {
              TypedCall([&] { addIns->Add(MakeVariantText(scratch / "missing.dot"), MakeVariantBool(true)); });
            }),
            "_com_error " + std::to_string(Word::kErrorTemplateNotFound));
}

// A scenario's user, on the manual clock: a minute after Word is made they
// make a new main text of the open document (its fields and fonts there go,
// its headers stay) and save it; a minute later they quit.
TEST(WordStandInUserActions, AScenariosUserSavesANewTextAndQuits) {
  // GetMessage below waits on this virtual clock, so each turn of the loop jumps to the next due
  // user action. The minutes seen are therefore 1 and 2.
  ZqClock::ScopedVirtualTimeClock clock;
  ScratchFolder scratch;
  Word::DocumentFile before;
  before.text = "Dear \xABName\xBB.";
  before.headersFooters["header.1.1"] = "Letterhead";
  before.fields = {{"main", Word::kFieldMergeField, 5, 6, "MERGEFIELD Name"}};
  before.fonts = {{"main", 0, 4, "Serif"}, {"header.1.1", 0, 6, "Sans"}};
  const std::string path = scratch.Write("letter.doc", Word::SerializeDocumentFile(before));
  Word::Scenario scenario;
  ASSERT_TRUE(Word::ParseScenarioFile("user=0 60000 save Changed by hand\nuser=0 120000 quit\n", &scenario));
  ScopedWordServer word(scenario);
  auto app = MakeWord();
  ASSERT_TRUE(app);
  // The user's save goes to this opened file.
  auto document = app->GetDocuments()->Open({MakeVariantText(path)});
  std::shared_ptr<IConnectionPoint> point;
  ASSERT_EQ(app->FindConnectionPoint(&point), S_OK);
  auto sink = std::make_shared<RecordingSink>();
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(sink, &cookie), S_OK);

  const int64_t start = clock.MonotonicNanoseconds();
  std::vector<int64_t> minutes;
  MSG msg;
  while (sink->calls.empty() && GetMessage(&msg)) {
    DispatchMessage(&msg);
    minutes.push_back((clock.MonotonicNanoseconds() - start) / 60000000000);
    // Checked after the first action, which is the save. The main text is replaced, fields and
    // font runs in the main story are dropped, and the header and its font run stay.
    if (minutes.size() == 1) {
      Word::DocumentFile saved;
      ASSERT_TRUE(Word::ParseDocumentFile(ScratchFolder::Read(path), &saved));
      EXPECT_EQ(saved.text, "Changed by hand");
      EXPECT_EQ(saved.headersFooters, before.headersFooters);
      EXPECT_TRUE(saved.fields.empty());
      EXPECT_EQ(saved.fonts, (std::vector<Word::DocumentFile::FontRun>{{"header.1.1", 0, 6, "Sans"}}));
      // Word shows what the user typed.
      EXPECT_EQ(document->GetContent()->GetText(), "Changed by hand");
    }
  }
  EXPECT_EQ(minutes, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(sink->calls, std::vector<DISPID>{Word::kQuitEventDispid});
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  const std::vector<std::string> journal = word.Journal();
  // Each user action is journalled once under instance 1 as a "User." call.
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "1 User.SaveText call"), 1) << testing::PrintToString(journal);
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "1 User.Quit call"), 1);
}

// The user's actions run on this thread's message loop at their virtual time;
// their Quit reaches the listeners there, and an instance released first never acts.
TEST(WordStandInUserActions, RunThroughTheThreadsLoopAtTheirTime) {
  using Kind = Word::UserAction::Kind;
  ZqClock::ScopedVirtualTimeClock clock;
  ScratchFolder scratch;
  const std::string path = scratch.Write("note.docx", "first");
  Word::Scenario scenario;
  // Instance 1 writes "second" at 7 minutes and quits at 12. Instance 2 would quit at 1 minute.
  scenario.userActions = {
      {1, 7 * 60000, Kind::WriteFile, "second"}, {1, 12 * 60000, Kind::Quit, ""}, {2, 60000, Kind::Quit, ""}};
  ScopedWordServer word(scenario);
  auto app = MakeWord();
  ASSERT_TRUE(app);
  app->GetDocuments()->Open({MakeVariantText(path)});
  std::shared_ptr<IConnectionPoint> point;
  ASSERT_EQ(app->FindConnectionPoint(&point), S_OK);
  auto sink = std::make_shared<RecordingSink>();
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(sink, &cookie), S_OK);
  // A second instance that is released before its minute comes.
  MakeWord().reset();

  const int64_t start = clock.MonotonicNanoseconds();
  std::vector<std::string> seen;
  MSG msg;
  // The loop stops once the quit event reaches the sink.
  while (sink->calls.empty() && GetMessage(&msg)) {
    DispatchMessage(&msg);
    seen.push_back(std::to_string((clock.MonotonicNanoseconds() - start) / 60000000000) +
                   " min: " + ScratchFolder::Read(path));
  }
  // The first message comes at 7 minutes, not 1: the released instance's action never runs.
  EXPECT_EQ(seen, (std::vector<std::string>{"7 min: second", "12 min: second"}));
  EXPECT_EQ(sink->calls, std::vector<DISPID>{Word::kQuitEventDispid});
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  // Instance 2 leaves no line in the journal, and the Unadvise is journalled after the user's
  // quit.
  EXPECT_EQ(word.Journal(),
            (std::vector<std::string>{"1 Application.Documents get", "1 Documents.Open call VT_BSTR:\"" + path + "\"",
                                      "1 ApplicationEvents2.Advise call", "1 User.WriteFile call", "1 User.Quit call",
                                      "1 ApplicationEvents2.Unadvise call"}));
  EXPECT_EQ(Outcome([&] { TypedCall([&] { app->GetBuild(); }); }),
            "_com_error " + std::to_string(RPC_S_SERVER_UNAVAILABLE));
  clock.Advance(60 * 60000);
  // An hour later nothing is queued, so no user action was left pending.
  EXPECT_FALSE(PeekMessage(&msg, PM_REMOVE));
}
