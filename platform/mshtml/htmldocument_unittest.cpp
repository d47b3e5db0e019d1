// Tests of the HTML document stand-in: the text and markup rules it promises, editing and hostile markup.
#include "platform/mshtml/htmldocument.h"

#include <gtest/gtest.h>

namespace {

std::unique_ptr<HtmlDocument> Load(const std::string& fragment) {
  auto document = HtmlDocument::Load("<body>" + fragment + "</body>");
  EXPECT_NE(document, nullptr);
  return document;
}

std::string BodyText(const std::string& fragment) { return Load(fragment)->Body()->InnerText(); }
std::string BodyHtml(const std::string& fragment) { return Load(fragment)->Body()->InnerHtml(); }

TEST(HtmlDocumentTest, InnerTextRules) {
  struct Case {
    std::string html;
    std::string text;
  };
  const Case cases[] = {
      {"a  b\n\tc", "a b c"},
      {"<div>a</div><div>b</div>", "a\r\nb"},
      {"<p> a </p>  <p>b </p>", "a\r\nb"},
      {"a<br>b<br/><br>c", "a\r\nb\r\n\r\nc"},
      {"<div>x<span> y </span>z</div>", "x y z"},
      {"<ul><li>one</li><li>two</li></ul>after", "one\r\ntwo\r\nafter"},
      {"a&nbsp;&nbsp;b &amp; &lt;c&gt;", "a  b & <c>"},
      {"caf\xe9 \x93q\x94", "caf\xe9 \x93q\x94"},
      {"<pre>a  b\nc</pre>", "a  b\r\nc"},
      {"<script>alert(1)</script><style>p{}</style>t", "t"},
      {"<div><div></div></div>", ""},
      {"<br>a<br>", "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BodyText(c.html), c.text) << c.html;
  }
}

TEST(HtmlDocumentTest, InnerHtmlRules) {
  struct Case {
    std::string html;
    std::string markup;
  };
  const Case cases[] = {
      {"<DIV Style=\"x\">a</DIV>", "<div style=\"x\">a</div>"},
      {"a<br>b<IMG src='i.png'>", "a<br>b<img src=\"i.png\">"},
      {"&nbsp;&amp;&lt;\xe9", "&nbsp;&amp;&lt;\xe9"},
      {"<a title='say \"hi\" &amp; go'>x</a>", "<a title=\"say &quot;hi&quot; &amp; go\">x</a>"},
      {"<p>unclosed", "<p>unclosed</p>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BodyHtml(c.html), c.markup) << c.html;
  }
}

TEST(HtmlDocumentTest, EditingElements) {
  auto document = Load(
      "<p style=\"color: red; MARGIN: 3px\">a</p><p>b</p><a zqmfname=\"N\" href=\"#\">N</a>"
      "<a>link</a><a ZQMFNAME=\"M\">Mary</a>");
  for (HtmlElement p : document->GetElementsByTagName("P"))
    p.SetStyleMargin("0px");
  std::vector<HtmlElement> anchors = document->GetElementsByTagName("A");
  ASSERT_EQ(anchors.size(), 3u);
  EXPECT_EQ(anchors[0].GetAttribute("zqmfname"), "N");
  EXPECT_EQ(anchors[1].GetAttribute("zqmfname"), std::nullopt);
  EXPECT_EQ(anchors[2].GetAttribute("zqmfname"), "M");
  EXPECT_EQ(anchors[2].InnerText(), "Mary");
  anchors[0].Remove();
  anchors[1].Remove();
  anchors[2].ReplaceWithText("Mary <x>");
  EXPECT_FALSE(anchors[0].IsAttached());
  EXPECT_TRUE(document->GetElementsByTagName("p")[0].IsAttached());
  EXPECT_EQ(document->Body()->InnerHtml(),
            "<p style=\"color: red; margin: 0px;\">a</p><p style=\"margin: 0px;\">b</p>Mary &lt;x&gt;");
}

TEST(HtmlDocumentTest, RemovedElementsAndTheirContentStayValidHandles) {
  auto document = Load("<a zqmfname=\"x\"><b><a>inner</a></b></a>tail");
  std::vector<HtmlElement> anchors = document->GetElementsByTagName("a");
  for (HtmlElement& a : anchors) {
    if (a.IsAttached())
      a.Remove();
  }
  EXPECT_EQ(document->Body()->InnerText(), "tail");
}

TEST(HtmlDocumentTest, HostileMarkupNeverCrashes) {
  const std::string inputs[] = {
      std::string(100000, '<') + "div>",
      [] {
        std::string deep;
        for (int i = 0; i < 100000; ++i)
          deep += "<div><span>";
        return deep + "x";
      }(),
      "<!DOCTYPE html SYSTEM \"http://example.invalid/x.dtd\"><body>&xxe;<!ENTITY x SYSTEM \"file:///etc/passwd\">",
      std::string("\0\x80\xff<a>", 6),
      "</body></html><body>a",
  };
  for (const std::string& input : inputs) {
    auto document = HtmlDocument::Load("<body>" + input + "</body>");
    ASSERT_NE(document, nullptr);
    if (auto body = document->Body()) {
      body->InnerText();
      body->InnerHtml();
    }
  }
}

}  // namespace
