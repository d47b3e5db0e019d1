// Tests of the field-code engine over the Word stand-in: tags, their files, fonts and marks, form fields, budgets.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "libraries/zqsystemutilitieslib/fileutils.h"
#include "libraries/zqwordprocessorlib/msworddocument.h"
#include "libraries/zqwordprocessorlib/wordtest_testing.h"
#include "platform/clock/clock.h"
#include "platform/cximage/cximage.h"
#include "platform/file/cfile.h"
#include "platform/file/filesystem.h"
#include "platform/sessionend/sessionend_testing.h"
#include "platform/word/documentfile.h"

using MsWord::CMSWordApp;
using MsWord::CMSWordDocument;

namespace {

int CountLines(const std::vector<std::string>& journal, const std::string& part) {
  return static_cast<int>(std::count_if(journal.begin(), journal.end(),
                                        [&](const std::string& line) { return line.find(part) != std::string::npos; }));
}

class FieldTagsTest : public WordTest {
 protected:
  FieldTagsTest() {
    Start();
    app.emplace();
  }
  ~FieldTagsTest() override {
    document.reset();
    app.reset();
  }

  // Opens a stand-in document in Word and wraps it; files are the request's own.
  void Open(const Word::DocumentFile& file, std::vector<std::string> files = {}) {
    doc = app->OpenDocumentObject(scratch.Write("letter.doc", Word::SerializeDocumentFile(file)));
    ASSERT_TRUE(doc);
    document = std::make_shared<CMSWordDocument>(doc);
    document->m_requestFiles = std::move(files);
  }
  void Open(const std::string& text, std::vector<std::string> files = {}) {
    Word::DocumentFile file;
    file.text = text;
    Open(file, std::move(files));
  }
  Word::DocumentFile Contents() const { return doc->Contents(); }

  // A 3 x 2 picture saved as a BMP file in the scratch folder.
  std::string FixtureImage() const {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 3;
    info.bmiHeader.biHeight = 2;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits);
    std::fill_n(static_cast<BYTE*>(bits), 16, BYTE{0x7F});
    CxImage image;
    EXPECT_TRUE(image.CreateFromHBITMAP(bitmap));
    DeleteObject(bitmap);
    const std::string path = scratch / "picture.bmp";
    EXPECT_TRUE(image.Save(path, CXIMAGE_FORMAT_BMP));
    return path;
  }

  std::optional<CMSWordApp> app;
  std::shared_ptr<Word::Document> doc;
  std::shared_ptr<CMSWordDocument> document;
};

TEST_F(FieldTagsTest, TagsBecomeTheirFilesTextAsTheGrammarSays) {
  const std::string hello = scratch.Write("hello.txt", "Hello");
  const std::string braced = scratch.Write("{x", "Braced");
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      // The tag ends at the "}" that balances it; its text splits at the first blank.
      {"a {ZQRTF " + hello + "} b", "a Hello b"},
      {"a {ZQRTF " + braced + "}} b", "a Braced b"},  // braces in the path; every "}" at the end goes
      {"a {ZQrtf " + hello + "} b", "a Hello b"},     // the type in any letter case
      {"a {ZQRTFretainformatting " + hello + "} b", "a Hello b"},
      // A second blank belongs to the argument, which then names no file.
      // (A tag that is removed takes a blank beside it: Word's smart cut and paste is on.)
      {"a {ZQRTF  " + hello + "} b", "a b"},
      {"{ZQRTF " + hello + "}{ZQRTF " + hello + "}", "HelloHello"},
      {"no tags at all", "no tags at all"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Open(c.text, {hello, braced});
    document->ProcessFieldTags(false);
    EXPECT_EQ(Contents().text, c.expected);
    EXPECT_TRUE(Contents().fields.empty());  // unlinked into ordinary text
  }
}

TEST_F(FieldTagsTest, WithoutRetainFormattingTheTextTakesTheTagsFontAndLosesItsOuterMarks) {
  const std::string marked = scratch.Write("marked.txt", "\r\nfirst\r\nsecond\r\n");
  Word::DocumentFile file;
  struct Case {
    const char* keyword;
    const char* text;
    const char* font;  // of the inserted text
  };
  const Case cases[] = {
      {"RTF", "x\rfirst\rsecond\ry", "Tag font"},
      {"RTFRETAINFORMATTING", "x\r\rfirst\rsecond\r\ry", Word::kIncludedTextFont},
      {"RTFRetainFormatting", "x\rfirst\rsecond\ry", "Tag font"},  // options are case-sensitive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    const std::string tag = std::string("{ZQ") + c.keyword + " " + marked + "}";
    file.text = "x\r" + tag + "\ry";
    file.fonts = {{"main", 2, static_cast<int32_t>(tag.size()), "Tag font"}};
    Open(file, {marked});
    document->ProcessFieldTags(false);
    const Word::DocumentFile after = Contents();
    EXPECT_EQ(after.text, c.text);
    // The run that covers the inserted text's middle names its font.
    std::string font = "<none>";
    for (const auto& run : after.fonts)
      if (run.start <= 4 && run.start + run.length > 4)
        font = run.name;
    EXPECT_EQ(font, c.font);
  }
}

TEST_F(FieldTagsTest, AnEmptyResultStaysLinkedAndSmartCutPasteIsRestored) {
  const std::string empty = scratch.Write("empty.txt", "");
  Open("a {ZQRTF " + empty + "} b", {empty});
  document->ProcessFieldTags(false);
  const Word::DocumentFile after = Contents();
  EXPECT_EQ(after.text, "a  b");  // the blank beside the tag was not taken with it
  ASSERT_EQ(after.fields.size(), 1u);
  EXPECT_EQ(after.fields[0].type, Word::kFieldIncludeText);
  const std::vector<std::string> journal = Journal();
  EXPECT_EQ(CountLines(journal, "Field.Unlink"), 0);
  const auto off = std::find(journal.begin(), journal.end(), "1 Options.SmartCutPaste put VT_BOOL:false");
  ASSERT_NE(off, journal.end());
  EXPECT_NE(std::find(off, journal.end(), "1 Options.SmartCutPaste put VT_BOOL:true"), journal.end());
}

TEST_F(FieldTagsTest, OnlyFilesOfTheRequestAreEverUsed) {
  const std::string own = scratch.Write("own.txt", "Own");
  const std::string outside = scratch.Write("outside.txt", "Secret");
  const std::string quoted = scratch.Write("a\"b.txt", "Quoted");
  ASSERT_EQ(symlink(outside.c_str(), (scratch / "link.txt").c_str()), 0);
  // A log of the worker lies in the private folder too, but no request wrote it.
  const std::string log = FileUtils::CombinePaths(FileUtils::GetZqTempPath(), "ZqLog_test.log");
  { CFile(log, CFile::modeCreate | CFile::modeWrite).Write("log line", 8); }
  struct Case {
    std::string path;
  };
  const Case cases[] = {{outside}, {scratch / "link.txt"}, {log}, {quoted}, {scratch / "missing.txt"}, {""}};
  for (const Case& c : cases) {
    for (const char* type : {"RTF", "IMAGE", "IMAGENOFILE"}) {
      SCOPED_TRACE(c.path + " " + type);
      ClearJournal();
      // The link and the quoted name are on the list: only their target counts.
      Open(std::string("a {ZQ") + type + " " + c.path + "} b", {own, scratch / "link.txt", quoted});
      document->ProcessFieldTags(false);
      EXPECT_EQ(Contents().text, "a b");
      EXPECT_EQ(CountLines(Journal(), "Fields.Add"), 0);
    }
  }
  const std::vector<std::string> lines = LogLines();
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.find(outside) != std::string::npos; }),
            lines.end());
  ZqFile::DeleteFile(log);

  // The request's own file is used, also when named through another spelling of its path.
  Open("a {ZQRTF " + scratch.Path() + "/./own.txt} b", {own});
  document->ProcessFieldTags(false);
  EXPECT_EQ(Contents().text, "a Own b");
}

TEST_F(FieldTagsTest, StoredRichTextBecomesAnRtfPartThatGoesWithTheDocument) {
  const std::string stored = "{\\rtf1\\ansi Narrative {\\b text}\\par}";
  Open("a {ZQRTFNOFILE " + stored + "} b");
  document->ProcessFieldTags(false);
  EXPECT_EQ(Contents().text.substr(0, 12), "a Narrative ");
  ASSERT_EQ(document->m_tempFiles.size(), 1u);
  const std::string part = document->m_tempFiles[0];
  EXPECT_NE(part.find("MergeRTF_ZqParse_Temp_2999_"), std::string::npos) << part;
  struct stat status {};
  ASSERT_EQ(lstat(part.c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  document.reset();
  EXPECT_NE(lstat(part.c_str(), &status), 0);  // deleted with the document object
}

TEST_F(FieldTagsTest, ImagesBecomePicturesAndNoFileImagesComeThroughABmpCopy) {
  const std::string png = FixtureImage();
  Open("a {ZQIMAGE " + png + "} b {ZQIMAGENOFILE " + png + "} c", {png});
  document->ProcessFieldTags(false);
  const std::string text = Contents().text;
  EXPECT_NE(text.find(std::string("a ") + Word::kPictureMarker + png + "] b "), std::string::npos) << text;
  ASSERT_EQ(document->m_tempFiles.size(), 1u);
  const std::string bmp = document->m_tempFiles[0];
  EXPECT_NE(text.find(std::string(Word::kPictureMarker) + bmp + "] c"), std::string::npos) << text;
  CxImage copy;
  ASSERT_TRUE(copy.Load(bmp, CXIMAGE_FORMAT_BMP));
  EXPECT_EQ(copy.GetWidth(), 3u);
  document.reset();
  EXPECT_FALSE(FileUtils::DoesExist(bmp));
}

TEST_F(FieldTagsTest, WhenAllImageNamesAreTakenTheImageFileItselfIsInserted) {
  const std::string png = FixtureImage();
  const std::string base = FileUtils::CombinePaths(
      FileUtils::GetZqTempPath(), "TempImage" + std::to_string(static_cast<int>(ZqClock::WallSeconds())));
  std::vector<std::string> taken;
  for (int n = 0; n < 1000; ++n) {
    char suffix[16];
    snprintf(suffix, sizeof suffix, "_%03d.bmp", n);
    taken.push_back(scratch.Write(base.substr(scratch.Path().size() + 1) + suffix, ""));
  }
  Open("{ZQIMAGENOFILE " + png + "}", {png});
  document->ProcessFieldTags(false);
  EXPECT_EQ(Contents().text, std::string(Word::kPictureMarker) + png + "]");
  EXPECT_TRUE(document->m_tempFiles.empty());
  for (const std::string& file : taken)
    EXPECT_EQ(ScratchFolder::Read(file), "");  // none was overwritten
  for (const std::string& file : taken)
    ZqFile::DeleteFile(file);
}

// A keyword of another type and a tag without its closing brace stay in
// place, so every pass would find them again until the budget of 3000 finds
// is spent: a pass that changed nothing ends the call with the budget's fault
// at once. Passes that change the story spend the budget find by find.
TEST_F(FieldTagsTest, TagsThatStayEndTheCallWithTheBudgetsFault) {
  std::string removed;
  for (int i = 0; i < 3001; ++i)
    removed += "{ZQRTF x}";
  struct Case {
    std::string text;
    int finds;  // of "{ZQ", the last one finding nothing unless the budget ended it
    std::string after;
  };
  const Case cases[] = {
      {"a {ZQUNKNOWN x} b", 2, "a {ZQUNKNOWN x} b"},
      {"a {ZQRTF x b", 2, "a {ZQRTF x b"},
      // The first pass removes a tag (its file does not exist); the second
      // finds only the tag that stays.
      {"{ZQRTF x}a {ZQUNKNOWN x} b", 3 + 2, "a {ZQUNKNOWN x} b"},
      // 3000 tags removed in the first pass; the 3001st find throws.
      {removed, 3001, "{ZQRTF x}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    ClearJournal();
    Open(c.text);
    EXPECT_EQ(Outcome([&] { document->ProcessFieldTags(false); }),
              "CZqException line 487: The document has too many embedded Pelmora-specific field tags!");
    EXPECT_EQ(CountLines(Journal(), "Find.Execute call VT_BSTR:\"{ZQ\""), c.finds);
    EXPECT_EQ(Contents().text, c.after);
  }
}

TEST_F(FieldTagsTest, ATagsEndIsFoundByReadingItsTextOnceHoweverDeeplyItNests) {
  // Braces nested deeper than the first piece the engine reads, and a
  // balanced pair beyond it: the tag ends at the brace that balances it.
  const std::string nested = std::string(5000, '{') + std::string(5000, '}');
  ClearJournal();
  Open("a {ZQRTF " + nested + "} b {c}");
  document->ProcessFieldTags(false);
  EXPECT_EQ(Contents().text, "a b {c}");  // the file named does not exist, so the tag goes
  const std::vector<std::string> journal = Journal();
  EXPECT_EQ(CountLines(journal, "Find.Execute call VT_BSTR:\"}\""), 0);
  // Two pieces, then the tag's own text.
  EXPECT_EQ(CountLines(journal, "Range.Text get"), 3);
}

// Stored rich text writes a brace of its text escaped ("\{", "\}") and a
// backslash doubled: in a tag of it (RTF with NOFILE) they are text, and the
// tag ends at the brace that balances it. In any other tag a backslash is an
// ordinary character.
TEST_F(FieldTagsTest, ABraceThatStoredRichTextEscapesIsText) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"an escaped open brace", "Ann,{ZQRTFNOFILE {\\rtf1\\ansi a \\{ b\\par}}.", "Ann,a { b."},
      {"an escaped close brace", "Dear {ZQRTFNOFILE {\\rtf1\\ansi a \\} b\\par}}.", "Dear a } b."},
      {"an escaped close brace at the text's end", "Dear {ZQRTFNOFILE {\\rtf1\\ansi a \\}}}.", "Dear a }."},
      {"an escaped backslash before an open brace", "Dear {ZQRTFNOFILE {\\rtf1\\ansi a \\\\{\\b b}\\par}}.",
       "Dear a \\b."},
      {"an escaped backslash before the close brace", "Dear {ZQRTFNOFILE {\\rtf1\\ansi a\\\\}}.", "Dear a\\."},
      {"the keyword in any letter case", "Dear {ZQrtfNOFILE {\\rtf1\\ansi a \\} b\\par}}.", "Dear a } b."},
      // Not stored rich text: "\}" ends the tag, whose file does not exist.
      {"a tag of a file", "Dear {ZQRTF x\\} b}.", "Dear b}."},
      {"NOFILE only in the argument", "Dear {ZQRTF NOFILE\\} b}.", "Dear b}."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(c.text);
    EXPECT_EQ(Outcome([&] { document->ProcessFieldTags(false); }), "ok");
    EXPECT_EQ(Contents().text, c.expected);
  }
}

// A tag without its closing brace is read to the story's end once in each
// pass that looks for its end, however often it would be found again.
TEST_F(FieldTagsTest, ATagWithoutItsEndIsReadOnceForEachPass) {
  const std::string hello = scratch.Write("hello.txt", "Hello");
  struct Case {
    const char* name;
    std::string text;
    std::string after;
    int reads;  // of the story's text: Range.Text
  };
  const std::string rest(10000, 'x');
  const Case cases[] = {
      // Two pieces (4096 characters, then the rest).
      {"plain", "a {ZQRTF x b" + rest, "a {ZQRTF x b" + rest, 2},
      {"stored rich text, its close brace escaped", "a {ZQRTFNOFILE {\\rtf1 a \\} b\\}" + rest,
       "a {ZQRTFNOFILE {\\rtf1 a \\} b\\}" + rest, 2},
      // A tag replaced in the first pass changes the story: the open tag is
      // read again in the second pass, which changes nothing and ends the
      // call. The replaced tag takes five reads: its end, its text and three
      // looks at its result.
      {"after a tag that is replaced", "{ZQRTF " + hello + "} a {ZQRTF x b" + rest, "Hello a {ZQRTF x b" + rest,
       5 + 2 + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearJournal();
    Open(c.text, {hello});
    EXPECT_EQ(Outcome([&] { document->ProcessFieldTags(false); }),
              "CZqException line 487: The document has too many embedded Pelmora-specific field tags!");
    EXPECT_TRUE(Contents().text == c.after) << "the document changed";
    EXPECT_EQ(CountLines(Journal(), "Range.Text get"), c.reads);
  }
}

TEST_F(FieldTagsTest, TagAndFormFieldPassesStopAtTheSessionEnd) {
  const std::string hello = scratch.Write("hello.txt", "Hello");
  // The session ends at the first look, as the tag passes begin; at the
  // second, as the first tag is found, or, in a text without tags, as the
  // form-field passes begin.
  struct Case {
    std::string text;
    uint64_t endsAtLook;
  };
  const Case cases[] = {
      {"a {ZQRTF " + hello + "} b", 1}, {"a {ZQRTF " + hello + "} b", 2}, {"Name ZQTEXTFORMFIELD", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " " + std::to_string(c.endsAtLook));
    Open(c.text, {hello});
    ZqSessionEnd::ScopedSessionEnd ended(c.endsAtLook);
    EXPECT_THROW(document->ProcessFieldTags(false), ZqSessionEnd::SessionEndedError);
    EXPECT_EQ(Contents().text, c.text);
  }
}

TEST_F(FieldTagsTest, FormFieldMarkersBecomeTextFormFieldsInOnePass) {
  Open("Name ZQTEXTFORMFIELD and age ZQTEXTFORMFIELD.\rNext");
  document->ProcessFieldTags(false);
  const Word::DocumentFile after = Contents();
  EXPECT_EQ(after.text,
            std::string("Name ") + Word::kFormFieldResult + " and age " + Word::kFormFieldResult + ".\rNext");
  ASSERT_EQ(after.fields.size(), 2u);
  EXPECT_EQ(after.fields[0].type, Word::kFieldFormTextInput);
  const std::vector<std::string> journal = Journal();
  EXPECT_EQ(CountLines(journal, "FormFields.Add"), 2);
  // Two passes: the first finds both markers, the second none.
  EXPECT_EQ(CountLines(journal, "Find.Execute call VT_BSTR:\"ZQTEXTFORMFIELD\""), 4);
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(FieldTagsTest, HeadersAndFootersOnlyWhenAskedAndOnlyWhereTheyExist) {
  const std::string hello = scratch.Write("hello.txt", "Hello");
  Word::DocumentFile file;
  file.sections = "110100";  // headers 1 and 2 and footer 1 exist
  file.text = "main {ZQRTF " + hello + "}";
  file.headersFooters = {{"header.1.1", "h1 {ZQRTF " + hello + "}"},
                         {"header.1.2", "h2 ZQTEXTFORMFIELD"},
                         {"header.1.3", "h3 {ZQRTF " + hello + "}"},  // does not exist
                         {"footer.1.1", "f1 {ZQRTF " + hello + "}"}};
  for (const bool headersAndFooters : {false, true}) {
    SCOPED_TRACE(headersAndFooters);
    Open(file, {hello});
    document->ProcessFieldTags(headersAndFooters);
    const Word::DocumentFile after = Contents();
    EXPECT_EQ(after.text, "main Hello");
    std::map<std::string, std::string> expected = file.headersFooters;
    if (headersAndFooters) {
      expected["header.1.1"] = "h1 Hello";
      expected["header.1.2"] = std::string("h2 ") + Word::kFormFieldResult;
      expected["footer.1.1"] = "f1 Hello";
    }
    EXPECT_EQ(after.headersFooters, expected);
  }
}

TEST_F(FieldTagsTest, SaveImageToTempFileMakesAPrivateBmpOnTheDocumentsList) {
  Open("text");
  const std::string png = FixtureImage();
  CxImage image;
  ASSERT_TRUE(image.Load(png, CXIMAGE_FORMAT_BMP));
  HBITMAP bitmap = image.MakeBitmap(nullptr);
  const std::string answer = document->SaveImageToTempFile(bitmap);
  DeleteObject(bitmap);
  ASSERT_EQ(document->m_tempFiles.size(), 1u);
  EXPECT_EQ(answer, "{ZQIMAGE " + document->m_tempFiles[0] + "}");
  struct stat status {};
  ASSERT_EQ(lstat(document->m_tempFiles[0].c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(document->SaveImageToTempFile(nullptr), "");
  EXPECT_EQ(document->m_tempFiles.size(), 1u);
}

}  // namespace
