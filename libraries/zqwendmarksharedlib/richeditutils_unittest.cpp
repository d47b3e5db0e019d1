// Tests of ConvertTextFormat: every conversion pair, the stored form's headers, hidden text and narrative fields.
#include "libraries/zqwendmarksharedlib/richeditutils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "libraries/errors/zqexception.h"
#include "platform/codepage/codepage.h"

namespace {

using RichEditUtils::ConvertTextFormat;

// Every test that uses this helper passes htmlOption as false, so the writer never picks the
// defaultFont class. A null values map stands for "no merge-field map".
std::string Convert(const std::string& text, TextFormat from, TextFormat to,
                    const std::map<std::string, std::string>* values = nullptr) {
  return ConvertTextFormat(text, from, to, false, values);
}

// A header block with the given entries.
std::string Header(const std::string& entries) { return "[##ZQRTFHEADER=" + entries + "ENDZQRTFHEADER##]"; }

// Each pair here has no converter, including the out-of-range source format 9. All of them must
// yield the empty string whatever the input is.
TEST(ConvertTextFormatTest, PairsWithoutAConverterGiveTheEmptyText) {
  const std::pair<TextFormat, TextFormat> pairs[] = {
      {tfRTF, tfRTFWithHeader}, {tfRTF, tfRTFForMerge}, {tfHTML, tfRTF},          {tfHTML, tfHTML},
      {tfPlainText, tfRTF},     {tfRTFForMerge, tfRTF}, {tfHTMLForMerge, tfHTML}, {static_cast<TextFormat>(9), tfRTF},
  };
  for (const auto& [from, to] : pairs) {
    // Streaming the enums prints their numbers, which names the failing pair.
    EXPECT_EQ(Convert("{\\rtf1 x}", from, to), "") << from << " to " << to;
  }
  // With a null values map, even the stored form to tfHTMLWithMergeFields gives the empty string.
  EXPECT_EQ(Convert(Header("<MERGEFIELD=a;b;0;1;;>") + "{\\rtf1 x}", tfRTFWithHeader, tfHTMLWithMergeFields), "");
}

TEST(ConvertTextFormatTest, CopiesAndPlainText) {
  // Converting a format to itself copies the text byte for byte.
  EXPECT_EQ(Convert("{\\rtf1 a}", tfRTF, tfRTF), "{\\rtf1 a}");
  // The stored form copied to itself keeps its $HIDE$ runs, unlike the conversion to tfRTF.
  EXPECT_EQ(Convert("$HIDE$x$/HIDE$", tfRTFWithHeader, tfRTFWithHeader), "$HIDE$x$/HIDE$");
  // A trailing "\par" leaves no trailing line break: "a\par b\par " gives "a\r\nb".
  EXPECT_EQ(Convert("{\\rtf1 a\\par b\\par }", tfRTF, tfPlainText), "a\r\nb");
  EXPECT_EQ(Convert(Header("<MERGEFIELD=a;b;0;1;;>") + "{\\rtf1 a$HIDE$h$/HIDE$b}", tfRTFWithHeader, tfPlainText),
            "ab");
  EXPECT_EQ(Convert("", tfRTF, tfHTML), "");
  // A single word is wrapped twice: once in the writer's outer div and once in its paragraph div,
  // both left-aligned because no alignment word was seen.
  EXPECT_EQ(Convert("{\\rtf1 a}", tfRTF, tfHTML),
            "<div style=\"text-align: left;\"><div style=\"text-align: left;\">a</div></div>");
  // The stored form's HTML equals the HTML of the RTF left after hidden runs are dropped.
  EXPECT_EQ(Convert("$HIDE$x$/HIDE${\\rtf1 a}", tfRTFWithHeader, tfHTML), Convert("{\\rtf1 a}", tfRTF, tfHTML));
}

TEST(ConvertTextFormatTest, StoredFormToRtfDropsHiddenRunsAndHeaders) {
  struct Case {
    std::string stored;
    std::string rtf;
  };
  // Header blocks and $HIDE$ runs are dropped wherever they appear. A lone "$/HIDE$" is ordinary
  // text.
  const Case cases[] = {
      {Header("<MERGEFIELD=a;;0;1;;>") + "A$HIDE$1$/HIDE$B$HIDE$2$/HIDE$C" + Header("x") + "D$HIDE$3$/HIDE$E", "ABCDE"},
      {"keep", "keep"},
      // Unterminated markers hide the rest; nothing is copied twice.
      {"A$HIDE$rest", "A"},
      {"A[##ZQRTFHEADER=rest$HIDE$x$/HIDE$", "A"},
      {"A$HIDE$x$/HIDE$B$HIDE$y", "AB"},
      {"A$/HIDE$B", "A$/HIDE$B"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Convert(c.stored, tfRTFWithHeader, tfRTF), c.rtf) << c.stored;
  }
}

TEST(NarrativeFieldsTest, EntriesAreParsedUnescapedAndSorted) {
  std::vector<NarrativeField> fields;
  // The escapes "\;", "\>" and "\\" are undone in name, label and value. The noend entry has no
  // end or value field, yet it closes with '>'.
  RichEditUtils::ParseNarrativeFields(Header("<MERGEFIELD=b;L2;9;12;v;><MERGEFIELD=first\\;second;L\\>1;3;5;a\\\\b;>"
                                             "<MERGEFIELD=c;L3;3;4;;><MERGEFIELD=noend;L;7;>"),
                                      fields, true);
  ASSERT_EQ(fields.size(), 4u);
  // Sorting is by start, then end: c (3..4), first;second (3..5), noend (7), b (9).
  EXPECT_EQ(fields[0].name, "c");
  EXPECT_EQ(fields[1].name, "first;second");
  EXPECT_EQ(fields[1].label, "L>1");
  EXPECT_EQ(fields[1].start, 3);
  EXPECT_EQ(fields[1].end, 5);
  EXPECT_EQ(fields[1].value, "a\\b");
  EXPECT_EQ(fields[2].name, "noend");
  EXPECT_EQ(fields[2].start, 7);
  // An absent end stays 0. Sorting still places this entry by its start of 7.
  EXPECT_EQ(fields[2].end, 0);
  EXPECT_EQ(fields[3].name, "b");

  // The vector is replaced, not appended to. The entries are found without a header wrapper. The
  // unclosed second entry stops the reading, so only x remains.
  RichEditUtils::ParseNarrativeFields("<MERGEFIELD=x;;1;2;;><MERGEFIELD=open;;1;2;", fields, false);
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].name, "x");
}

TEST(NarrativeFieldsTest, LineBreaksInValuesGrowTheLaterOffsets) {
  std::vector<NarrativeField> fields;
  RichEditUtils::ParseNarrativeFields(
      "<MERGEFIELD=a;;0;5;x\ny\nz;><MERGEFIELD=same;;0;5;v;><MERGEFIELD=later;;8;9;;><MERGEFIELD=r;;20;21;p\rq\r\n;>",
      fields, true);
  ASSERT_EQ(fields.size(), 4u);
  // Each lone '\n' becomes "\r\n". That adds 2 to a's end (5 to 7), to same's end, and to later's
  // 8..9 (now 10..11).
  EXPECT_EQ(fields[0].value, "x\r\ny\r\nz");
  EXPECT_EQ(fields[0].end, 7);
  EXPECT_EQ(fields[1].end, 7);
  EXPECT_EQ(fields[2].start, 10);
  EXPECT_EQ(fields[2].end, 11);
  // A lone '\r' also gains a '\n', while "\r\n" stays as it is. r moves by a's 2 (20 to 22), and
  // its end also takes its own 1: 21 + 2 + 1 = 24.
  EXPECT_EQ(fields[3].value, "p\r\nq\r\n");
  EXPECT_EQ(fields[3].start, 22);
  EXPECT_EQ(fields[3].end, 24);
  // Offsets at the ends of the 32-bit range saturate instead of wrapping.
  RichEditUtils::ParseNarrativeFields("<MERGEFIELD=a;;0;1;\n;><MERGEFIELD=b;;99999999999;99999999999;;>", fields, true);
  // After sorting, b is fields[1]. Its start stays clamped at the 32-bit maximum even with a's
  // added line break.
  EXPECT_EQ(fields[1].start, 2147483647);
}

TEST(NarrativeFieldsTest, EscapeHelpers) {
  // The ';' at index 2 is escaped, so the first bare one is at index 4.
  EXPECT_EQ(RichEditUtils::FindUnescaped("a\\;b;c", ';', 0), 4);
  EXPECT_EQ(RichEditUtils::FindUnescaped("a;b;c", ';', 2), 3);
  // A trailing backslash escapes nothing, yet the result is still -1.
  EXPECT_EQ(RichEditUtils::FindUnescaped("abc\\", ';', 0), -1);
  EXPECT_EQ(RichEditUtils::FindUnescaped("abc", ';', 0), -1);
  // A backslash before any character is dropped, so "\x" becomes "x".
  EXPECT_EQ(RichEditUtils::UnescapeHeaderText("a\\;b\\\\c\\>\\x"), "a;b\\c>x");
  // A lone trailing backslash is kept.
  EXPECT_EQ(RichEditUtils::UnescapeHeaderText("end\\"), "end\\");
}

TEST(NarrativeFieldsTest, TextPositionsMapIntoTheNormalisedRtf) {
  // Normalised: "{\rtf1 " "Ab\r\n" "\par " "\'e9" "cd" "}" -> text "Ab\r\n\xe9" "cd"
  const std::string rtf = "{\\rtf1 Ab\\par \\'e9cd}";
  struct Case {
    int32_t textPos;
    bool isStart;
    int32_t rtfPos;
  };
  const Case cases[] = {
      {0, true, 0},   {0, false, 7}, {1, true, 8},  {4, true, 11},  {4, false, 16}, {5, true, 20},
      {5, false, 20}, {6, true, 21}, {7, true, 22}, {7, false, 22}, {99, true, 22}, {-3, true, 0},
  };
  std::vector<RichTextSegment> segments;
  RichEditUtils::SplitRtfSegments(rtf, segments);
  for (const Case& c : cases) {
    EXPECT_EQ(RichEditUtils::MapTextPositionToRtf(c.textPos, rtf, c.isStart, &segments), c.rtfPos)
        << c.textPos << (c.isStart ? " start" : " end");
    // The same table is checked with the split segments and with null, so both paths must agree.
    EXPECT_EQ(RichEditUtils::MapTextPositionToRtf(c.textPos, rtf, c.isStart, nullptr), c.rtfPos);
  }
}

TEST(ConvertTextFormatTest, StoredFormToRtfForMerge) {
  struct Case {
    const char* name;
    std::string stored;
    std::string rtf;
  };
  // Offsets count the plain text of the body after headers and hidden runs are removed: in
  // "Dear\r\nXX\r\nBye", XX is 6..8. Only fields without a value are removed.
  const Case cases[] = {
      // "Dear\r\nXX\r\nBye": the empty field alone on its line goes with the line break before it.
      {"blank line removed", Header("<MERGEFIELD=f;;6;8;;>") + "{\\rtf1 Dear\\par XX\\par Bye}",
       "{\\rtf1 Dear\\par Bye}"},
      {"inside a sentence only the field goes", Header("<MERGEFIELD=f;;5;7;;>") + "{\\rtf1 Dear XX, hi}",
       "{\\rtf1 Dear , hi}"},
      {"first line takes the following line break", Header("<MERGEFIELD=f;;0;2;;>") + "{\\rtf1 XX\\par Bye}",
       "{\\rtf1 Bye}"},
      {"field at the end keeps the closing brace", Header("<MERGEFIELD=f;;5;7;;>") + "{\\rtf1 Dear XX}",
       "{\\rtf1 Dear }"},
      {"a visible character next to the field stays", Header("<MERGEFIELD=f;;1;3;;>") + "{\\rtf1 aXX\\par b}",
       "{\\rtf1 a\\par b}"},
      {"a visible last character stays", Header("<MERGEFIELD=f;;6;8;;>") + "{\\rtf1 Dear\\par XXb}",
       "{\\rtf1 Dear\\par b}"},
      {"start equal to end is left alone", Header("<MERGEFIELD=f;;5;5;;>") + "{\\rtf1 Dear XX}", "{\\rtf1 Dear XX}"},
      {"a field with a value stays", Header("<MERGEFIELD=f;;5;7;XX;>") + "{\\rtf1 Dear XX}", "{\\rtf1 Dear XX}"},
      {"two empty fields make a blank line",
       Header("<MERGEFIELD=f;;6;8;;><MERGEFIELD=g;;9;11;;>") + "{\\rtf1 Dear\\par XX YY\\par Bye}",
       "{\\rtf1 Dear\\par Bye}"},
      {"hidden runs and the header do not count",
       Header("<MERGEFIELD=f;;6;8;;>") + "{\\rtf1 Dear$HIDE$\\par x$/HIDE$\\par XX\\par Bye}",
       "{\\rtf1 Dear\\par Bye}"},
      {"hostile offsets", Header("<MERGEFIELD=f;;-5;99999;;><MERGEFIELD=g;;9;3;;>") + "{\\rtf1 Dear}", "{\\rtf1 }"},
  };
  for (const Case& c : cases) {
    // In the hostile case, the offsets -5..99999 and the reversed 9..3 remove "Dear" and nothing
    // more. The braces and "\rtf1 " stay.
    EXPECT_EQ(Convert(c.stored, tfRTFWithHeader, tfRTFForMerge), c.rtf) << c.name;
  }
}

TEST(ConvertTextFormatTest, StoredFormToHtmlWithMergeFields) {
  const std::string attributes = "href=\"#\" zqmfname=\"Name\"";
  // Other's value is a quoted "{x}\". Its backslash is not an escape and comes back unchanged in
  // the anchor.
  const std::map<std::string, std::string> values = {{"Name", attributes}, {"Other", "zqmfname=\"{x}\\\""}};
  const std::string stored =
      Header("<MERGEFIELD=Name;L;5;9;John;><MERGEFIELD=Unmapped;L;11;13;hi;><MERGEFIELD=Other;L;14;15;;>") +
      "{\\rtf1 Dear John, hi x}";
  // The anchor keeps the merge-field attribute of the map's text alone.
  EXPECT_EQ(Convert(stored, tfRTFWithHeader, tfHTMLWithMergeFields, &values),
            "<div style=\"text-align: left;\"><div style=\"text-align: left;\">Dear <a zqmfname=\"Name\""
            ">John</a>, hi <a zqmfname=\"{x}\\\">x</a></div></div>");
}

// RTF as word processors write it: a raw line break after most control words,
// lists, "\line". The HTML has no empty paragraph and no glued words; the
// plain text keeps the raw line breaks as it always has (stored offsets
// depend on it).
TEST(ConvertTextFormatTest, WordProcessorStyleRtfToHtmlAndPlainText) {
  struct Case {
    const char* name;
    std::string rtf;
    std::string html;  // inside the outer div
    std::string plain;
  };
  // L opens each paragraph div. The writer's outer div is added around c.html when the cases are
  // compared.
  const std::string L = "<div style=\"text-align: left;\">";
  // The plain text starts with the raw line break after the header words. "\line" gives both its
  // own break and the following raw one. The "\pntext" bullet groups appear in no HTML, and "\b0"
  // opens a span setting the weight back to normal.
  const Case cases[] = {
      {"paragraphs", "{\\rtf1\\ansi\\deff0\r\n\\pard\\plain A\\par\r\n\\pard\\plain B\\par\r\n}",
       L + "A</div>" + L + "B</div>", "\r\nA\r\nB"},
      {"blank line", "{\\rtf1\r\n\\pard A\\par\r\n\\pard\\par\r\n\\pard B\\par\r\n}",
       L + "A</div>" + L + "&nbsp;</div>" + L + "B</div>", "\r\nA\r\n\r\nB"},
      {"line breaks", "{\\rtf1\r\n\\pard A\\line B\\line\r\nC\\par\r\n}", L + "A<br>B<br>C</div>",
       "\r\nA\r\nB\r\n\r\nC"},
      {"list",
       "{\\rtf1\r\n\\pard Intro\\par\r\n\\pard{\\pntext\\f0\\'B7\\tab}\r\n"
       "{\\*\\pn\\pnlvlblt\\pnf0{\\pntxtb\\'B7}}\r\nOne\\par\r\n{\\pntext\\f0\\'B7\\tab}\r\nTwo\\par\r\n"
       "\\pard\r\nEnd\\par\r\n}",
       L + "Intro</div><ul><li>One</li><li>Two</li></ul>" + L + "End</div>",
       "\r\nIntro\r\n\r\nOne\r\n\r\nTwo\r\n\r\nEnd"},
      {"formatting", "{\\rtf1\r\n\\pard\\b Bold\\b0\r\n plain\\par\r\n}",
       "<div style=\"text-align: left; font-weight: bold;\">Bold<span style=\"font-weight: normal;\"> "
       "plain</span></div>",
       "\r\nBold\r\n plain"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Convert(c.rtf, tfRTF, tfHTML), L + c.html + "</div>") << c.name;
    EXPECT_EQ(Convert(c.rtf, tfRTF, tfPlainText), c.plain) << c.name;
  }
}

TEST(ConvertTextFormatTest, HtmlToPlainTextAndHtmlForMerge) {
  // Each p becomes a line, joined by "\r\n", and "&amp;" is decoded to '&'.
  EXPECT_EQ(Convert("<p>one</p><p>two &amp; three</p>", tfHTML, tfPlainText), "one\r\ntwo & three");
  EXPECT_EQ(Convert("<p>one</p><p style=\"color: red\">two</p>", tfHTML, tfHTMLForMerge),
            "<p style=\"margin: 0px;\">one</p><p style=\"color: red; margin: 0px;\">two</p>");
  // An anchor whose text equals its zqmfname, or one without zqmfname, goes with its text. The
  // Town anchor is replaced by "Berlin".
  EXPECT_EQ(Convert("Dear <a zqmfname=\"Name\">Name</a><a zqmfname=\"Town\">Berlin</a> <a href=\"x\">link</a>.", tfHTML,
                    tfHTMLForMerge),
            "Dear Berlin .");
  // What the writer makes for merge fields comes back as merged text.
  const std::map<std::string, std::string> values = {{"Name", "zqmfname=\"Name\""}};
  const std::string html = ConvertTextFormat(Header("<MERGEFIELD=Name;L;5;9;John;>") + "{\\rtf1 Dear John\\par x}",
                                             tfRTFWithHeader, tfHTMLWithMergeFields, false, &values);
  // The writer's anchor has zqmfname "Name" around "John". Since they differ, the merge keeps
  // "John" as plain text.
  EXPECT_EQ(Convert(html, tfHTML, tfPlainText), "Dear John\r\nx");
  EXPECT_EQ(Convert(html, tfHTML, tfHTMLForMerge),
            "<div style=\"text-align: left;\"><div style=\"text-align: left;\">Dear John</div>"
            "<div style=\"text-align: left;\">x</div></div>");
}

std::string ReadFixture(const std::string& name) {
  // Without ZQ_SOURCE_DIR, the fixtures are looked up relative to the working directory.
  const char* sourceDir = std::getenv("ZQ_SOURCE_DIR");
  const std::string dir =
      std::string(sourceDir ? sourceDir : ".") + "/libraries/zqwendmarksharedlib/testdata/richtext/";
  std::ifstream file(dir + name, std::ios::binary);
  // EXPECT rather than ASSERT: a missing file reads as empty and fails the comparison later.
  EXPECT_TRUE(file.good()) << dir + name;
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// Every run of white space (a non-breaking space included) as one blank, none at the ends.
std::string Folded(const std::string& utf8) {
  std::string result;
  bool space = false;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const bool nbsp = utf8.compare(i, 2, "\xc2\xa0") == 0;
    if (nbsp || utf8[i] == ' ' || utf8[i] == '\t' || utf8[i] == '\r' || utf8[i] == '\n') {
      // A blank is owed only once something has been written. Leading runs vanish, and a trailing
      // run is never written because nothing follows it.
      space = !result.empty();
      // A non-breaking space is two bytes, so its second byte is skipped.
      i += nbsp ? 1 : 0;
      continue;
    }
    if (space)
      result += ' ';
    space = false;
    result += utf8[i];
  }
  return result;
}

TEST(ConvertTextFormatTest, WordProcessorRtfGivesItsOwnPlainTextExport) {
  for (const std::string name : {"formatting", "letter", "table"}) {
    // An empty paragraph's "&nbsp;" stands alone in its paragraph, never in
    // front of text or a list item's words.
    const std::string html = Convert(ReadFixture(name + ".rtf"), tfRTF, tfHTML);
    for (size_t at = html.find("&nbsp;"); at != std::string::npos; at = html.find("&nbsp;", at + 1))
      EXPECT_EQ(html.compare(at + 6, 6, "</div>"), 0) << name << ": " << html.substr(at, 40);
    std::string expected = ReadFixture(name + ".txt");
    // A UTF-8 byte order mark at the start of the expected text is removed before comparing.
    if (expected.compare(0, 3, "\xef\xbb\xbf") == 0)
      expected.erase(0, 3);
    const std::string text = Convert(ReadFixture(name + ".rtf"), tfRTF, tfPlainText);
    // The plain text is 8-bit Windows-1252, so it is converted to UTF-8 before folding.
    EXPECT_EQ(Folded(Windows1252ToUtf8(text)), Folded(expected)) << name;
  }
}

}  // namespace
