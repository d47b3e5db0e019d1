// Tests of the log mask: social security numbers hidden in every form, masked before the excerpt is cut.
#include "libraries/errors/logmask.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A spelling of an SSN element inside a patient record: its content (the
// letters Q and Z, which nothing else in the record holds) shows in no mask of
// the record, whole or cut anywhere, and the record before it shows.
void ExpectContentHiddenAtEveryCut(const char* spelling) {
  const std::string text = std::string("<patient><ID>4</ID>") + spelling + "<City>Hill</City></patient>";
  const std::string masked = MaskSsnForLog(text);
  EXPECT_EQ(masked.find_first_of("QZ"), std::string::npos) << text << "\n" << masked;
  EXPECT_NE(masked.find("***"), std::string::npos) << text;
  EXPECT_EQ(masked.substr(0, 19), "<patient><ID>4</ID>") << masked;
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    EXPECT_EQ(MaskSsnForLog(text, cut), masked.substr(0, cut)) << text << " at " << cut;
    EXPECT_EQ(MaskSsnForLog(text.substr(0, cut)).find_first_of("QZ"), std::string::npos) << text << " at " << cut;
  }
}

}  // namespace

TEST(MaskSsnForLog, HidesEverySsnContentInMarkupAndEscapedForms) {
  const struct {
    const char* text;
    const char* masked;
  } cases[] = {
      {"<patient><ID>4</ID><SSN>123-45-6789</SSN></patient>", "<patient><ID>4</ID><SSN>***</SSN></patient>"},
      {"<ssn>1</ssn><Ssn a=\"b\">2</Ssn><x:SSN>3</x:SSN>", "<ssn>***</ssn><Ssn a=\"b\">***</Ssn><x:SSN>***</x:SSN>"},
      {"&lt;patient&gt;&lt;SSN&gt;123-45-6789&lt;/SSN&gt;&lt;/patient&gt;",
       "&lt;patient&gt;&lt;SSN&gt;***&lt;/SSN&gt;&lt;/patient&gt;"},
      {"&amp;lt;SSN&amp;gt;9&amp;lt;/SSN&amp;gt;", "&amp;lt;SSN&amp;gt;***&amp;lt;/SSN&amp;gt;"},
      {"<SSN>1 &amp; <b>2</b></SSN>", "<SSN>***</SSN>"},
      // Names that only begin or end like SSN, empty elements and other tags stay.
      {"<SSNX>1</SSNX><XSSN>2</XSSN><SSN/><SSN />", "<SSNX>1</SSNX><XSSN>2</XSSN><SSN/><SSN />"},
      {"a < b && c &gt; d", "a < b && c &gt; d"},
      // No closing tag: masked through to the end.
      {"<SSN>123-45-6789</patient>", "<SSN>***"},
      {"&lt;SSN&gt;123-45-6789", "&lt;SSN&gt;***"},
      {"<SSN", "<SSN"},
      {"", ""},
      // An opener with raw markup before its end is text: the markup counts.
      {"&lt;SSN<SSN>123</SSN>", "&lt;SSN<SSN>***</SSN>"},
      {"<SSN <SSN>123</SSN>", "<SSN <SSN>***</SSN>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MaskSsnForLog(c.text), c.masked) << c.text;
    // Masking what was masked changes nothing (the failure log masks an excerpt again).
    EXPECT_EQ(MaskSsnForLog(c.masked), c.masked) << c.text;
  }
  const std::string mixed = "&lt;SSN<SSN>/&gt;</ssn&gt;";
  EXPECT_EQ(MaskSsnForLog(MaskSsnForLog(mixed)), MaskSsnForLog(mixed));
}

// Raw markup inside an escaped SSN's content keeps an earlier raw opener from
// counting; once that content is masked, the opener counts, so masking again
// hides more. It never shows what the first mask hid.
TEST(MaskSsnForLog, MaskingAgainOnlyHidesMore) {
  const std::string text = "<SSN &lt;SSN&gt;1<b &lt;/SSN&gt; x>9";
  const std::string masked = MaskSsnForLog(text);
  EXPECT_EQ(masked, "<SSN &lt;SSN&gt;***&lt;/SSN&gt; x>9");
  EXPECT_EQ(MaskSsnForLog(masked), "<SSN &lt;SSN&gt;***&lt;/SSN&gt; x>***");
}

TEST(MaskSsnForLog, MasksBeforeTheExcerptIsCut) {
  const std::string text = "<patient><SSN>123-45-6789</SSN><City>Springfield</City></patient>";
  const std::string masked = MaskSsnForLog(text);
  for (size_t length = 0; length <= masked.size() + 1; ++length) {
    const std::string excerpt = MaskSsnForLog(text, length);
    EXPECT_EQ(excerpt, masked.substr(0, length));
    EXPECT_EQ(excerpt.find("123"), std::string::npos) << excerpt;
    // An excerpt cut by someone else is masked through its end as well.
    EXPECT_EQ(MaskSsnForLog(text.substr(0, length)).find("12"), std::string::npos) << length;
  }
}

// Every spelling of an SSN element a parser of some level accepts, and some
// that only look like one: the content (the letters Q and Z, which nothing
// else in these texts holds) never shows, masked whole or cut anywhere.
TEST(MaskSsnForLog, HidesTheContentInEverySpellingAParserAccepts) {
  const char* const spellings[] = {
      // A record inside a SOAP text: '<' escaped, '>' raw or escaped, character references.
      "&lt;SSN>QZ-QZ&lt;/SSN>",
      "&#60;SSN&#62;QZ-QZ&#60;/SSN&#62;",
      "&#x3c;ssn&#x3E;QZ&#X3C;/SSN&#x3e;",
      "&#0000060;SSN&gt;QZ&#x00003C;/SSN&#62;",
      "&lt;SSN&#62;QZ&#60;/SSN>",
      // Escaped twice, by entity and by character reference.
      "&amp;lt;SSN&amp;gt;QZ&amp;lt;/SSN&amp;gt;",
      "&amp;#60;SSN&amp;#62;QZ&#38;lt;/SSN&#38;gt;",
      // Prefixes, attributes (a '/' or '>' inside a value), letter case, blanks.
      "<p:SsN a=\"/\" b='>'>QZ</p:sSn >",
      "&lt;p:SSN a=&quot;/&gt;&quot;&gt;QZ&lt;/p:SSN\n&gt;",
      // A closing tag inside a comment, a CDATA section or a processing instruction.
      "<SSN>QZ<!-- </SSN> -->QZ</SSN>",
      "<SSN>QZ<![CDATA[</SSN>]]>QZ</SSN>",
      "<SSN>QZ<?pi </SSN>?>QZ</SSN>",
      "&lt;SSN&gt;QZ&lt;!-- &lt;/SSN&gt; --&gt;QZ&lt;/SSN&gt;",
      "&lt;SSN&gt;QZ&lt;![CDATA[&lt;/SSN&gt;]]&gt;QZ&lt;/SSN&gt;",
      // A comment of the SOAP text inside the record's SSN.
      "&lt;SSN&gt;QZ<!-- &lt;/SSN&gt; -->QZ&lt;/SSN&gt;",
      // A closing tag of another level is text of this one.
      "<SSN>QZ&lt;/SSN&gt;QZ</SSN>",
      "&lt;SSN&gt;QZ&amp;lt;/SSN&amp;gt;QZ&lt;/SSN&gt;",
      // The record raw inside a CDATA section of the SOAP text.
      "<![CDATA[<SSN>QZ&lt;/SSN&gt;QZ</SSN>]]>",
      // A nested SSN element.
      "<SSN><SSN>QZ</SSN>QZ</SSN>",
      // Cut off: no closing tag, or one cut in its middle.
      "<SSN>QZQZ",
      "<SSN>QZQZ</SS",
      "&lt;SSN&gt;QZ&lt;/SS",
      "&lt;SSN&gt;QZ&#6",
      // Texts that do not parse: an opener inside a tag, a comment or a quote.
      "<x &lt;SSN&gt;QZ",
      "<!-- <SSN>QZ",
      "<a b=\"&lt;SSN&gt;QZ\"/>",
  };
  for (const char* spelling : spellings)
    ExpectContentHiddenAtEveryCut(spelling);
}

// Only the content is masked: the text around it shows as received.
TEST(MaskSsnForLog, ShowsTheTextAroundTheContent) {
  const struct {
    const char* text;
    const char* masked;
  } cases[] = {
      {"<SSN>598-40<!-- </SSN> -->-7713</SSN><City>X</City>", "<SSN>***</SSN><City>X</City>"},
      {"&lt;SSN>888-88-8888&lt;/SSN><c/>", "&lt;SSN>***&lt;/SSN><c/>"},
      {"&#60;SSN&#62;1&#60;/SSN&#62;x", "&#60;SSN&#62;***&#60;/SSN&#62;x"},
      {"<SSN>1&lt;/SSN&gt;2</SSN>x", "<SSN>***</SSN>x"},
      {"<SSN a=\"/>\">1</SSN>", "<SSN a=\"/>\">***</SSN>"},
      // Empty elements and other names stay as they are.
      {"<SSN></SSN><SSN/><SSNs>1</SSNs>", "<SSN></SSN><SSN/><SSNs>1</SSNs>"},
      {"&amp;lt;b&amp;gt; &#60; &#x;", "&amp;lt;b&amp;gt; &#60; &#x;"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MaskSsnForLog(c.text), c.masked) << c.text;
}

// A large text costs only what the excerpt shows, the SSN's content aside.
TEST(MaskSsnForLog, ReadsOnlyWhatTheExcerptNeeds) {
  std::string text = "<patient><LastName>" + std::string(64u << 20, 'x') + "</LastName></patient>";
  EXPECT_EQ(MaskSsnForLog(text, kLoggedExcerptLength), text.substr(0, kLoggedExcerptLength));
  text = "<patient><SSN>" + std::string(8u << 20, '1') + "</SSN><City>Q</City></patient>";
  EXPECT_EQ(MaskSsnForLog(text, 40), "<patient><SSN>***</SSN><City>Q</City></p");
  EXPECT_EQ(ArgumentForLog(text), "<patient><SSN>***</SSN><City>Q</City></patient>");
}

// Long stretches of markup (a comment, a processing instruction, a CDATA
// section, a tag's quoted and plain attribute values, a declaration), read in
// several rounds: the closing tag inside them does not end the content, the
// one after them does, and the text after it shows whole.
TEST(MaskSsnForLog, ReadsLongMarkupAcrossRounds) {
  const std::string filler(700, 'y');
  const std::string insides[] = {
      "<!-- " + filler + " </SSN> -- -->",
      "<?pi " + filler + " </SSN> ? >?>",
      "<![CDATA[" + filler + "</SSN>]] ]]>",
      "&lt;!-- " + filler + " &lt;/SSN&gt; --&gt;",
      "<b c=\"" + filler + "&lt;/SSN&gt;\" d='" + filler + ">' e=" + filler + ">x</b>",
      "<!DOCTYPE " + filler + ">",
  };
  for (const std::string& inside : insides) {
    const std::string text = "<a><SSN>QZ" + inside + "QZ</SSN><b>" + filler + "</b>";
    const std::string masked = MaskSsnForLog(text);
    EXPECT_EQ(masked, "<a><SSN>***</SSN><b>" + filler + "</b>") << inside;
    for (size_t cut = 0; cut <= masked.size(); cut += 37)
      EXPECT_EQ(MaskSsnForLog(text, cut), masked.substr(0, cut)) << inside << " at " << cut;
  }
}

// Texts that do not parse, with a closing tag where no parser of any level
// would take it as one: inside a quoted value of the SSN opener (raw, escaped
// once or twice, quotes and brackets spelled by entity or character
// reference), or inside a comment, CDATA section or processing instruction
// of an SSN element whose opener holds markup in a value. The content (Q and
// Z) shows in no excerpt.
TEST(MaskSsnForLog, AClosingTagInsideTheOpenersQuotesEndsNothing) {
  const char* const spellings[] = {
      "<SSN a=\"&gt;</SSN>\">QZ</SSN>",
      "<SSN a='</SSN>'>QZ</SSN>",
      "<p:sSn b=\"x\" a=\"</SSN >\">QZ</p:sSn>",
      "<SSN a=\"<SSN/>\" b='</SSN>'>QZ</SSN>",
      "&lt;SSN a=&quot;&amp;gt;&lt;/SSN&gt;&quot;&gt;QZ&lt;/SSN&gt;",
      "&lt;SSN a=\"&lt;/SSN&gt;\"&gt;QZ&lt;/SSN&gt;",
      "&#60;SSN a=&#34;&#60;/SSN&#62;&#x22;&#62;QZ&#60;/SSN&#62;",
      "&lt;SSN a='&#x3C;/ssn>'>QZ&lt;/SSN>",
      "&amp;lt;SSN a=&amp;quot;&amp;lt;/SSN&amp;gt;&amp;quot;&amp;gt;QZ&amp;lt;/SSN&amp;gt;",
      "<SSN a=\"<\">QZ<!-- </SSN> -->QZ</SSN>",
      "<SSN a=\"<\">QZ<![CDATA[</SSN>]]>QZ</SSN>",
      "<SSN a=\"<\">QZ<?pi </SSN>?>QZ</SSN>",
      "&lt;SSN a=\"&lt;\"&gt;QZ&lt;!-- &lt;/SSN&gt; --&gt;QZ&lt;/SSN&gt;",
      // The value never ends: masked to the end.
      "<SSN a=\"</SSN>QZ</SSN>",
  };
  for (const char* spelling : spellings)
    ExpectContentHiddenAtEveryCut(spelling);
  // The text after the element still shows.
  EXPECT_EQ(MaskSsnForLog("<r><SSN a=\"&gt;</SSN>\">987-65-4321</SSN><City>X</City></r>"),
            "<r><SSN a=\"&gt;***</SSN><City>X</City></r>");
}
