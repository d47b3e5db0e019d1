// Tests of the RTF to HTML writer: paragraphs, lists, spans, sizes, fonts, anchors and hostile input.
#include "libraries/zqwendmarksharedlib/richtexthtmlwriter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using RichEditUtils::WriteHtml;

std::string Html(const std::string& rtf, bool htmlOption = false, const std::set<std::string>* trusted = nullptr) {
  const RichTextTokenList list = TokenizeRtf(rtf);
  return WriteHtml(list.First(), htmlOption, trusted);
}

const char kLeft[] = "<div style=\"text-align: left;\">";

TEST(RichTextHtmlWriterTest, Fragments) {
  struct Case {
    const char* name;
    std::string rtf;
    std::string html;
  };
  const std::string L = kLeft;
  const Case cases[] = {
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
      {"tables and destinations write nothing",
       "{\\rtf1{\\colortbl;\\red0\\green0\\blue0;}{\\stylesheet{\\s0 Normal;}}{\\*\\generator W;}{\\info{\\title T}}a}",
       L + L + "a</div></div>"},
      {"empty document", "{\\rtf1}", L + "</div>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Html(c.rtf), c.html) << c.name;
  }
}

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
  EXPECT_EQ(Html(rtf, true),
            "<div class=\"defaultFont\" style=\"text-align: left;\">"
            "<div style=\"text-align: left;\">a<span style=\"font-family: 'Arial',sans-serif;\">b</span>"
            "<span style=\"font-family: Plain;\">c</span></div></div>");
}

TEST(RichTextHtmlWriterTest, FontNamesAreEscaped) {
  const std::string html = Html("{\\rtf1{\\fonttbl{\\f1\\fswiss A\"><script>x;}}\\f1 a}");
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_NE(html.find("&quot;&gt;&lt;script&gt;"), std::string::npos);
}

TEST(RichTextHtmlWriterTest, BulletParagraphsBecomeAList) {
  const std::string rtf =
      "{\\rtf1\\pard a\\par\\pard{\\pntext\\f1\\'B7\\tab}{\\*\\pn\\pnlvlblt\\pnf1{\\pntxtb\\'B7}}one\\par "
      "{\\pntext\\f1\\'B7\\tab}two\\par\\pard b}";
  EXPECT_EQ(Html(rtf),
            std::string(kLeft) + kLeft + "a</div><ul><li>one</li><li>two</li></ul>" + kLeft + "b</div></div>");
}

TEST(RichTextHtmlWriterTest, MergeFieldGroupsBecomeAnchors) {
  const std::string attributes = "href=\"#\" zqmfname=\"Name\"";
  const std::string rtf = "{\\rtf1 x{\\narrativefield " + attributes + "}Jo{\\b hn}{\\narrativefield 0} y}";
  const std::set<std::string> trusted = {attributes};
  EXPECT_EQ(Html(rtf, false, &trusted), std::string(kLeft) + kLeft + "x<a " + attributes +
                                            ">Jo</a><span style=\"font-weight: bold;\"><a " + attributes +
                                            ">hn</a></span><span> y</span></div></div>");
  // Attribute text that this system did not produce is escaped.
  const std::string hostile = Html("{\\rtf1{\\narrativefield x\"><script>}a{\\narrativefield 0}}");
  EXPECT_EQ(hostile, std::string(kLeft) + kLeft + "<a x&quot;&gt;&lt;script&gt;>a</a></div></div>");
}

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
    EXPECT_EQ(html.rfind("</div>"), html.size() - 6);
  }
}

}  // namespace
