// Tests of the XML utilities: loading, parse-error texts, escaping and booleans.
#include "libraries/zqwendmarksharedlib/zqxmlutils.h"

#include <gtest/gtest.h>

#include <functional>

#include "libraries/errors/zqexception.h"

namespace {

// Only CZqException is turned into its text; other exceptions still fail the test, and no
// exception gives a text no case expects.
std::string ZqMessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const CZqException& e) {
    return e.GetErrorText();
  }
  return "(nothing thrown)";
}

TEST(ZqXmlUtilsTest, LoadXmlDocumentGivesTheDocument) {
  // Uses the default maxTextLength.
  XmlDomDocumentPtr doc = LoadXmlDocument("<a><b>x</b></a>");
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->documentElement()->text(), "x");
}

TEST(ZqXmlUtilsTest, LoadFailuresCarryTheParsersReasonAndPosition) {
  struct Case {
    std::string xml;
    std::string message;
  };
  // The reason, code, line and positions come from the parser unchanged, so these messages also
  // fix the format of GetXmlParseErrorText. Each case is rejected for a different reason: a
  // mismatched end tag, a DOCTYPE, and empty input.
  const Case cases[] = {
      {"<a>\n  <b></c>\n</a>",
       "The document could not be loaded; please verify this is valid XML. Reason: Opening and ending tag "
       "mismatch: b line 2 and c (Code 0xc00ce04c @ ln 2+10, pos 13)"},
      {"<!DOCTYPE a><a/>",
       "The document could not be loaded; please verify this is valid XML. Reason: A DOCTYPE declaration is not "
       "allowed in this document. (Code 0xc00cef01 @ ln 1+12, pos 11)"},
      {"",
       "The document could not be loaded; please verify this is valid XML. Reason: Document is empty "
       "(Code 0xc00ce004 @ ln 1+1, pos 0)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqMessageOf([&] { (void)LoadXmlDocument(c.xml); }), c.message);
  }
}

TEST(ZqXmlUtilsTest, ParseErrorTextWithAndWithoutSourceText) {
  EXPECT_EQ(GetXmlParseErrorText(nullptr, true), "(null)");
  XmlDomDocumentPtr doc = XmlDomDocument::Create();
  // Lines end in "\r\n"; the source text given with withSourceText is the line that failed,
  // without its line break.
  ASSERT_FALSE(doc->loadXML("<r>\r\n<a x='1'></b>\r\n</r>"));
  EXPECT_EQ(GetXmlParseErrorText(doc.get(), false),
            "Opening and ending tag mismatch: a line 2 and b (Code 0xc00ce04c @ ln 2+14, pos 18)");
  EXPECT_EQ(GetXmlParseErrorText(doc.get(), true),
            "Opening and ending tag mismatch: a line 2 and b (Code 0xc00ce04c @ ln 2+14, pos 18) = `<a x='1'></b>`");
  // A document that loaded has no error to tell of.
  ASSERT_TRUE(doc->loadXML("<r/>"));
  // A document that loaded has no listed errors, so the fallback describes an empty reason with
  // zero code and positions.
  EXPECT_EQ(GetXmlParseErrorText(doc.get(), true), " (Code 0x00000000 @ ln 0+0, pos 0)");
}

TEST(ZqXmlUtilsTest, EscapeXml) {
  // Bytes above 0x7F pass through unchanged, and of "]]>" only the ">" is escaped. The runs of
  // specials check that the loop works when a run before a special is empty and at both ends of
  // the text.
  const std::pair<const char*, std::string> cases[] = {
      {"plain", "plain"},
      {"a&b", "a&amp;b"},
      {"&lt;", "&amp;lt;"},  // existing entities are escaped again
      {"<tag attr=\"v\" other='w'>", "&lt;tag attr=&quot;v&quot; other=&apos;w&apos;&gt;"},
      {"caf\xE9 \x80 ]]>", "caf\xE9 \x80 ]]&gt;"},
      {"<<&\"'>", "&lt;&lt;&amp;&quot;&apos;&gt;"},  // runs of entities, at both ends
      {"", ""},
      {nullptr, ""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(EscapeXml(text), expected) << (text ? text : "(null)");
    // The prefix holds a "<" to show that what out already holds is left as it is, and only the
    // appended text is escaped.
    std::string appended = "kept<";
    AppendEscapedXml(appended, text);
    EXPECT_EQ(appended, "kept<" + expected) << (text ? text : "(null)");
  }
}

TEST(ZqXmlUtilsTest, BooleansInXml) {
  EXPECT_EQ(BoolToXmlString(true), "true");
  EXPECT_EQ(BoolToXmlString(false), "false");
  EXPECT_TRUE(XmlStringToBool("true"));
  EXPECT_FALSE(XmlStringToBool("false"));
  // Anything that is not exactly "true" or "false" must throw with the text quoted, including the
  // empty text.
  for (const char* text : {"True", "FALSE", "1", "", " true", "true "}) {
    EXPECT_EQ(ZqMessageOf([&] { XmlStringToBool(text); }), std::string("Unexpected bool XML string: ") + text);
  }
}

}  // namespace
