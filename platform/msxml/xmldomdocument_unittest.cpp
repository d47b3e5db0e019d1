// Tests of the XML DOM document's nodes: their names, Windows-1252 texts and markup, and XPath selection.
#include "platform/msxml/xmldomdocument.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "platform/com/comerror.h"
#include "platform/com/hresult.h"

namespace {

// Creates a fresh document and loads the text. A failed load is recorded as a test failure
// carrying the parser's reason, but the document is still returned so the caller can go on
// checking it.
XmlDomDocumentPtr Load(const std::string& text) {
  XmlDomDocumentPtr doc = XmlDomDocument::Create();
  EXPECT_TRUE(doc->loadXML(text)) << doc->parseError().reason;
  return doc;
}

// Runs the action and returns the HRESULT of any _com_error it throws, or S_OK when it returns
// normally; exceptions of other types pass through to the test.
HRESULT ComErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const _com_error& e) {
    return e.Error();
  }
  return S_OK;
}

TEST(XmlDomDocumentTest, NodesOutliveTheirDocument) {
  XmlDomNodePtr child;
  {
    // The document pointer is released at the end of this block, so only the child pointer is left
    // to keep the tree alive when its text is read below.
    XmlDomDocumentPtr doc = Load("<a><b>text</b></a>");
    child = doc->documentElement()->firstChild();
  }
  EXPECT_EQ(child->text(), "text");
}

TEST(XmlDomDocumentTest, TextIsWindows1252WhateverTheDeclarationSays) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // The declared encoding is ignored and raw bytes pass through unchanged, so 0x80 and 0x81
  // survive as they are. Character references map to Windows-1252: U+00E9 to 0xE9 and U+20AC to
  // 0x80. The last case shows that two adjacent CDATA sections join "]]" and ">" into "]]>", while
  // the comment adds nothing to the text.
  const Case cases[] = {
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?><a>caf\xE9 \x80 \x81</a>", "caf\xE9 \x80 \x81"},
      {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\xE9</a>", "\xE9"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-5\"?><a>\xE9</a>", "\xE9"},
      {"<a>&#xE9;&#x20AC;&#x4E2D;</a>", "\xE9\x80?"},  // no Windows-1252 form: "?"
      {"<a>&lt;&amp;&gt;&quot;&apos;<![CDATA[]]]]><![CDATA[>]]><!-- no -->x</a>", "<&>\"']]>x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    XmlDomDocumentPtr doc = Load(c.text);
    ASSERT_NE(doc->documentElement(), nullptr);
    EXPECT_EQ(doc->documentElement()->text(), c.expected);
  }
}

TEST(XmlDomDocumentTest, WhitespaceOnlyTextIsDropped) {
  // The blank runs between elements and b's single space are dropped, leaving a with four
  // children. c keeps its newlines and spaces because its text also holds an x, and the blank
  // inside d's CDATA survives.
  XmlDomDocumentPtr doc = Load("<a>\r\n  <b> </b>\n\t<c>\n x \n</c> <!--k--> \n<d><![CDATA[ ]]></d></a>");
  XmlDomNodePtr a = doc->documentElement();
  const std::vector<XmlDomNodePtr> children = a->childNodes();
  ASSERT_EQ(children.size(), 4u);
  EXPECT_EQ(children[0]->nodeName(), "b");
  EXPECT_FALSE(children[0]->hasChildNodes());
  EXPECT_EQ(children[1]->text(), "\n x \n");
  EXPECT_EQ(children[2]->nodeName(), "#comment");
  EXPECT_EQ(children[3]->text(), " ");  // CDATA is kept
  EXPECT_EQ(a->xml(), "<a><b/><c>\n x \n</c><!--k--><d><![CDATA[ ]]></d></a>");
}

TEST(XmlDomDocumentTest, NodeNamesTextsAndMarkup) {
  XmlDomDocumentPtr doc = Load(
      "<r xmlns:p='urn:p' xmlns='urn:d'><p:e a='1' p:b='&lt;2&quot;'>t<![CDATA[<c>]]><!--m--><?pi data?><i>"
      "&amp;\xE9</i></p:e></r>");
  XmlDomNodePtr e = doc->documentElement()->firstChild();
  EXPECT_EQ(e->nodeType(), XmlDomNodeType::element);
  EXPECT_EQ(e->nodeName(), "p:e");
  EXPECT_EQ(e->baseName(), "e");
  EXPECT_EQ(e->text(), "t<c>&\xE9");
  // The markup names the namespaces declared above the element, so it loads
  // on its own.
  const std::string markup = e->xml();
  EXPECT_EQ(markup,
            "<p:e xmlns:p=\"urn:p\" xmlns=\"urn:d\" a=\"1\" p:b=\"&lt;2&quot;\">t<![CDATA[<c>]]><!--m-->"
            "<?pi data?><i>&amp;\xE9</i></p:e>");
  EXPECT_EQ(Load(markup)->documentElement()->text(), "t<c>&\xE9");
  // getAttribute matches the qualified name as written and decodes entities in the value. "b"
  // alone does not match "p:b", so it yields nullopt rather than an empty string.
  EXPECT_EQ(e->getAttribute("a"), "1");
  EXPECT_EQ(e->getAttribute("p:b"), "<2\"");
  EXPECT_EQ(e->getAttribute("b"), std::nullopt);

  struct Expected {
    XmlDomNodeType type;
    std::string nodeName;
    std::string baseName;
    std::string text;
    std::string xml;
  };
  // For a processing instruction, both names are its target and its text is its data. Text, CDATA
  // and comment nodes have an empty baseName. The element i's markup declares only the default
  // namespace, which its unprefixed name is in, and leaves out p.
  const Expected children[] = {
      {XmlDomNodeType::text, "#text", "", "t", "t"},
      {XmlDomNodeType::cdataSection, "#cdata-section", "", "<c>", "<![CDATA[<c>]]>"},
      {XmlDomNodeType::comment, "#comment", "", "m", "<!--m-->"},
      {XmlDomNodeType::processingInstruction, "pi", "pi", "data", "<?pi data?>"},
      {XmlDomNodeType::element, "i", "i", "&\xE9", "<i xmlns=\"urn:d\">&amp;\xE9</i>"},
  };
  // Walks e's children through nextSibling; after the fifth child the walk must reach nullptr, so
  // an extra child would fail this test.
  XmlDomNodePtr node = e->firstChild();
  for (const Expected& expected : children) {
    SCOPED_TRACE(expected.nodeName);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->nodeType(), expected.type);
    EXPECT_EQ(node->nodeName(), expected.nodeName);
    EXPECT_EQ(node->baseName(), expected.baseName);
    EXPECT_EQ(node->text(), expected.text);
    EXPECT_EQ(node->xml(), expected.xml);
    node = node->nextSibling();
  }
  EXPECT_EQ(node, nullptr);
}

TEST(XmlDomDocumentTest, SelectionPrefixesMatchAnyPrefixBoundToTheSameNamespace) {
  // The same namespace is spelled three ways here: with a soap prefix, with a SOAP-ENV prefix, and
  // as the default namespace. In the third, xmlns='' puts m back in no namespace so that its name
  // still reads "m".
  const std::string envelopes[] = {
      "<soap:Envelope xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/'><soap:Body><m/></soap:Body>"
      "</soap:Envelope>",
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV='http://schemas.xmlsoap.org/soap/envelope/'><SOAP-ENV:Body><m/>"
      "</SOAP-ENV:Body></SOAP-ENV:Envelope>",
      "<Envelope xmlns='http://schemas.xmlsoap.org/soap/envelope/'><Body><m xmlns=''/></Body></Envelope>",
  };
  for (const std::string& text : envelopes) {
    SCOPED_TRACE(text);
    XmlDomDocumentPtr doc = Load(text);
    doc->setProperty("SelectionNamespaces", "xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/'");
    XmlDomNodePtr body = doc->selectSingleNode("//soap:Envelope/soap:Body");
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->firstChild()->nodeName(), "m");
  }
  // Without the property the prefix is unknown; in another namespace nothing matches.
  XmlDomDocumentPtr doc = Load("<e:Envelope xmlns:e='urn:other'><e:Body/></e:Envelope>");
  // Before SelectionNamespaces is set, the soap prefix is unbound and the expression fails with
  // E_FAIL rather than matching nothing.
  EXPECT_EQ(ComErrorOf([&] { doc->selectSingleNode("//soap:Envelope"); }), E_FAIL);
  // The value may carry leading and trailing blanks and a tab between declarations, and it accepts
  // both quote styles.
  doc->setProperty("SelectionNamespaces",
                   " xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"\txmlns:o='urn:other' ");
  EXPECT_EQ(doc->selectSingleNode("//soap:Envelope/soap:Body"), nullptr);
  EXPECT_NE(doc->selectSingleNode("/o:Envelope/o:Body"), nullptr);
}

TEST(XmlDomDocumentTest, SelectNodesFromTheDocumentAndFromANode) {
  XmlDomDocumentPtr doc = Load("<r><f><n>1</n><n>2</n></f><n>3</n></r>");
  EXPECT_EQ(doc->selectNodes("//n").size(), 3u);
  XmlDomNodePtr f = doc->selectSingleNode("/r/f");
  ASSERT_NE(f, nullptr);
  // A relative path evaluated from a node looks at that node's own children, so the n outside f is
  // not counted.
  const std::vector<XmlDomNodePtr> inner = f->selectNodes("n");
  ASSERT_EQ(inner.size(), 2u);
  EXPECT_EQ(inner[1]->text(), "2");
  EXPECT_EQ(f->selectSingleNode("missing"), nullptr);
  EXPECT_EQ(doc->selectNodes("/r/@*").size(), 0u);
  // A document that was never loaded returns an empty result rather than raising an error.
  EXPECT_TRUE(XmlDomDocument::Create()->selectNodes("//n").empty());
}

TEST(XmlDomDocumentTest, BadExpressionsAndPropertiesRaiseComErrors) {
  XmlDomDocumentPtr doc = Load("<r a='1'/>");
  // An expression that does not yield nodes, such as count(), is refused like a syntax error,
  // while the namespace axis is accepted.
  EXPECT_EQ(ComErrorOf([&] { doc->selectNodes("count(//r)"); }), E_FAIL);
  EXPECT_EQ(ComErrorOf([&] { doc->selectNodes("//["); }), E_FAIL);
  EXPECT_EQ(ComErrorOf([&] { doc->selectNodes("//namespace::*"); }), S_OK);
  // Each pair is refused with E_INVALIDARG. The SelectionNamespaces values fail for a missing
  // value, an unterminated quote, an empty prefix, a prefix starting with a digit, and a missing
  // xmlns.
  const std::pair<std::string, std::string> badProperties[] = {
      {"SelectionLanguage", "XPath"},
      {"SelectionNamespaces", "xmlns:soap"},
      {"SelectionNamespaces", "xmlns:soap='unterminated"},
      {"SelectionNamespaces", "xmlns:='urn:x'"},
      {"SelectionNamespaces", "xmlns:1x='urn:x'"},
      {"SelectionNamespaces", "soap='urn:x'"},
  };
  for (const auto& property : badProperties) {
    // Plain references: clang 14 cannot capture structured bindings in a lambda.
    const std::string& name = property.first;
    const std::string& value = property.second;
    EXPECT_EQ(ComErrorOf([&] { doc->setProperty(name, value); }), E_INVALIDARG) << name << " " << value;
  }
  // A rejected value leaves the prefixes as they were.
  doc->setProperty("SelectionNamespaces", "xmlns:q='urn:q' xmlns='urn:default'");
  EXPECT_EQ(ComErrorOf([&] { doc->setProperty("SelectionNamespaces", "xmlns:x"); }), E_INVALIDARG);
  // The q binding from the accepted value is still in force after the rejected one, so this
  // expression evaluates without error.
  EXPECT_EQ(ComErrorOf([&] { doc->selectNodes("//q:r"); }), S_OK);
}

// Every evaluation of a thread starts afresh, whatever the ones before it
// met: failed and deeply nested expressions, a document that has since gone,
// prefixes of another document.
TEST(XmlDomDocumentTest, EvaluationsDoNotCarryOverToTheNext) {
  {
    // This document and its prefixes are destroyed at the end of the block, before any of the
    // evaluations below run.
    XmlDomDocumentPtr gone = Load("<p:r xmlns:p='urn:p'><p:n/></p:r>");
    gone->setProperty("SelectionNamespaces", "xmlns:p='urn:p'");
    ASSERT_NE(gone->selectSingleNode("/p:r/p:n"), nullptr);
  }
  // deep nests 400 parentheses and unclosed opens 60 without closing them. Both fail, and each is
  // repeated 2000 times so that any state a failure left behind would pile up.
  const std::string deep = std::string(400, '(') + "1" + std::string(400, ')');
  const std::string unclosed = std::string(60, '(') + "//r";
  XmlDomDocumentPtr doc = Load("<r><n>1</n></r>");
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(ComErrorOf([&] { doc->selectNodes(unclosed); }), E_FAIL) << i;
    ASSERT_EQ(ComErrorOf([&] { doc->selectNodes(deep); }), E_FAIL) << i;
  }
  ASSERT_NE(doc->selectSingleNode("/r/n"), nullptr);
  EXPECT_EQ(doc->selectSingleNode("/r/n")->text(), "1");
  // The p prefix was bound only on the document that has gone, so here it is unknown and the
  // evaluation fails.
  EXPECT_EQ(ComErrorOf([&] { doc->selectSingleNode("/p:r"); }), E_FAIL);
  // Another thread has a context of its own.
  size_t found = 0;
  // Evaluates on a second thread and joins it before the result is read, so found is written
  // before the check.
  std::thread other([&] { found = doc->selectNodes("//n").size(); });
  other.join();
  EXPECT_EQ(found, 1u);
}

}  // namespace
