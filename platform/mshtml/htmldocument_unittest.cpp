// Tests of the HTML document stand-in: the text and markup rules it promises, editing and hostile markup.
#include "platform/mshtml/htmldocument.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Wraps the fragment in a body element so Body() has something to find. A null result is recorded
// as a test failure and is still returned to the caller.
std::unique_ptr<HtmlDocument> Load(const std::string& fragment) {
  auto document = HtmlDocument::Load("<body>" + fragment + "</body>");
  EXPECT_NE(document, nullptr);
  return document;
}

// Both helpers dereference the loaded document and Body() without checking either. They rely on
// the wrapped "<body>" markup, for which the header promises the parser always makes a body.
std::string BodyText(const std::string& fragment) { return Load(fragment)->Body()->InnerText(); }
std::string BodyHtml(const std::string& fragment) { return Load(fragment)->Body()->InnerHtml(); }

TEST(HtmlDocumentTest, InnerTextRules) {
  struct Case {
    std::string html;
    std::string text;
  };
  // Each case pairs a fragment with the text the header's rules promise. For example, in
  // "a<br>b<br/><br>c" each br ends a line, so the second br closes an empty line and gives
  // "\r\n\r\n". In "<br>a<br>" the leading and trailing breaks are dropped, leaving "a".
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
  // Streaming c.html into the failure message names the case that failed, since the loop otherwise
  // hides which one it was.
  for (const Case& c : cases) {
    EXPECT_EQ(BodyText(c.html), c.text) << c.html;
  }
}

TEST(HtmlDocumentTest, InnerHtmlRules) {
  struct Case {
    std::string html;
    std::string markup;
  };
  // Expected output follows the header's rules: tag and attribute names come out lower-cased,
  // single-quoted values are rewritten in double quotes with inner quotes as &quot;, and an
  // unclosed p gets its closing tag.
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
  // The tag is looked up as "P", yet it matches the lower-case p elements. SetStyleMargin replaces
  // the existing "MARGIN: 3px" rather than adding a second margin, keeps color, and writes
  // "margin: 0px;".
  for (HtmlElement p : document->GetElementsByTagName("P"))
    p.SetStyleMargin("0px");
  // Anchors come back in document order, so the indexes below follow the markup from left to
  // right.
  std::vector<HtmlElement> anchors = document->GetElementsByTagName("A");
  ASSERT_EQ(anchors.size(), 3u);
  // Attribute names compare without case, so the third anchor's ZQMFNAME is found under the
  // lower-case name.
  EXPECT_EQ(anchors[0].GetAttribute("zqmfname"), "N");
  EXPECT_EQ(anchors[1].GetAttribute("zqmfname"), std::nullopt);
  EXPECT_EQ(anchors[2].GetAttribute("zqmfname"), "M");
  EXPECT_EQ(anchors[2].InnerText(), "Mary");
  anchors[0].Remove();
  anchors[1].Remove();
  // The replacement text is stored as plain text, so its < and > come back as entities in the
  // InnerHtml checked below.
  anchors[2].ReplaceWithText("Mary <x>");
  // A handle stays usable after Remove, and IsAttached reports that the element has left the tree.
  EXPECT_FALSE(anchors[0].IsAttached());
  EXPECT_TRUE(document->GetElementsByTagName("p")[0].IsAttached());
  EXPECT_EQ(document->Body()->InnerHtml(),
            "<p style=\"color: red; margin: 0px;\">a</p><p style=\"margin: 0px;\">b</p>Mary &lt;x&gt;");
}

TEST(HtmlDocumentTest, RemovedElementsAndTheirContentStayValidHandles) {
  // The inner anchor lies inside the outer one. Removing the outer anchor first detaches the inner
  // one with it, so the IsAttached check below skips it instead of removing it a second time.
  auto document = Load("<a zqmfname=\"x\"><b><a>inner</a></b></a>tail");
  std::vector<HtmlElement> anchors = document->GetElementsByTagName("a");
  for (HtmlElement& a : anchors) {
    if (a.IsAttached())
      a.Remove();
  }
  EXPECT_EQ(document->Body()->InnerText(), "tail");
}

// The edits a merge makes: every p element's margin, every anchor resolved.
void MergeEdit(const HtmlElement& element, HtmlElementEdit& edit) {
  // Elements other than p and a keep the kKeep edit they were handed. An anchor with no zqmfname,
  // or whose name equals its own text, is removed; otherwise it becomes its text. For example,
  // name "n" with text "v & w" is replaced by "v & w".
  if (element.HasTagName("p")) {
    edit.margin = "0px";
  } else if (element.HasTagName("a")) {
    const std::optional<std::string> name = element.GetAttribute("zqmfname");
    edit.text = element.InnerText();
    edit.action =
        !name || *name == edit.text ? HtmlElementEdit::Action::kRemove : HtmlElementEdit::Action::kReplaceWithText;
  }
}

// The same edits made on the tree, one element after the other, then written.
// Up to 24 pieces picked at random, joined.
template <size_t N>
std::string RandomFragment(const char* const (&pieces)[N], std::mt19937& random) {
  // Both bounds are inclusive, so the length can be 0 and the fragment empty, which tests a bare
  // "<body></body>".
  std::uniform_int_distribution<size_t> pick(0, N - 1);
  std::uniform_int_distribution<int> length(0, 24);
  std::string fragment;
  for (int n = length(random); n > 0; --n)
    fragment += pieces[pick(random)];
  return fragment;
}

// Paragraph margins are set first, then anchors are handled in document order. An anchor inside
// one already removed or replaced is detached and skipped, just as InnerHtmlEdited never calls
// edit inside an element it removes or replaces. For anchors, MergeEdit always chooses remove or
// replace, so the else branch means replace.
std::string MergeByEditingTheTree(const std::string& markup) {
  auto document = HtmlDocument::Load(markup);
  for (HtmlElement paragraph : document->GetElementsByTagName("P"))
    paragraph.SetStyleMargin("0px");
  for (HtmlElement anchor : document->GetElementsByTagName("A")) {
    if (!anchor.IsAttached())
      continue;
    HtmlElementEdit edit;
    MergeEdit(anchor, edit);
    if (edit.action == HtmlElementEdit::Action::kRemove)
      anchor.Remove();
    else
      anchor.ReplaceWithText(edit.text);
  }
  // The parser may not produce a body for some fragments, and then the result is "", matching the
  // header's promise for a missing body.
  const std::optional<HtmlElement> body = document->Body();
  return body ? body->InnerHtml() : std::string();
}

TEST(HtmlDocumentTest, InnerHtmlEditedWritesWhatEditingTheTreeWould) {
  // The expected output shows the p keeping only one style attribute, written after id, with
  // "Margin: 3px" replaced and color kept. The first anchor matches its name and is dropped. The
  // second becomes its escaped text, and the nameless link is removed.
  EXPECT_EQ(Load("<p STYLE=\"Margin: 3px; color: red\" style=\"x\" id=\"i\">a</p>x<a zqmfname=\"n\">n</a>"
                 "<a zqmfname=\"n\">v &amp; w</a><a href=\"h\">link</a>")
                ->Body()
                ->InnerHtmlEdited(MergeEdit),
            "<p id=\"i\" style=\"color: red; margin: 0px;\">a</p>xv &amp; w");
  // Random fragments from pieces that nest, break and repair in every way
  // the parser allows, checked against editing the tree itself.
  const char* const pieces[] = {"<a zqmfname=\"N\">",
                                "<A ZQMFNAME='N'>",
                                "<a zqmfname=N style=\"m\">",
                                "<a href=\"#\">",
                                "<a>",
                                "</a>",
                                "<p>",
                                "<P style=\"color: red;margin:1px\">",
                                "<p style=\"\">",
                                "</p>",
                                "<script>x<a>y</a>&amp;</script>",
                                "<style>a<b</style>",
                                "N",
                                " & ",
                                "\xa0",
                                "caf\xe9",
                                "\x80\x9f",
                                "<br>",
                                "<div>",
                                "</div>",
                                "<pre>\n a</pre>",
                                "<!--c-->",
                                "<body>",
                                "</body>",
                                "<html>",
                                "<img src=x>",
                                "&lt;&quot;",
                                "<table><tr><td>",
                                "</table>",
                                "<b>",
                                "</b>",
                                "<a zqmfname=\"&amp;x\">&amp;x</a>",
                                "<textarea>",
                                "<title>t</title>",
                                " ",
                                "\n ",
                                "<hr>"};
  // A fixed seed repeats the same 3000 fragments on every run, and each failure message prints the
  // fragment that caused it.
  std::mt19937 random(23);
  for (int round = 0; round < 3000; ++round) {
    const std::string fragment = RandomFragment(pieces, random);
    const std::string markup = "<body>" + fragment + "</body>";
    auto document = HtmlDocument::Load(markup);
    ASSERT_NE(document, nullptr);
    const std::optional<HtmlElement> body = document->Body();
    ASSERT_TRUE(body.has_value()) << fragment;
    // Three results must agree: editing a copy while writing, editing the real tree, and editing
    // while streaming. Streaming edits anchors when they end and paragraphs when they start.
    const std::string edited = body->InnerHtmlEdited(MergeEdit);
    EXPECT_EQ(edited, MergeByEditingTheTree(markup)) << fragment;
    // Written as the markup is read, anchors edited whole, paragraphs as they start.
    EXPECT_EQ(HtmlDocument::BodyInnerHtmlEdited(markup, MergeEdit, {"a"}), edited) << fragment;
  }
  // Deep nesting, long text runs, many paragraphs and a body left open write
  // what the tree writes too.
  std::string deep;
  // This builds 1000 unclosed div/anchor pairs, 2000 elements deep. Each anchor's text is "x",
  // which differs from its name "N", so each one is replaced.
  for (int i = 0; i < 1000; ++i)
    deep += "<div><a zqmfname=\"N\">x";
  std::string paragraphs;
  // Each paragraph's anchor has name "Name" but text "Jo", so all 2000 are replaced with "Jo".
  for (int i = 0; i < 2000; ++i)
    paragraphs += "<p style=\"color: red\">Dear <a zqmfname=\"Name\">Jo</a> \n<!--c--> <b>x</b></p> ";
  // The inputs include a 3,000,000-character text run, a body and anchor left open, and a bare
  // "<body>" with no content.
  for (const std::string& markup :
       {"<body>" + deep + "</body>", "<body><p>" + std::string(3000000, 'a') + "</p>b</body>",
        "<body>" + paragraphs + "</body>", std::string("<body><p>a<a zqmfname=\"N\">b"), std::string("<body>")}) {
    EXPECT_EQ(HtmlDocument::BodyInnerHtmlEdited(markup, MergeEdit, {"a"}),
              HtmlDocument::Load(markup)->Body()->InnerHtmlEdited(MergeEdit));
  }
}

// The pieces include doctype, head, html, frameset and meta, which can move or drop the body. When
// no body exists, the expected text is "".
TEST(HtmlDocumentTest, BodyInnerTextReadsWhatTheTreeHolds) {
  // Random fragments checked against the text of the tree the parser builds.
  const char* const pieces[] = {" ",
                                "\n \t",
                                "a",
                                "b c ",
                                "<br>",
                                "<br/>",
                                "<div>",
                                "</div>",
                                "<p>",
                                "</p>",
                                "<span>",
                                "</span>",
                                "<pre>",
                                "</pre>",
                                "<img src=x>",
                                "<table>",
                                "<tr><td>",
                                "</table>",
                                "<b>",
                                "</b>",
                                "<ul><li>",
                                "</ul>",
                                "<!--c-->",
                                "<?pi x?>",
                                "<script>x<b>y</b></script>",
                                "<style>s</style>",
                                "<title>t</title>",
                                "<head>",
                                "<body>",
                                "</body>",
                                "<html>",
                                "</html>",
                                "&nbsp;",
                                "&amp;&lt;",
                                "\xe9\x93",
                                "<textarea>",
                                "<h1>",
                                "</h1>",
                                "<!DOCTYPE html>",
                                "<hr>",
                                "<meta charset=\"iso-8859-2\">",
                                "<a href=x>",
                                "</a>",
                                "<frameset>",
                                "<noscript>"};
  // A different fixed seed gives 4000 reproducible fragments, separate from those of the editing
  // test.
  std::mt19937 random(41);
  for (int round = 0; round < 4000; ++round) {
    const std::string fragment = RandomFragment(pieces, random);
    const std::string markup = "<body>" + fragment + "</body>";
    auto document = HtmlDocument::Load(markup);
    ASSERT_NE(document, nullptr);
    const std::optional<HtmlElement> body = document->Body();
    EXPECT_EQ(HtmlDocument::BodyInnerText(markup), body ? body->InnerText() : std::string()) << fragment;
  }
  // Deep nesting and long text runs give what the tree gives too.
  std::string deep;
  // These 1000 unclosed divs, each followed by text, check that text is still read correctly at
  // depth.
  for (int i = 0; i < 1000; ++i)
    deep += "<div>x";
  const std::string longText = "<body><p>" + std::string(3000000, 'a') + "</p>b</body>";
  for (const std::string& markup : {"<body>" + deep + "</body>", longText}) {
    EXPECT_EQ(HtmlDocument::BodyInnerText(markup), HtmlDocument::Load(markup)->Body()->InnerText());
  }
}

// The inputs are 100000 '<' characters, 200000 nested elements, doctype and entity declarations, a
// NUL among high bytes, and a closed body followed by a reopened one. The explicit length 6 keeps
// the NUL inside the string.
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
  // Most results are discarded: the loop requires that nothing crashes and that streaming and tree
  // editing agree.
  for (const std::string& input : inputs) {
    auto document = HtmlDocument::Load("<body>" + input + "</body>");
    ASSERT_NE(document, nullptr);
    HtmlDocument::BodyInnerText("<body>" + input + "</body>");
    const std::optional<std::string> edited =
        HtmlDocument::BodyInnerHtmlEdited("<body>" + input + "</body>", MergeEdit, {"a"});
    // When the parser gives no body, the streamed result is not compared at all.
    if (auto body = document->Body()) {
      body->InnerText();
      body->InnerHtml();
      EXPECT_EQ(edited, body->InnerHtmlEdited(MergeEdit));
    }
  }
}

}  // namespace
