// Tests of the Word stand-in's mail merge: the data source form, merging to a new document and to e-mail.
#include <gtest/gtest.h>

#include "platform/com/comerror.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/mfcole/oledispatchdriver.h"
#include "platform/word/documentfile.h"
#include "platform/word/word_testing.h"

namespace {

// Names come from the first line; fields are separated by tab or comma and lines end in CR LF, LF
// or CR. Quoted values may hold the separator, line breaks and doubled quotes.
TEST(WordMergeData, DelimitedTextParsesAndDamagedDataIsRefused) {
  using Records = std::vector<std::vector<std::string>>;
  struct Case {
    const char* text;
    std::vector<std::string> names;
    Records records;
  };
  // The fourth case shows blank lines skipped, short lines padded with empty values and long lines
  // cut to the name count. The last case shows the first line's tab chosen as separator, so later
  // commas are data.
  const Case cases[] = {
      {"Name\tCity\r\nAnn\tBonn\r\nBob\tKiel\r\n", {"Name", "City"}, {{"Ann", "Bonn"}, {"Bob", "Kiel"}}},
      {"Name,City\nAnn,Bonn", {"Name", "City"}, {{"Ann", "Bonn"}}},
      {"Name,Note\r\"Smith, Ann\",\"said \"\"hi\"\"\r\nand left\"\r",
       {"Name", "Note"},
       {{"Smith, Ann", "said \"hi\"\r\nand left"}}},
      {"A\tB\tC\n\n1\n\n1\t2\t3\t4\n", {"A", "B", "C"}, {{"1", "", ""}, {"1", "2", "3"}}},
      {"Only", {"Only"}, {}},
      {"A,B\n,\n", {"A", "B"}, {{"", ""}}},
      {"A\t\"x,y\"\n1,2\t3\n", {"A", "x,y"}, {{"1,2", "3"}}},
  };
  for (const Case& c : cases) {
    Word::MergeData data;
    ASSERT_TRUE(Word::ParseMergeData(c.text, &data)) << c.text;
    EXPECT_EQ(data.names, c.names) << c.text;
    EXPECT_EQ(data.records, c.records) << c.text;
  }
  // These cover an empty text, only line ends, an empty name, an unclosed quote, text after a
  // closing quote and an empty quoted name. A refused parse leaves the output untouched.
  const char* const damaged[] = {"", "\r\n\n", "A,,B\n", "A,B\n\"open,1\n", "A,B\n\"x\"y,1\n", "\"\"\n1\n"};
  for (const char* text : damaged) {
    Word::MergeData data;
    data.names = {"untouched"};
    EXPECT_FALSE(Word::ParseMergeData(text, &data)) << text;
    EXPECT_EQ(data.names, std::vector<std::string>{"untouched"});
  }
  // This builds kMaxMergeFieldNames plus one names, one more than allowed.
  std::string wide = "A";
  for (size_t i = 0; i < Word::kMaxMergeFieldNames; ++i)
    wide += ",A";
  Word::MergeData data;
  EXPECT_FALSE(Word::ParseMergeData(wide, &data));
  // This builds one name and kMaxMergeRecords plus one records. Dropping the leading "A\n" turns
  // the first "1" into the name, leaving kMaxMergeRecords records.
  std::string tall = "A\n";
  for (size_t i = 0; i <= Word::kMaxMergeRecords; ++i)
    tall += "1\n";
  EXPECT_FALSE(Word::ParseMergeData(tall, &data));
  // The same lines less the first name: the maximum of records exactly.
  EXPECT_TRUE(Word::ParseMergeData(tall.substr(2), &data));
}

// Members are built in declaration order, so the scratch folder and the scoped server exist before
// app is created through the dispatch driver.
class WordMerge : public testing::Test {
 protected:
  // A letter: "Dear «First»," with a picture field after it, a merge field in
  // the header of its one section, the greeting in a font.
  std::shared_ptr<Word::Document> OpenTemplate(const std::string& data) {
    Word::DocumentFile letter;
    // Offsets: "Dear " takes 0 to 4, «first» takes the 7 characters 5 to 11, "," is 12, "\r" is 13
    // and "P" is 14. Field records read story, type, start, length and code; font runs read story,
    // start, length and font.
    letter.text =
        "Dear \xAB"
        "first\xBB,\rP";
    letter.sections = "100000";
    letter.headersFooters["header.1.1"] =
        "For \xAB"
        "First\xBB";
    letter.fields = {{"main", Word::kFieldMergeField, 5, 7, "MERGEFIELD first"},
                     {"main", Word::kFieldIncludePicture, 14, 1, "\"p.bmp\""},
                     {"header.1.1", Word::kFieldMergeField, 4, 7, "MERGEFIELD \"First\" \\* MERGEFORMAT"}};
    letter.fonts = {{"main", 0, 4, "Script"}, {"main", 5, 7, "Bold"}};
    const std::string path = scratch.Write("letter.zqw", Word::SerializeDocumentFile(letter));
    auto doc = app->GetDocuments()->Open({MakeVariantText(path)});
    if (!data.empty()) {
      // OpenDataSource gets 14 arguments, with the data file's path first. Empty data leaves the
      // template with no data source.
      std::vector<VARIANT> args(14, MakeVariantText(""));
      args[0] = MakeVariantText(scratch.Write("data.txt", data));
      doc->GetMailMerge()->OpenDataSource(args);
    }
    return doc;
  }

  ScratchFolder scratch;
  ScopedWordServer word;
  std::shared_ptr<Word::Application> app = [] {
    COleDispatchDriver driver;
    EXPECT_TRUE(driver.CreateDispatch("Word.Application"));
    return std::dynamic_pointer_cast<Word::Application>(driver.m_lpDispatch);
  }();
};

// For Ann the 7-character field becomes 3 characters, so the picture moves from 14 to 10. The
// second record starts at 12, after "Dear Ann,\rP" and '\f'. "Dear Bob Long," is 14 characters, so
// its picture lands at 12+15=27 and its Bold run at 17 with length 8.
TEST_F(WordMerge, ToANewDocumentRepeatsTheTemplateOncePerRecord) {
  auto doc = OpenTemplate("First\tEmail\r\nAnn\tann@example.org\r\nBob Long\tbob@example.org\r\n");
  auto merge = doc->GetMailMerge();
  EXPECT_EQ(merge->GetMainDocumentType(), 0);
  EXPECT_EQ(merge->GetDestination(), 0);
  merge->Execute(MakeVariantBool(false));
  auto docs = app->GetDocuments();
  ASSERT_EQ(docs->GetCount(), 2);
  auto merged = docs->Item(MakeVariantLong(2));
  EXPECT_EQ(merged->GetFullName(), "Letters1");
  EXPECT_FALSE(merged->GetSaved());
  EXPECT_EQ(merged->GetMailMerge()->GetMainDocumentType(), -1);
  const Word::DocumentFile contents = merged->Contents();
  EXPECT_EQ(contents.text, "Dear Ann,\rP\fDear Bob Long,\rP");
  EXPECT_EQ(contents.sections, "100000 100000");
  EXPECT_EQ(contents.headersFooters,
            (std::map<std::string, std::string>{{"header.1.1", "For Ann"}, {"header.2.1", "For Bob Long"}}));
  // The merge fields became their values in their font; other fields stay.
  EXPECT_EQ(contents.fields,
            (std::vector<Word::DocumentFile::Field>{{"main", Word::kFieldIncludePicture, 10, 1, "\"p.bmp\""},
                                                    {"main", Word::kFieldIncludePicture, 27, 1, "\"p.bmp\""}}));
  EXPECT_EQ(contents.fonts,
            (std::vector<Word::DocumentFile::FontRun>{
                {"main", 0, 4, "Script"}, {"main", 5, 3, "Bold"}, {"main", 12, 4, "Script"}, {"main", 17, 8, "Bold"}}));
  EXPECT_EQ(merged->GetSections()->GetCount(), 2);
  EXPECT_EQ(merged->GetSections()->Item(2)->GetHeaders()->Item(1)->GetRange()->GetText(), "For Bob Long");
  // The template itself is unchanged.
  EXPECT_EQ(doc->GetContent()->GetText(),
            "Dear \xAB"
            "first\xBB,\rP");
}

TEST_F(WordMerge, ToEmailSendsOneMailPerRecordAndMakesNoDocument) {
  // Bob's address is empty, yet a mail is still journaled for him.
  auto doc = OpenTemplate("First,Person_Email_Internal\nAnn,ann@example.org\nBob,\n");
  auto merge = doc->GetMailMerge();
  merge->PutDestination(2);
  merge->PutMailAddressFieldName("person_email_internal");
  merge->PutMailSubject("Your visit");
  // Clearing the journal leaves only Execute and the notes it makes, in order.
  word.Server().ClearJournal();
  merge->Execute(MakeVariantBool(false));
  EXPECT_EQ(
      word.Journal(),
      (std::vector<std::string>{
          "1 MailMerge.Execute call VT_BOOL:false",
          "1 MailMerge.SendMail call VT_BSTR:\"ann@example.org\", VT_BSTR:\"Your visit\", VT_BSTR:\"Dear Ann,\\rP\"",
          "1 MailMerge.SendMail call VT_BSTR:\"\", VT_BSTR:\"Your visit\", VT_BSTR:\"Dear Bob,\\rP\""}));
  EXPECT_EQ(app->GetDocuments()->GetCount(), 1);
}

// Each case opens a fresh template and expects the error code TypedCall surfaces as _com_error. It
// also checks that a failed merge adds no document, then closes the template before the next case.
TEST_F(WordMerge, ExecuteFailsWhereWordWould) {
  const std::string notAvailable = std::to_string(Word::kErrorNotAvailable);
  struct Case {
    const char* name;
    std::string data;  // empty: no data source attached
    std::function<void(Word::MailMerge&)> prepare;
    std::string outcome;
  };
  // "no merge document" puts the type back to -1 after OpenDataSource set it to 0. "damaged data"
  // holds an unclosed quote.
  const Case cases[] = {
      {"no data source", "", [](Word::MailMerge&) {}, notAvailable},
      {"no merge document", "First\nAnn\n", [](Word::MailMerge& m) { m.PutMainDocumentType(-1); }, notAvailable},
      {"printer", "First\nAnn\n", [](Word::MailMerge& m) { m.PutDestination(1); }, notAvailable},
      {"e-mail without address field", "First\nAnn\n", [](Word::MailMerge& m) { m.PutDestination(2); }, notAvailable},
      {"e-mail with an address field the data lacks", "First\nAnn\n",
       [](Word::MailMerge& m) {
         m.PutDestination(2);
         m.PutMailAddressFieldName("Email");
       },
       notAvailable},
      {"damaged data", "First\n\"Ann\n", [](Word::MailMerge&) {}, std::to_string(Word::kErrorCannotOpen)},
  };
  for (const Case& c : cases) {
    auto doc = OpenTemplate(c.data);
    auto merge = doc->GetMailMerge();
    c.prepare(*merge);
    std::string outcome = "ok";
    try {
      TypedCall([&] { merge->Execute(MakeVariantBool(false)); });
    } catch (const _com_error& e) {
      outcome = std::to_string(e.Error());
    }
    EXPECT_EQ(outcome, c.outcome) << c.name;
    EXPECT_EQ(app->GetDocuments()->GetCount(), 1) << c.name;
    doc->Close(MakeVariantLong(0), MakeVariantBool(false), MakeVariantBool(false));
  }
  auto doc = OpenTemplate("First\nAnn\n");
  std::string outcome;
  try {
    // 4 is outside the accepted range 0 to 3, so the put itself fails with E_INVALIDARG.
    TypedCall([&] { doc->GetMailMerge()->PutDestination(4); });
  } catch (const _com_error& e) {
    outcome = std::to_string(e.Error());
  }
  EXPECT_EQ(outcome, std::to_string(E_INVALIDARG));
}

}  // namespace
