// Tests of the Word stand-in's text: live ranges, deletion, fonts, search, fields and form fields.
#include <gtest/gtest.h>

#include "platform/com/comerror.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/mfcole/oledispatchdriver.h"
#include "platform/word/documentfile.h"
#include "platform/word/word_testing.h"

namespace {

// Runs the call through TypedCall and turns its outcome into a string, "ok" or "_com_error " plus
// the code, so failures can be compared with EXPECT_EQ.
std::string Outcome(const std::function<void()>& call) {
  try {
    TypedCall(call);
  } catch (const _com_error& e) {
    return "_com_error " + std::to_string(e.Error());
  }
  return "ok";
}

class WordText : public testing::Test {
 protected:
  std::shared_ptr<Word::Document> Open(const Word::DocumentFile& contents) {
    // Each open writes a new numbered file to the scratch folder, so documents opened within one
    // test never share a path.
    const std::string path = scratch.Write("doc" + std::to_string(++m_count) + ".zqw", SerializeDocumentFile(contents));
    return app->GetDocuments()->Open({MakeVariantText(path)});
  }
  std::shared_ptr<Word::Document> OpenText(const std::string& text) {
    Word::DocumentFile contents;
    contents.text = text;
    return Open(contents);
  }
  // A range of the main text from start to end.
  static std::shared_ptr<Word::Range> RangeOf(Word::Document& doc, LONG start, LONG end) {
    // The whole-content range is narrowed Start first, so Start never passes the old End. If end
    // is below start, PutEnd pulls Start down and the result is end..end.
    auto range = doc.GetContent();
    range->PutStart(start);
    range->PutEnd(end);
    return range;
  }
  static std::vector<VARIANT> FindArgs(const std::string& text, int16_t matchCase) {
    // Execute reads only the first two of these seven arguments: the text and the match-case flag.
    return {MakeVariantText(text), MakeVariantShort(matchCase), MakeVariantShort(0), MakeVariantShort(0),
            MakeVariantShort(0),   MakeVariantShort(0),         MakeVariantShort(-1)};
  }

  // Members are built in order: the scratch folder, then the scripted server registered as
  // Word.Application, then app, whose CreateDispatch needs that server. They are destroyed in
  // reverse order.
  ScratchFolder scratch;
  ScopedWordServer word;
  std::shared_ptr<Word::Application> app = [] {
    COleDispatchDriver driver;
    EXPECT_TRUE(driver.CreateDispatch("Word.Application"));
    return std::dynamic_pointer_cast<Word::Application>(driver.m_lpDispatch);
  }();

 private:
  int m_count = 0;
};

TEST_F(WordText, RangesMoveWithEveryEditOfTheirStory) {
  struct Case {
    LONG editStart;
    LONG editEnd;
    const char* text;
    LONG start;  // of the watched range 3..6 afterwards
    LONG end;
  };
  // Each case edits a fresh "0123456789" while a range over 3..6 is watched. Deleting 5..8, for
  // example, keeps its start at 3 and pulls its end from 6 back to 5.
  const Case cases[] = {
      {1, 1, "xx", 5, 8},   // inserted before it
      {3, 3, "xx", 5, 8},   // at its start: comes before it
      {4, 4, "xx", 3, 8},   // inside: widens it
      {6, 6, "xx", 3, 6},   // at its end: stays outside
      {8, 8, "xx", 3, 6},   // after it
      {0, 2, "", 1, 4},     // deleted before it
      {2, 4, "", 2, 4},     // deletion covering its start
      {5, 8, "", 3, 5},     // deletion covering its end
      {2, 8, "", 2, 2},     // deletion covering all of it
      {4, 5, "abc", 3, 8},  // replaced inside it
  };
  for (const Case& c : cases) {
    auto doc = OpenText("0123456789");
    auto watched = RangeOf(*doc, 3, 6);
    auto edit = RangeOf(*doc, c.editStart, c.editEnd);
    // PutText erases and inserts through the story, which moves every live range of it, watched
    // included.
    edit->PutText(c.text);
    // The edit range itself ends up covering exactly the new text.
    EXPECT_EQ(edit->GetStart(), c.editStart) << c.editStart << c.text;
    EXPECT_EQ(edit->GetEnd(), c.editStart + static_cast<LONG>(strlen(c.text)));
    EXPECT_EQ(watched->GetStart(), c.start) << c.editStart << "-" << c.editEnd << " " << c.text;
    EXPECT_EQ(watched->GetEnd(), c.end) << c.editStart << "-" << c.editEnd << " " << c.text;
  }
  // Positions are clamped to the story and keep Start <= End.
  auto doc = OpenText("0123456789");
  // 2..4 becomes 7..7 when Start passes End, 0..0 when End goes below zero, and 0..10 when End
  // goes past the story.
  auto range = RangeOf(*doc, 2, 4);
  range->PutStart(7);
  EXPECT_EQ(range->GetEnd(), 7);
  range->PutEnd(-5);
  EXPECT_EQ(range->GetStart(), 0);
  range->PutEnd(99);
  EXPECT_EQ(range->GetEnd(), 10);
  EXPECT_EQ(range->GetText(), "0123456789");
}

TEST_F(WordText, DeleteTakesANeighbouringBlankOnlyWithSmartCutPaste) {
  struct Case {
    const char* text;
    LONG start;
    LONG end;
    bool smart;
    const char* after;
    LONG result;
  };
  // In "a TAG b" over 2..5, the range starts with T, ends with G and has a blank on each side, so
  // smart cut takes the blank at 5 too. In "Dear Ann: \rShipped" the deleted \r has a blank only
  // before it, so that blank stays.
  const Case cases[] = {
      {"a TAG b", 2, 5, true, "a b", 1},  // between two blanks: the following one goes too
      {"a TAG b", 2, 5, false, "a  b", 1},
      // A blank on one side only is the text's own and stays.
      {"TAG b", 0, 3, true, " b", 1},
      {"a TAG", 2, 5, true, "a ", 1},
      {"a TAG.", 2, 5, true, "a .", 1},
      {"a  TAG", 3, 6, true, "a  ", 1},
      {"Dear Ann: \rShipped", 10, 11, true, "Dear Ann: Shipped", 1},
      {"a TAG b", 1, 5, true, "a b", 1},  // the range begins with a blank: nothing more
      {"abc", 1, 1, true, "ac", 1},       // an empty range takes the character after it
      {"abc", 3, 3, true, "abc", 0},      // nothing after it
  };
  for (const Case& c : cases) {
    auto doc = OpenText(c.text);
    auto range = RangeOf(*doc, c.start, c.end);
    // Options belong to the application shared by all cases, so the default is checked at the
    // start of each case and restored at its end.
    auto options = range->GetApplication()->GetOptions();
    EXPECT_TRUE(options->GetSmartCutPaste());
    options->PutSmartCutPaste(c.smart);
    EXPECT_EQ(range->Delete(), c.result) << c.text;
    EXPECT_EQ(doc->GetContent()->GetText(), c.after) << c.text << " smart " << c.smart;
    options->PutSmartCutPaste(true);
  }
  // The journal holds both the put, with its value rendered as "VT_BOOL:false", and the delete.
  const auto journal = word.Journal();
  EXPECT_NE(std::find(journal.begin(), journal.end(), "1 Options.SmartCutPaste put VT_BOOL:false"), journal.end());
  EXPECT_NE(std::find(journal.begin(), journal.end(), "1 Range.Delete call"), journal.end());
}

TEST_F(WordText, FontsFollowTheTextAndAreSaved) {
  Word::DocumentFile contents;
  contents.text = "plain bold";
  // The run gives Arial Bold to the four characters from 6, "bold", and no run covers "plain ".
  contents.fonts = {{"main", 6, 4, "Arial Bold"}};
  auto doc = Open(contents);
  EXPECT_EQ(RangeOf(*doc, 6, 10)->GetFont()->GetName(), "Arial Bold");
  // 4..8 is "n bo", whose fonts differ; the empty range at 8 takes the font of character 7.
  EXPECT_EQ(RangeOf(*doc, 4, 8)->GetFont()->GetName(), "");  // mixed
  EXPECT_EQ(RangeOf(*doc, 8, 8)->GetFont()->GetName(), "Arial Bold");
  // Text typed over characters takes their font; a font read from one range goes onto another.
  RangeOf(*doc, 6, 10)->PutText("heavy");
  const auto bold = RangeOf(*doc, 6, 11)->GetFont();
  RangeOf(*doc, 6, 11)->PutText("x");
  // Putting the font read from 6..11 onto "plain" yields two runs, five characters from 0 and one
  // from 6, because the blank at 5 keeps its old font.
  RangeOf(*doc, 0, 5)->PutFont(bold);
  EXPECT_EQ(doc->Contents().fonts,
            (std::vector<Word::DocumentFile::FontRun>{{"main", 0, 5, "Arial Bold"}, {"main", 6, 1, "Arial Bold"}}));
  // The put is journaled with the font's name as its value.
  EXPECT_EQ(word.Journal().back(), "1 Range.Font put VT_BSTR:\"Arial Bold\"");
}

TEST_F(WordText, FindMovesTheRangeOntoEachHitInTurn) {
  // In this 35-character text, "{ZQ" starts at 6 and 32, "{zq" at 20, and "}" at 14 and 30.
  auto doc = OpenText("Hello {ZQRTF a} and {zqimage b} {ZQ");
  struct Case {
    LONG start;
    LONG end;
    const char* wanted;
    int16_t matchCase;
    std::vector<LONG> hits;  // the starts found, in order, until Execute finds nothing
  };
  // Case-insensitive search finds all three openers, while case-sensitive search skips the
  // lower-case one at 20. The empty range at 25 searches 25..35, but the only "{zq" lies before
  // it.
  const Case cases[] = {
      {0, 35, "{ZQ", 0, {6, 20, 32}}, {0, 35, "{ZQ", -1, {6, 32}},
      {0, 12, "{ZQ", 0, {6, 20, 32}},  // after a hit the search goes on to the end of the story
      {0, 5, "{ZQ", 0, {}},            // a range without the text
      {25, 25, "{zq", -1, {}},         // an empty range searches to the end: nothing here
      {10, 10, "}", 0, {14, 30}},     {0, 35, "", 0, {}},
  };
  for (const Case& c : cases) {
    auto range = RangeOf(*doc, c.start, c.end);
    std::vector<LONG> hits;
    auto find = range->GetFind();
    find->ClearFormatting();
    // Each hit moves range, and the next call continues after it. The cap of ten keeps a search
    // that never ends from hanging the test.
    while (find->Execute(FindArgs(c.wanted, c.matchCase)) && hits.size() < 10) {
      hits.push_back(range->GetStart());
      EXPECT_EQ(range->GetEnd() - range->GetStart(), static_cast<LONG>(strlen(c.wanted)));
    }
    EXPECT_EQ(hits, c.hits) << c.start << " " << c.wanted << " " << c.matchCase;
  }
  // Moving the range through itself starts a fresh search inside it.
  auto range = RangeOf(*doc, 0, 35);
  auto find = range->GetFind();
  ASSERT_TRUE(find->Execute(FindArgs("{ZQ", 0)));
  range->PutEnd(35);
  ASSERT_TRUE(find->Execute(FindArgs("{ZQ", 0)));
  // All seven arguments are journaled with their variant types.
  EXPECT_EQ(word.Journal().back(),
            "1 Find.Execute call VT_BSTR:\"{ZQ\", VT_I2:0, VT_I2:0, VT_I2:0, VT_I2:0, VT_I2:0, VT_I2:-1");
  EXPECT_EQ(range->GetStart(), 6);
}

TEST_F(WordText, FieldsShowTheirResultAndUnlinkIntoText) {
  const std::string rtf = scratch.Write("part.rtf", "{\\rtf1 Included\\par}");
  const std::string plain = scratch.Write("part.txt", "line one\r\nline two\n");
  Word::DocumentFile standIn;
  standIn.text = "from a document";
  const std::string zqw = scratch.Write("part.zqw", Word::SerializeDocumentFile(standIn));
  // The scoped converter recognises the RTF file by its text and turns it into "\r\nIncluded\r\n".
  // The field shows that as "\rIncluded\r", and the plain file's CRLF and LF line ends likewise
  // show as \r.
  std::optional<ScopedRtfTextConverter> converter(std::in_place, [](const std::string& bytes) {
    return bytes.find("Included") != std::string::npos ? std::string("\r\nIncluded\r\n") : std::string("?");
  });
  struct Case {
    int32_t type;
    std::string code;
    std::string result;
    std::string font;
  };
  // Included text shows in kIncludedTextFont, while other results keep the Tag font of the text
  // they replace. The doubled backslashes of the picture code appear single in its result, and a
  // missing file shows an error text instead of failing.
  const Case cases[] = {
      {Word::kFieldIncludePicture, "\"C:\\\\pics\\\\a b.bmp\"", "[picture C:\\pics\\a b.bmp]", "Tag"},
      {Word::kFieldIncludeText, "\"" + rtf + "\"", "\rIncluded\r", Word::kIncludedTextFont},
      {Word::kFieldIncludeText, "\"" + plain + "\"", "line one\rline two\r", Word::kIncludedTextFont},
      {Word::kFieldIncludeText, "\"" + zqw + "\"", "from a document", Word::kIncludedTextFont},
      {Word::kFieldIncludeText, "\"" + scratch / "missing.rtf" + "\"", "Error! Not a valid filename.", "Tag"},
      {Word::kFieldMergeField, "MERGEFIELD \"Last Name\"", "\xABLast Name\xBB", "Tag"},
      {Word::kFieldFormTextInput + 1, "OTHER", "", ""},  // an empty result shows the font before it
  };
  // Each case starts from "Re: {TAG} end" with the Tag font on {TAG}, 4..9, and turns that tag
  // into the field.
  for (const Case& c : cases) {
    Word::DocumentFile contents;
    contents.text = "Re: {TAG} end";
    contents.fonts = {{"main", 4, 5, "Tag"}};
    auto doc = Open(contents);
    auto tag = RangeOf(*doc, 4, 9);
    // A range after the tag must still cover "end" once a result of a different length has
    // replaced the tag.
    auto later = RangeOf(*doc, 10, 13);
    auto field = doc->GetFields()->Add(tag, MakeVariantLong(c.type), MakeVariantText(c.code), MakeVariantMissing());
    EXPECT_EQ(doc->GetContent()->GetText(), "Re: " + c.result + " end") << c.code;
    auto result = field->GetResult();
    EXPECT_EQ(result->GetText(), c.result);
    EXPECT_EQ(result->GetFont()->GetName(), c.font) << c.code;
    EXPECT_EQ(later->GetText(), "end");
    EXPECT_EQ(doc->GetFields()->GetCount(), 1);
    const Word::DocumentFile saved = doc->Contents();
    // The saved field records story, type, start, result length and code.
    EXPECT_EQ(
        saved.fields,
        (std::vector<Word::DocumentFile::Field>{{"main", c.type, 4, static_cast<int32_t>(c.result.size()), c.code}}));
    // Unlink removes the field from the document and from its saved form, but leaves the result
    // behind as plain text.
    field->Unlink();
    EXPECT_EQ(doc->GetFields()->GetCount(), 0);
    EXPECT_TRUE(doc->Contents().fields.empty());
    EXPECT_EQ(doc->GetContent()->GetText(), "Re: " + c.result + " end");
  }
  // A field's result is live: its own range and a range taken from it move apart.
  auto doc = OpenText("ab");
  // The field goes in at the empty range 1..1, so "ab" becomes "a[picture p]b" with the result at
  // 1..12.
  auto field = doc->GetFields()->Add(RangeOf(*doc, 1, 1), MakeVariantLong(Word::kFieldIncludePicture),
                                     MakeVariantText("p"), MakeVariantMissing());
  auto result = field->GetResult();
  // The range taken from the result is narrowed to its last character and deleted, which also
  // shrinks the field's own result. The ">" typed at 0 then shifts that result to start at 2.
  result->PutStart(result->GetEnd() - 1);
  result->Delete();
  RangeOf(*doc, 0, 0)->PutText(">");
  EXPECT_EQ(field->GetResult()->GetText(), "[picture p");
  EXPECT_EQ(doc->Contents().fields[0].start, 2);

  // Once the scoped converter is gone, including the RTF file fails with kErrorCannotOpen.
  converter.reset();
  auto other = OpenText("x");
  EXPECT_EQ(Outcome([&] {
              other->GetFields()->Add(RangeOf(*other, 0, 1), MakeVariantLong(Word::kFieldIncludeText),
                                      MakeVariantText(rtf), MakeVariantMissing());
            }),
            "_com_error " + std::to_string(Word::kErrorCannotOpen));
  // A range taken from a different document is refused with E_INVALIDARG.
  EXPECT_EQ(Outcome([&] {
              other->GetFields()->Add(RangeOf(*doc, 0, 1), MakeVariantLong(Word::kFieldIncludePicture),
                                      MakeVariantText("p"), MakeVariantMissing());
            }),
            "_com_error " + std::to_string(E_INVALIDARG));
}

TEST_F(WordText, FormFieldsTakeThePlaceOfTheirMarkers) {
  auto doc = OpenText("A ZQTEXTFORMFIELD and ZQTEXTFORMFIELD.");
  auto range = doc->GetContent();
  auto find = range->GetFind();
  int added = 0;
  // The cap of five keeps the loop from running on without end.
  while (find->Execute({MakeVariantText("ZQTEXTFORMFIELD")}) && added < 5) {
    const LONG start = range->GetStart();
    doc->GetFormFields()->Add(range, Word::kFieldFormTextInput);
    ++added;
    // Resetting from the new field to the end of the content also clears the searched mark, so the
    // next Execute searches the rest of the text afresh.
    range->PutStart(start);
    range->PutEnd(doc->GetContent()->GetEnd());
  }
  EXPECT_EQ(added, 2);
  EXPECT_EQ(doc->GetFormFields()->GetCount(), 2);
  EXPECT_EQ(doc->GetContent()->GetText(),
            std::string("A ") + Word::kFormFieldResult + " and " + Word::kFormFieldResult + ".");
  // The starts 2 and 12 follow from a five-character form field result replacing each marker.
  EXPECT_EQ(doc->Contents().fields,
            (std::vector<Word::DocumentFile::Field>{{"main", Word::kFieldFormTextInput, 2, 5, "FORMTEXT"},
                                                    {"main", Word::kFieldFormTextInput, 12, 5, "FORMTEXT"}}));
  // Type 71 is refused with E_INVALIDARG.
  EXPECT_EQ(Outcome([&] { doc->GetFormFields()->Add(doc->GetContent(), 71); }),
            "_com_error " + std::to_string(E_INVALIDARG));
}

TEST_F(WordText, HeadersAndFootersHaveTheirOwnStories) {
  Word::DocumentFile contents;
  contents.text = "main";
  contents.sections = "100001 010000";
  // Header and footer texts are keyed by kind, section and index, matching the Item numbers used
  // to reach them below.
  contents.headersFooters["header.1.1"] = "Top {ZQ";
  contents.headersFooters["footer.1.3"] = "Even";
  auto doc = Open(contents);
  auto sections = doc->GetSections();
  auto header = sections->Item(1)->GetHeaders()->Item(1);
  EXPECT_TRUE(header->GetExists());
  auto range = header->GetRange();
  EXPECT_EQ(range->GetText(), "Top {ZQ");
  // Find works within the header's own story and, without match case, finds "{ZQ" at 4.
  ASSERT_TRUE(range->GetFind()->Execute({MakeVariantText("{zq")}));
  EXPECT_EQ(range->GetStart(), 4);
  // Replacing it gives "Top page" without touching the footer or the main text.
  range->PutText("page");
  EXPECT_EQ(sections->Item(1)->GetFooters()->Item(3)->GetRange()->GetText(), "Even");
  auto second = sections->Item(2)->GetHeaders()->Item(2);
  EXPECT_TRUE(second->GetExists());
  EXPECT_FALSE(sections->Item(2)->GetHeaders()->Item(1)->GetExists());
  // Writing to a header that had no text adds it to the saved map as "header.2.2".
  second->GetRange()->PutText("Second");
  EXPECT_EQ(doc->GetContent()->GetText(), "main");
  const auto saved = doc->Contents();
  EXPECT_EQ(saved.headersFooters, (std::map<std::string, std::string>{
                                      {"footer.1.3", "Even"}, {"header.1.1", "Top page"}, {"header.2.2", "Second"}}));
  Word::DocumentFile back;
  // The saved document, headers included, must serialize and parse back.
  EXPECT_TRUE(Word::ParseDocumentFile(Word::SerializeDocumentFile(saved), &back));
}

TEST_F(WordText, EveryNewMemberIsJournaledAndCanFail) {
  struct Case {
    const char* member;
    std::function<void(Word::Document&)> call;
  };
  const Case cases[] = {
      {"Range.Start", [](Word::Document& d) { d.GetContent()->PutStart(1); }},
      {"Range.Delete", [](Word::Document& d) { d.GetContent()->Delete(); }},
      {"Range.Font", [](Word::Document& d) { d.GetContent()->GetFont(); }},
      {"Find.ClearFormatting", [](Word::Document& d) { d.GetContent()->GetFind()->ClearFormatting(); }},
      {"Find.Execute", [](Word::Document& d) { d.GetContent()->GetFind()->Execute({MakeVariantText("x")}); }},
      {"Fields.Add",
       [](Word::Document& d) {
         d.GetFields()->Add(d.GetContent(), MakeVariantLong(67), MakeVariantText("p"), MakeVariantMissing());
       }},
      {"Field.Unlink",
       [](Word::Document& d) {
         d.GetFields()->Add(d.GetContent(), MakeVariantLong(67), MakeVariantText("p"), MakeVariantMissing())->Unlink();
       }},
      {"FormFields.Add", [](Word::Document& d) { d.GetFormFields()->Add(d.GetContent(), 70); }},
      {"Options.SmartCutPaste",
       [](Word::Document& d) { d.GetContent()->GetApplication()->GetOptions()->PutSmartCutPaste(false); }},
      {"HeaderFooter.Range", [](Word::Document& d) { d.GetSections()->Item(1)->GetHeaders()->Item(1)->GetRange(); }},
      {"MailMerge.Destination", [](Word::Document& d) { d.GetMailMerge()->PutDestination(2); }},
      {"MailMerge.Execute", [](Word::Document& d) { d.GetMailMerge()->Execute(MakeVariantBool(false)); }},
  };
  for (const Case& c : cases) {
    Word::Scenario scenario;
    // Each case scripts a failure of one member. The failing server takes over for the case, and
    // the fixture's server comes back when failing goes out of scope.
    scenario.failures = {{0, c.member, 1, FailureForm::Natural, MakeHResult(0x800A1234u), "scripted"}};
    ScopedWordServer failing(scenario);
    COleDispatchDriver driver;
    ASSERT_TRUE(driver.CreateDispatch("Word.Application"));
    // The application must come from a new CreateDispatch, since only instances made while failing
    // lives follow its scenario.
    auto other = std::dynamic_pointer_cast<Word::Application>(driver.m_lpDispatch);
    Word::DocumentFile contents;
    contents.text = "text";
    const std::string path = scratch.Write("fail.zqw", Word::SerializeDocumentFile(contents));
    auto doc = other->GetDocuments()->Open({MakeVariantText(path)});
    // The scripted error must surface from the member as a _com_error carrying that code.
    EXPECT_EQ(Outcome([&] { c.call(*doc); }), "_com_error " + std::to_string(MakeHResult(0x800A1234u))) << c.member;
  }
}

TEST_F(WordText, AnAddInsFullNameJoinsItsPathAndName) {
  const std::string path = scratch.Write("merge.dotx", "PK\x03\x04");
  // FullName must equal the exact path the add-in was added from, and reading it is journaled as a
  // get.
  auto addIn = app->GetAddIns()->Add(MakeVariantText(path), MakeVariantBool(true));
  EXPECT_EQ(addIn->GetFullName(), path);
  EXPECT_EQ(word.Journal().back(), "1 AddIn.FullName get");
}

}  // namespace
