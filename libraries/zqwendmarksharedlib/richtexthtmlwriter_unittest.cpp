// Tests of the RTF to HTML writer: paragraphs, lists, spans, sizes, fonts, anchors and hostile input.
#include "libraries/zqwendmarksharedlib/richtexthtmlwriter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using RichEditUtils::WriteHtml;

// Tokenizes into a local list and hands WriteHtml its first token; htmlOption defaults to false,
// the mode every case expects unless it passes true.
std::string Html(const std::string& rtf, bool htmlOption = false) {
  const RichTextTokenList list = TokenizeRtf(rtf);
  return WriteHtml(list.First(), htmlOption);
}

// The writer opens both the outer div and every paragraph div with this tag when no alignment word
// is set, so most expected strings start with two of them.
const char kLeft[] = "<div style=\"text-align: left;\">";

// A named RTF input and the HTML written for it.
struct HtmlCase {
  // Streamed after a failing expectation so the report names the case.
  const char* name;
  std::string rtf;
  std::string html;
};

// Each expected string is the outer div, one div per paragraph, then the outer closing tag; spans
// carry only what differs from the enclosing element. So after "{\b y}" closes, "z" still gets a
// bare span, while a group whose words change no style ("\loch") adds none.
TEST(RichTextHtmlWriterTest, Fragments) {
  const std::string L = kLeft;
  const HtmlCase cases[] = {
      {"paragraphs", "{\\rtf1 a\\par b}", L + L + "a</div>" + L + "b</div></div>"},
      {"empty paragraph", "{\\rtf1 a\\par\\par b}", L + L + "a</div>" + L + "&nbsp;</div>" + L + "b</div></div>"},
      {"bold group, then a plain span", "{\\rtf1 x{\\b y}z}",
       L + L + "x<span style=\"font-weight: bold;\">y</span><span>z</span></div></div>"},
      {"plain group inside bold", "{\\rtf1\\b x{\\b0 y}z}",
       L + "<div style=\"text-align: left; font-weight: bold;\">x<span style=\"font-weight: normal;\">y</span>"
           "<span>z</span></div></div>"},
      {"group that changes nothing", "{\\rtf1 x{\\loch y}z}", L + L + "xyz</div></div>"},
      {"superscript 10pt in 12pt", "{\\rtf1\\fs24 a{\\fs20\\super b}}",
       L + L + "a<span style=\"vertical-align: super; font-size: 54%;\">b</span></div></div>"},
      {"offsets", "{\\rtf1 a{\\up6 b}{\\dn4 c}}",
       L + L +
           "a<span style=\"vertical-align: super;\">b</span><span style=\"vertical-align: sub;\">c</span></div></div>"},
      {"zero font size is left out", "{\\rtf1\\fs0 a}", L + L + "a</div></div>"},
      {"italic and underline", "{\\rtf1\\i a\\i0\\ul b\\ulnone}",
       L + "<div style=\"text-align: left; font-style: italic;\">a<span style=\"font-style: normal;\"><u>b</u></span>"
           "</div></div>"},
      {"alignment", "{\\rtf1\\qc a\\par\\qr b\\par\\qj c}",
       L + "<div style=\"text-align: center;\">a</div><div style=\"text-align: right;\">b</div>"
           "<div style=\"text-align: justify;\">c</div></div>"},
      {"escaped text", "{\\rtf1 a<b>&\\'93}", L + L + "a&lt;b&gt;&amp;\x93</div></div>"},
      {"escaped quotes", "{\\rtf1 q\"'a\\'22\\'27}", L + L + "q&quot;&#39;a&quot;&#39;</div></div>"},
      {"a NUL byte ends its text run", std::string("{\\rtf1 a\0b\\par c}", 17),
       L + L + "a</div>" + L + "c</div></div>"},
      {"raw line breaks inside text", "{\\rtf1 a\r\nb\nc}", L + L + "abc</div></div>"},
      {"tables and destinations write nothing",
       "{\\rtf1{\\colortbl;\\red0\\green0\\blue0;}{\\stylesheet{\\s0 Normal;}}{\\*\\generator W;}{\\info{\\title T}}a}",
       L + L + "a</div></div>"},
      {"empty document", "{\\rtf1}", L + "</div>"},
  };
  // Every case runs through the tree writer alone; the streaming writers are compared against it
  // in later tests.
  for (const HtmlCase& c : cases) {
    EXPECT_EQ(Html(c.rtf), c.html) << c.name;
  }
}

// "\deff0" makes f0 the default, so its family goes on the outer div. "\froman" adds serif and
// "\fswiss" adds sans-serif after the quoted name; an entry with neither flag is written as the
// bare name, unquoted.
TEST(RichTextHtmlWriterTest, FontsFromTheFontTable) {
  const std::string rtf =
      "{\\rtf1\\deff0{\\fonttbl{\\f0\\froman\\fcharset0 Times New Roman;}{\\f1\\fswiss Arial;}{\\f2 Plain;}}"
      "a{\\f1 b}{\\f2 c}}";
  EXPECT_EQ(Html(rtf, false),
            "<div style=\"text-align: left; font-family: 'Times New Roman',serif;\">"
            "<div style=\"text-align: left;\">a<span style=\"font-family: 'Arial',sans-serif;\">b</span>"
            "<span style=\"font-family: Plain;\">c</span></div></div>");
  // A raw line break in the header does not end it.
  EXPECT_EQ(Html("{\\rtf1\\deff0\n{\\fonttbl{\\f0\\fswiss Arial;}}\na}"),
            "<div style=\"text-align: left; font-family: 'Arial',sans-serif;\"><div style=\"text-align: left;\">a</div>"
            "</div>");
  // With htmlOption true the outer div names the class defaultFont instead of the default font's
  // family, and its style keeps only the alignment.
  EXPECT_EQ(Html(rtf, true),
            "<div class=\"defaultFont\" style=\"text-align: left;\">"
            "<div style=\"text-align: left;\">a<span style=\"font-family: 'Arial',sans-serif;\">b</span>"
            "<span style=\"font-family: Plain;\">c</span></div></div>");
}

// The default font is read up to the first text, through groups without
// text at any depth; text in a destination inside such a group still ends it.
TEST(RichTextHtmlWriterTest, DefaultFontFromGroupsBeforeTheText) {
  // In the first case the font table is read before "\deff3" can take effect, so f3 matches the
  // default and the paragraph div adds no family; in the second, the text "t" ends the scan before
  // "\deff3", so f3 differs and is written.
  const std::string L = kLeft;
  const HtmlCase cases[] = {
      {"deep groups without text", "{\\rtf1{{{{\\b\\deff3 }}}}{\\fonttbl{\\f3\\froman R;}}\\f3 a}",
       L + L + "a</div></div>"},
      {"text in a destination before the word", "{\\rtf1{{\\*\\x{{\\b\\deff3 } t}}}{\\fonttbl{\\f3\\froman R;}}\\f3 a}",
       L + "<div style=\"text-align: left; font-family: 'R',serif;\">a</div></div>"},
  };
  // Both entry points must give the same output, since the streaming one does not build the tree.
  for (const HtmlCase& c : cases) {
    EXPECT_EQ(Html(c.rtf), c.html) << c.name;
    EXPECT_EQ(RichEditUtils::WriteHtmlOfRtf(c.rtf, false), c.html) << c.name;
  }
}

// A font table inside a font table is read as a table of its own by the
// header's scan and passed over by the table around it; a group passed over
// still leaves its bullet marker behind for the tokens after it.
TEST(RichTextHtmlWriterTest, NestedFontTablesAndGroupsPassedOver) {
  // The table that opens first is the innermost, so the resulting nesting is 40 levels deep.
  const std::string L = kLeft;
  std::string deep = "{\\rtf1\\deff0" + std::string();
  for (int i = 0; i < 40; ++i)
    deep += "{\\fonttbl";
  // The innermost table holds the only entry f40; each closing below adds one entry, f39 down to
  // f0, and closes one table.
  deep += "{\\f40\\fswiss Deep;}";
  for (int i = 39; i >= 0; --i)
    deep += "{\\f" + std::to_string(i) + "\\froman N" + std::to_string(i) + ";}}";
  // f0 names N0, the "\deff0" default on the outer div; "\f40" is set before the first paragraph
  // opens, so its family lands on the paragraph div; "\f20" then switches mid-paragraph and gets a
  // span.
  deep += "\\f40 a\\f20 b}";
  // Inner comes from the nested table and is f1, the "\deff1" default, so the paragraph in f1 adds
  // nothing; Outer comes from the outer table and appears only in b's span.
  const std::string innerAndOuter = "<div style=\"text-align: left; font-family: 'Inner',sans-serif;\">" + L +
                                    "a<span style=\"font-family: 'Outer',serif;\">b</span></div></div>";
  const HtmlCase cases[] = {
      {"table first in a table",
       "{\\rtf1\\deff1{\\fonttbl{\\fonttbl{\\f1\\fswiss Inner;}}{\\f2\\froman Outer;}}\\f1 a\\f2 b}", innerAndOuter},
      {"table as an entry of a table",
       "{\\rtf1\\deff1{\\fonttbl\\x{\\fonttbl{\\f1\\fswiss Inner;}}{\\f2\\froman Outer;}}\\f1 a\\f2 b}", innerAndOuter},
      {"each of 40 nested tables names its font", deep,
       "<div style=\"text-align: left; font-family: 'N0',serif;\"><div style=\"text-align: left; font-family: "
       "'Deep',sans-serif;\">a<span style=\"font-family: 'N20',serif;\">b</span></div></div>"},
      {"bullet marker in an entry passed over twice", "{\\rtf1{\\fonttbl{\\f1\\fswiss A;}{\\colortbl\\pn}}\\'B7 x}",
       L + L + " x</div></div>"},
      {"paragraph reset in an entry passed over twice",
       "{\\rtf1\\pn{\\fonttbl{\\f1\\fswiss A;}{\\colortbl\\pn\\pard}}\\'B7 x}", L + L + "\xB7 x</div></div>"},
      {"bullet marker in a table of the body", "{\\rtf1 a{\\colortbl\\pn}\\'B7 x}", L + L + "a x</div></div>"},
  };
  // The streaming writer must handle passed-over tables the same way as the tree's scan.
  for (const HtmlCase& c : cases) {
    EXPECT_EQ(Html(c.rtf), c.html) << c.name;
    EXPECT_EQ(RichEditUtils::WriteHtmlOfRtf(c.rtf, false), c.html) << c.name;
  }
}

TEST(RichTextHtmlWriterTest, FontNamesAreEscaped) {
  // The name's quote and angle brackets would close the style attribute and open a tag if written
  // raw.
  const std::string html = Html("{\\rtf1{\\fonttbl{\\f1\\fswiss A\"><script>x;}}\\f1 a}");
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  // The name is kept, escaped, rather than dropped.
  EXPECT_NE(html.find("&quot;&gt;&lt;script&gt;"), std::string::npos);
}

TEST(RichTextHtmlWriterTest, BulletParagraphsBecomeAList) {
  // The "\pntext" groups and the "\*\pn" destination write no text; the paragraphs marked as
  // bullets are gathered into one ul, and "\pard" before b ends the list.
  const std::string rtf =
      "{\\rtf1\\pard a\\par\\pard{\\pntext\\f1\\'B7\\tab}{\\*\\pn\\pnlvlblt\\pnf1{\\pntxtb\\'B7}}one\\par "
      "{\\pntext\\f1\\'B7\\tab}two\\par\\pard b}";
  EXPECT_EQ(Html(rtf),
            std::string(kLeft) + kLeft + "a</div><ul><li>one</li><li>two</li></ul>" + kLeft + "b</div></div>");
}

TEST(RichTextHtmlWriterTest, MergeFieldGroupsBecomeAnchors) {
  // The first field group gives the following text an anchor until "{\narrativefield 0}" clears
  // it; the anchor is reopened inside the bold span for "hn", and " y" after the clearing group
  // gets a bare span.
  const std::string rtf = "{\\rtf1 x{\\narrativefield zqmfname=\"Name\"}Jo{\\b hn}{\\narrativefield 0} y}";
  EXPECT_EQ(Html(rtf), std::string(kLeft) + kLeft +
                           "x<a zqmfname=\"Name\">Jo</a><span style=\"font-weight: bold;\"><a zqmfname=\"Name\">hn</a>"
                           "</span><span> y</span></div></div>");
}

// Stored texts are untrusted: whatever a "{\narrativefield" group holds, its
// anchor carries the merge-field attribute alone, quoted and escaped.
TEST(RichTextHtmlWriterTest, AnchorsFromHostileStoredTextsCarryOnlyTheMergeFieldAttribute) {
  struct Case {
    const char* name;
    // Placed between the opening field group and the closing one built below.
    std::string attributes;  // the group's RTF after "{\\narrativefield "
    // "" means the group yields no attribute, so no anchor is written at all.
    std::string anchor;      // the anchor's opening tag, or "" for none
  };
  // Each case shows that only the merge-field name is taken, compared in any letter case and
  // matched only as the whole attribute name. A quoted value ends at its matching quote ("'it''s'"
  // gives "it"). A bare value ends at the blank and keeps any quote, escaped. An unterminated
  // quote runs to the end of the text.
  const Case cases[] = {
      {"unquoted event handler", "onmouseover=alert(1) x", ""},
      {"tab-separated", "zqmfname=\"N\"\tonclick=alert(1)", "<a zqmfname=\"N\">"},
      {"slash-separated", "zqmfname=\"N\"/onclick=alert(1)", "<a zqmfname=\"N\">"},
      {"newline-separated", "onclick=alert(1)\nzqmfname=N", "<a zqmfname=\"N\">"},
      {"javascript href", "href=\"javascript:alert(1)\" zqmfname=\"N\"", "<a zqmfname=\"N\">"},
      {"href of the caller's map", "href=\"#\" zqmfname=\"Name\"", "<a zqmfname=\"Name\">"},
      {"second attribute after the quote", "zqmfname=\"N\" onclick=\"x\"", "<a zqmfname=\"N\">"},
      {"entity-encoded quotes", "zqmfname=\"a&quot; onclick=&quot;x\"", "<a zqmfname=\"a&quot; onclick=&quot;x\">"},
      {"numeric references", "zqmfname=&#34;&#x3c;script&#62;", "<a zqmfname=\"&quot;&lt;script&gt;\">"},
      {"bare value up to the blank", "zqmfname=a\"b onclick=x", "<a zqmfname=\"a&quot;b\">"},
      {"single quotes, any case", "ZqMfName = 'it''s'", "<a zqmfname=\"it\">"},
      {"tag break-out", "x\"><script>alert(1)</script>", ""},
      {"first of two", "zqmfname=one zqmfname=two", "<a zqmfname=\"one\">"},
      {"name without a value", "zqmfname", "<a zqmfname=\"\">"},
      {"name only as a prefix", "zqmfnamex=N data-zqmfname=M", ""},
      {"unterminated quote", "zqmfname=\"N onclick=x", "<a zqmfname=\"N onclick=x\">"},
      {"RTF escapes yield their characters", "zqmfname=\"\\{x\\}\\\\\"", "<a zqmfname=\"{x}\\\">"},
  };
  // The trace labels every expectation in the loop body with the case name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The text "a" sits inside the field and " b" after the clearing group, so the anchor must
    // wrap only "a".
    const std::string html = Html("{\\rtf1{\\narrativefield " + c.attributes + "}a{\\narrativefield 0} b}");
    const std::string expected = c.anchor.empty() ? std::string("a b") : c.anchor + "a</a> b";
    EXPECT_EQ(html, std::string(kLeft) + kLeft + expected + "</div></div>");
  }
}

// Word processors end their lines after control words; those raw line breaks
// make no paragraphs of their own, while "\line" breaks the line.
TEST(RichTextHtmlWriterTest, RawLineBreaksAndLineControlWords) {
  // Same shape as HtmlCase, but the expected string holds only the inner part.
  struct Case {
    const char* name;
    std::string rtf;
    std::string html;  // between the outer div's opening and closing tags
  };
  const std::string L = kLeft;
  const Case cases[] = {
      {"line breaks after paragraph marks", "{\\rtf1 A\\par\r\n\\pard B\\par\r\n}", L + "A</div>" + L + "B</div>"},
      {"a run of line breaks alone", "{\\rtf1\r\n\r\n\\b\r\n\r\nA\\b0\r\n}",
       "<div style=\"text-align: left; font-weight: bold;\">A</div>"},
      {"blank line between paragraphs", "{\\rtf1 A\\par\r\n\\par\r\nB}",
       L + "A</div>" + L + "&nbsp;</div>" + L + "B</div>"},
      {"blank line without raw breaks", "{\\rtf1 A\\par\\par B}", L + "A</div>" + L + "&nbsp;</div>" + L + "B</div>"},
      {"line break in a paragraph", "{\\rtf1 A\\line B\\line\r\nC}", L + "A<br>B<br>C</div>"},
      {"line break first", "{\\rtf1\\line A}", L + "<br>A</div>"},
      {"line break in a destination", "{\\rtf1{\\*\\x\\line}A}", L + "A</div>"},
      {"list with line breaks",
       "{\\rtf1\\pard "
       "A\\par\r\n\\pard{\\pntext\\f1\\'B7\\tab}\r\n{\\*\\pn\\pnlvlblt\\pnf1{\\pntxtb\\'B7}}\r\none\\par\r\n"
       "{\\pntext\\f1\\'B7\\tab}\r\ntwo\\par\r\n\\pard\r\nB\\par\r\n}",
       L + "A</div><ul><li>one</li><li>two</li></ul>" + L + "B</div>"},
  };
  for (const Case& c : cases) {
    // Wraps each inner part in the outer div, which always opens left-aligned here.
    EXPECT_EQ(Html(c.rtf), L + c.html + "</div>") << c.name;
  }
}

// Inputs cover brace runs far past any nesting depth, numbers too large for an int32_t in size,
// offset and font words, and groups cut off before their closing brace.
TEST(RichTextHtmlWriterTest, HostileInputNeverCrashes) {
  const std::string inputs[] = {
      std::string(100000, '{') + "x" + std::string(100000, '}'),
      "{\\rtf1\\fs99999999999999 a{\\fs1\\super b}{\\sub\\fs0 c}\\up99999999999 d\\dn99999999999 e}",
      "{\\narrativefield",
      "}{\\fonttbl{\\f",
      "{\\rtf1{\\fonttbl{\\f99999999999\\froman ;}}\\f99999999999 a}",
  };
  for (const std::string& input : inputs) {
    const std::string html = Html(input);
    // Passes only when the output ends with the outer closing tag; an empty output fails too,
    // since rfind then gives npos while size minus 6 wraps to a different value.
    EXPECT_EQ(html.rfind("</div>"), html.size() - 6);
  }
}

// The conversions write as the tokens are read, without the tree; the tree's
// writer and its joined top-level texts are the reference. Documents are
// glued from pieces that reach every rule where the two could part: the
// preamble scan, font tables, destinations, anchors, bullets, braces that do
// not balance and nesting past the tokenizer's limit.
TEST(RichTextHtmlWriterTest, WritingAsTheTokensAreReadMatchesTheTree) {
  // Pieces are drawn with repeats and glued without separators, so control words can run into the
  // text or braces of the next piece.
  const std::vector<std::string> pieces = {
      "{",
      "}",
      "{\\rtf1 ",
      "\\deff1 ",
      "\\deff0",
      "{\\fonttbl{\\f0\\froman Times New Roman;}{\\f1\\fswiss Ar{\\i ia}l;}}",
      "{\\fonttbl{\\f2 Plain;}",
      "{\\f1 ",
      "\\f1 ",
      "\\f0 ",
      "{\\colortbl;\\red0;}",
      "{\\stylesheet{\\s0 N;}}",
      "{\\*\\generator W;}",
      "{\\info{\\title T}}",
      "a",
      "text ",
      "\\par ",
      "\\par\\par ",
      "\\line ",
      "\\tab ",
      "\\'e9",
      "\\'B7",
      "\\pard ",
      "\\pn ",
      "{\\pntext\\f1\\'B7\\tab}",
      "{\\*\\pn\\pnlvlblt{\\pntxtb\\'B7}}",
      "\\pnlvlblt ",
      "\\b ",
      "\\b0 ",
      "{\\b ",
      "\\i ",
      "\\ul ",
      "\\ulnone ",
      "\\super ",
      "\\fs20 ",
      "\\qc ",
      "\\plain ",
      "{\\narrativefield zqmfname=\"N\"}",
      "{\\narrativefield 0}",
      "{\\narrativefield {\\b x}y}",
      "\\narrativefield ",
      "\r\n",
      " ",
      "\\{",
      "\\\\",
      "<&>",
      std::string(70, '{'),
      std::string(70, '}'),
      // Tables inside tables, destinations inside groups, bullet markers in
      // groups that are passed over, braces the tokens take as escaped.
      "{\\fonttbl",
      "{\\fonttbl\\x",
      "{\\fonttblx ",
      "{\\f4{\\fonttbl{\\f5 Q;}}Z;}",
      "{\\*\\d ",
      "{\\colortbl\\pn}",
      "{\\colortbl\\pard}",
      "{\\pn ",
      "{\\pard ",
      "\\'B7\\tab ",
      "{\\'B7",
      "\\'{",
  };
  // Deeply nested documents: a chain of groups opened one inside the other
  // (font tables, destinations, plain groups, groups with bullet markers),
  // random pieces in the middle, then closings that add entries and text.
  const std::vector<std::string> openings = {
      "{\\fonttbl", "{\\fonttbl\\x", "{\\fonttbl{\\f2 A;}", "{\\*\\d ", "{", "{\\pn ", "{\\fonttbl\\pard ", "{\\info ",
  };
  // Each closing ends one opened group; some also add a font entry or text behind it, so the depth
  // at which entries land varies.
  const std::vector<std::string> closings = {
      "}", "{\\f1\\froman N;}}", "}{\\f2\\fswiss B;}", "} x", "}\\'B7\\tab y", "}}",
  };
  // A fixed seed makes every generated document, and so any failure, reproducible.
  std::mt19937 random(20261215);
  // Any piece index, 0 to 40 pieces for a flat document, and 1 to 70 levels for a nested one.
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 40);
  std::uniform_int_distribution<int> depth(1, 70);
  // Draws uniformly from whichever list is passed, so openings and closings share the generator's
  // sequence.
  auto any = [&random](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
  };
  // The loop makes 3000 documents, and every third one is built nested.
  for (int i = 0; i < 3000; ++i) {
    std::string rtf;
    if (i % 3 == 2) {
      const int levels = depth(random);
      // "\deff1" before the chain, so the default font can come from an entry added by any
      // closing.
      rtf = "{\\rtf1\\deff1";
      for (int level = 0; level < levels; ++level)
        rtf += any(openings);
      // A quarter of the drawn length, 0 to 10 pieces, sits in the middle so the nesting
      // dominates.
      for (int n = length(random) / 4; n > 0; --n)
        rtf += pieces[pick(random)];
      for (int level = 0; level < levels; ++level)
        rtf += any(closings);
      // Text in f1 and f2 after every level has closed shows which font entries were kept;
      // "\'B7\tab" tests whether a bullet marker left behind by the chain still applies.
      rtf += "\\f1 a\\f2 b\\'B7\\tab c}";
    } else {
      // A flat document may have zero pieces, giving an empty rtf.
      for (int n = length(random); n > 0; --n)
        rtf += pieces[pick(random)];
    }
    const RichTextTokenList list = TokenizeRtf(rtf);
    // The top-level token texts joined in order are the reference for the plain-text conversion.
    std::string joined;
    for (const RichTextToken* t = list.First(); t; t = t->next)
      joined += t->text;
    // A trailing "\r\n" is dropped before comparing, since the comparison expects RtfToPlainText
    // to end without it.
    if (joined.size() >= 2 && joined.compare(joined.size() - 2, 2, "\r\n") == 0)
      joined.resize(joined.size() - 2);
    ASSERT_EQ(RtfToPlainText(rtf), joined) << rtf;
    for (const bool htmlOption : {false, true}) {
      // An empty token list gives the empty string, which WriteHtmlOfRtf must return too; a list
      // with tokens goes through the tree writer in both modes.
      const std::string tree = list.First() ? WriteHtml(list.First(), htmlOption) : std::string();
      // ASSERT stops at the first document that differs and prints its RTF, so later cases do not
      // bury it.
      ASSERT_EQ(RichEditUtils::WriteHtmlOfRtf(rtf, htmlOption), tree) << rtf;
    }
  }
}

}  // namespace
