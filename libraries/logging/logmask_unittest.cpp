// Tests of the log mask: social security numbers hidden in every form, masked before the excerpt is cut.
#include "libraries/logging/logmask.h"

#include <gtest/gtest.h>

#include <string>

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
