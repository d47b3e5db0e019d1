// Tests of loading an XML DOM document: parse errors, refusals and bounds, and loads in pieces with diverted texts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "platform/file/scratchfolder_testing.h"
#include "platform/msxml/xmldomdocument.h"
#include "platform/sessionend/sessionend_testing.h"

namespace {

TEST(XmlDomDocumentTest, MalformedTextReportsWhereAndWhy) {
  struct Case {
    std::string text;
    HRESULT code;
    std::string reason;
    LONG line;
    LONG linepos;
    LONG filepos;
    std::string srcText;
  };
  const Case cases[] = {
      {"<a></b>", kXmlDomParserErrorBase + 76, "Opening and ending tag mismatch: a line 1 and b", 1, 8, 7, "<a></b>"},
      {"", kXmlDomParserErrorBase + 4, "Document is empty", 1, 1, 0, ""},
      {"<a>\r\n<b>\r\n<x:c/></b></a>", kXmlDomParserErrorBase + 201, "Namespace prefix x on c is not defined", 3, 5, 14,
       "<x:c/></b></a>"},
      {"<a>&foo;</a>", kXmlDomParserErrorBase + 26, "Entity 'foo' not defined", 1, 9, 8, "<a>&foo;</a>"},
      {"<a b='1' b='2'/>", kXmlDomParserErrorBase + 42, "Attribute b redefined", 1, 15, 14, "<a b='1' b='2'/>"},
      {"<a/><b/>", kXmlDomParserErrorBase + 5, "Extra content at the end of the document", 1, 5, 4, "<a/><b/>"},
      {"<a>\x01</a>", kXmlDomParserErrorBase + 9, "PCDATA invalid Char value 1", 1, 4, 3, "<a>\x01</a>"},
  };
  XmlDomDocumentPtr doc = XmlDomDocument::Create();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(doc->loadXML(c.text));
    const XmlDomParseError& error = doc->parseError();
    EXPECT_EQ(error.errorCode, c.code);
    EXPECT_EQ(error.reason, c.reason);
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.linepos, c.linepos);
    EXPECT_EQ(error.filepos, c.filepos);
    EXPECT_EQ(error.srcText, c.srcText);
    ASSERT_EQ(error.allErrors.size(), 1u);
    EXPECT_EQ(error.allErrors[0].reason, c.reason);
    EXPECT_EQ(doc->documentElement(), nullptr);
  }
}

TEST(XmlDomDocumentTest, AFailedLoadEmptiesTheDocumentAndASuccessClearsTheError) {
  XmlDomDocumentPtr doc = XmlDomDocument::Create();
  ASSERT_TRUE(doc->loadXML("<a/>"));
  XmlDomNodePtr old = doc->documentElement();
  EXPECT_FALSE(doc->loadXML("<a>"));
  EXPECT_EQ(doc->documentElement(), nullptr);
  EXPECT_EQ(doc->selectSingleNode("/a"), nullptr);
  EXPECT_EQ(old->nodeName(), "a");  // a node keeps its own tree alive
  ASSERT_TRUE(doc->loadXML("<b/>"));
  EXPECT_EQ(doc->parseError().errorCode, 0);
  EXPECT_TRUE(doc->parseError().reason.empty());
  EXPECT_TRUE(doc->parseError().allErrors.empty());
}

// A listening socket that would see any connection the parser made.
class Listener {
 public:
  Listener() {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(m_fd, 4) != 0 ||
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no listening socket";
    }
    m_port = ntohs(address.sin_port);
  }
  ~Listener() { close(m_fd); }
  int port() const { return m_port; }
  // A connect() that the parser made has completed by the time loadXML
  // returns, so it is already waiting here.
  bool WasContacted() const {
    pollfd entry{m_fd, POLLIN, 0};
    return poll(&entry, 1, 0) > 0;
  }

 private:
  int m_fd = -1;
  int m_port = 0;
};

TEST(XmlDomDocumentTest, DoctypesAreRefusedBeforeAnythingIsExpandedOrFetched) {
  ScratchFolder scratch;
  const std::string secretPath = scratch / "xmldom_secret.txt";
  std::ofstream(secretPath) << "SECRET-CONTENT";
  Listener listener;
  const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/x";
  const std::string bomb =
      "<!DOCTYPE bomb [<!ENTITY a \"aaaaaaaaaa\">"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
      "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
      "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
      "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\"><!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">]>"
      "<bomb>&i;</bomb>";
  const std::string texts[] = {
      bomb,
      "<!DOCTYPE a [<!ENTITY x SYSTEM \"file://" + secretPath + "\">]><a>&x;</a>",
      "<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>",
      "<!DOCTYPE a [<!ENTITY x SYSTEM \"" + url + "\">]><a>&x;</a>",
      "<!DOCTYPE a SYSTEM \"" + url + "\"><a/>",
      "<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + url + "\">%p;]><a/>",
      "<?xml version=\"1.0\"?>\n<!DOCTYPE a><a/>",
  };
  XmlDomDocumentPtr doc = XmlDomDocument::Create();
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(doc->loadXML(text));
    EXPECT_EQ(doc->parseError().errorCode, kXmlDomErrorDoctype);
    EXPECT_EQ(doc->parseError().reason, "A DOCTYPE declaration is not allowed in this document.");
    EXPECT_EQ(doc->parseError().allErrors.size(), 1u);
  }
  EXPECT_FALSE(listener.WasContacted());
}

TEST(XmlDomDocumentTest, NestingAttributesAndLengthAreBounded) {
  auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i)
      text += "<e>";
    for (int i = 0; i < depth; ++i)
      text += "</e>";
    return text;
  };
  XmlDomDocumentPtr doc = XmlDomDocument::Create();
  EXPECT_TRUE(doc->loadXML(nested(kXmlDomMaxDepth)));
  EXPECT_FALSE(doc->loadXML(nested(kXmlDomMaxDepth + 1)));
  EXPECT_EQ(doc->parseError().errorCode, kXmlDomErrorTooDeep);
  EXPECT_FALSE(doc->loadXML(nested(100000)));
  EXPECT_EQ(doc->parseError().errorCode, kXmlDomErrorTooDeep);

  // Attributes are counted per element, namespace declarations included;
  // "=" in values, comments, CDATA and processing instructions is not counted.
  auto attributes = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
      text += " a" + std::to_string(i) + "='x=y'";
    return text;
  };
  const std::string crowded = "<r>\n<!--" + attributes(300) + "--><![CDATA[" + attributes(300) + "]]><?p " +
                              attributes(300) + "?>\n <e xmlns:p='u'" + attributes(kXmlDomMaxAttributes - 1) + "/><e" +
                              attributes(kXmlDomMaxAttributes) + "/></r>";
  EXPECT_TRUE(doc->loadXML(crowded)) << doc->parseError().reason;
  EXPECT_FALSE(doc->loadXML("<r>\n <e" + attributes(kXmlDomMaxAttributes + 1) + "/></r>"));
  EXPECT_EQ(doc->parseError().errorCode, kXmlDomErrorTooManyAttributes);
  EXPECT_EQ(doc->parseError().reason, "An element has more than 256 attributes.");
  EXPECT_EQ(doc->parseError().line, 2);
  EXPECT_EQ(doc->parseError().linepos, 2);
  EXPECT_EQ(doc->parseError().filepos, 5);
  EXPECT_FALSE(doc->loadXML("<e" + attributes(200000) + "/>"));
  EXPECT_EQ(doc->parseError().errorCode, kXmlDomErrorTooManyAttributes);

  std::string large = "<a>";
  large.resize(kXmlDomMaxTextLength + 1, 'x');
  EXPECT_FALSE(doc->loadXML(large));
  EXPECT_EQ(doc->parseError().errorCode, kXmlDomErrorTooLarge);
}

TEST(XmlDomDocumentTest, TheLengthLimitIsTheCallers) {
  const std::string text = "<a>0123456789</a>";
  XmlDomDocumentPtr doc = XmlDomDocument::Create();
  EXPECT_TRUE(doc->loadXML(text, text.size()));
  EXPECT_FALSE(doc->loadXML(text, text.size() - 1));
  EXPECT_EQ(doc->parseError().errorCode, kXmlDomErrorTooLarge);
  EXPECT_EQ(doc->parseError().reason, "The document is longer than 16 characters.");
}

// Every kind of name the parser files in its dictionary counts; texts never do,
// however many different short or blank ones a document holds.
TEST(XmlDomDocumentTest, DifferentNamesAreCapped) {
  const size_t past = kXmlDomMaxNames + 10;
  auto repeat = [](size_t count, const std::function<std::string(size_t)>& item) {
    std::string text = "<r>";
    for (size_t i = 0; i < count; ++i)
      text += item(i);
    return text + "</r>";
  };
  struct Case {
    const char* name;
    std::string text;
    bool loads;
  };
  const Case cases[] = {
      {"element names", repeat(past, [](size_t i) { return "<e" + std::to_string(i) + "/>"; }), false},
      {"element prefixes",
       repeat(past, [](size_t i) { return "<p" + std::to_string(i) + ":e xmlns:p" + std::to_string(i) + "='u'/>"; }),
       false},
      {"attribute names",
       repeat(past / 100 + 1,
              [](size_t i) {
                std::string tag = "<e";
                for (size_t j = 0; j < 100; ++j)
                  tag += " a" + std::to_string(i * 100 + j) + "='x'";
                return tag + "/>";
              }),
       false},
      {"namespace URIs", repeat(past, [](size_t i) { return "<e xmlns='urn:" + std::to_string(i) + "'/>"; }), false},
      {"instruction targets", repeat(past, [](size_t i) { return "<?t" + std::to_string(i) + "?>"; }), false},
      {"names up to the cap", repeat(kXmlDomMaxNames - 64, [](size_t i) { return "<e" + std::to_string(i) + "/>"; }),
       true},
      {"short texts",
       repeat(past,
              [](size_t i) {
                const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
                return std::string("<e>") + digits[i % 36] + digits[i / 36 % 36] + digits[i / 1296 % 36] + "</e>";
              }),
       true},
      {"blank texts",
       repeat(past,
              [](size_t i) {
                std::string blanks;
                for (size_t bits = i + 1; bits != 0; bits >>= 1)
                  blanks += bits & 1 ? ' ' : '\t';
                return "<e>" + blanks + "</e><f/>";
              }),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmlDomDocumentPtr doc = XmlDomDocument::Create();
    EXPECT_EQ(doc->loadXML(c.text), c.loads) << doc->parseError().reason;
    if (!c.loads) {
      EXPECT_EQ(doc->parseError().errorCode, kXmlDomErrorTooManyNames);
      EXPECT_EQ(doc->parseError().reason, "The document holds more than 16384 different names.");
      EXPECT_EQ(doc->parseError().line, 1);
    }
  }
}

// Each case: a root holding count copies of a piece of markup that makes
// perPiece nodes; the cap falls between the last count that loads and one more.
TEST(XmlDomDocumentTest, NodesAreCountedAndCappedWhileLoading) {
  struct Case {
    const char* name;
    std::string piece;
    size_t perPiece;
  };
  const Case cases[] = {
      {"elements with text", "<a>x</a>", 2},
      {"attributes and namespace declarations", "<p:a xmlns:p='u' b='1' c=''/>", 6},
      {"comments, CDATA, instructions and blanks", "<!--c--><![CDATA[x]]><?p?><b/> ", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t fits = (kXmlDomMaxNodes - 1) / c.perPiece;  // the root is a node too
    for (const size_t count : {fits, fits + 1}) {
      std::string text = "<r>";
      text.reserve(text.size() + c.piece.size() * count + 4);
      for (size_t i = 0; i < count; ++i)
        text += c.piece;
      text += "</r>";
      XmlDomDocumentPtr doc = XmlDomDocument::Create();
      const bool loads = count == fits;
      EXPECT_EQ(doc->loadXML(text), loads) << count << ": " << doc->parseError().reason;
      if (!loads) {
        EXPECT_EQ(doc->parseError().errorCode, kXmlDomErrorTooManyNodes);
        EXPECT_EQ(doc->parseError().reason, "The document holds more than 1000000 nodes.");
        EXPECT_EQ(doc->parseError().line, 1);
        EXPECT_EQ(doc->documentElement(), nullptr);
      }
    }
  }
}

// A long text arrives in many pieces but is one node.
TEST(XmlDomDocumentTest, LongTextsAreOneNodeEach) {
  const std::string value(8u << 20, 'x');
  XmlDomDocumentPtr doc = XmlDomDocument::Create();
  ASSERT_TRUE(doc->loadXML("<r><a>" + value + "</a><b><![CDATA[" + value + "]]></b></r>")) << doc->parseError().reason;
  EXPECT_EQ(doc->documentElement()->text().size(), 2 * value.size());
}

}  // namespace

namespace {

// A source that hands out text a few characters at a time.
XmlDomTextSource SourceOf(const std::string& text, size_t piece) {
  return [&text, piece, pos = size_t{0}](char* buffer, size_t capacity) mutable {
    const size_t n = std::min({piece, capacity, text.size() - pos});
    text.copy(buffer, n, pos);
    pos += n;
    return n;
  };
}

std::string AttributeList(int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += " a" + std::to_string(i) + "='x=y'";
  return text;
}

}  // namespace

// Whatever the text, a load in pieces succeeds exactly when the whole load
// does, with the same tree, wherever the pieces are cut.
TEST(XmlDomDocumentTest, LoadingInPiecesAgreesWithTheWholeLoad) {
  std::string names = "<r>";
  for (size_t i = 0; i <= kXmlDomMaxNames; ++i)
    names += "<n" + std::to_string(i) + "/>";
  names += "</r>";
  std::string nodes = "<r>";
  for (size_t i = 0; i <= kXmlDomMaxNodes / 2; ++i)
    nodes += "<a/>";
  nodes += "</r>";
  const std::string texts[] = {
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<a x='1'>\r\n  <b>t\xe9xt &amp; <![CDATA[c<d]]></b>\r\n"
      "  <!-- note --><?pi data?><c/></a>",
      "<a>   </a>",
      "<a><b></a>",
      "",
      "<a>x</a><b/>",
      "<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>",
      "<a>&undefined;</a>",
      std::string(300, ' ') + "<a/>",
      "<r>\n<!--" + AttributeList(300) + "--><![CDATA[" + AttributeList(300) + "]]><?p " + AttributeList(300) +
          "?>\n <e xmlns:p='u'" + AttributeList(kXmlDomMaxAttributes - 1) + "/></r>",
      "<r>\n <e" + AttributeList(kXmlDomMaxAttributes + 1) + "/></r>",
      "<r><!-- > <\" --><e" + AttributeList(kXmlDomMaxAttributes + 1) + "/></r>",
      "<r><!-->" + AttributeList(300) + "--></r>",
      // Near-closers inside skipped parts, and a quoted ">" in a tag.
      "<r><?p x?y?" + AttributeList(300) + "?\?></r>",
      "<r><![CDATA[]]" + AttributeList(300) + "]]]]></r>",
      "<r><!-- -" + AttributeList(300) + " --></r>",
      "<r><e a='>'" + AttributeList(kXmlDomMaxAttributes) + "/></r>",
      "<r><e a='>'" + AttributeList(kXmlDomMaxAttributes - 1) + "/></r>",
      std::string(300, '<') + "e>",
      names,
      nodes,
      "<a>" + std::string(200000, 'x') + "</a>",
  };
  for (const std::string& text : texts) {
    for (size_t piece : {1, 3, 100000}) {
      if (piece == 1 && text.size() > 100000)
        continue;
      SCOPED_TRACE(testing::Message() << "piece " << piece << ": " << text.substr(0, 60));
      XmlDomDocumentPtr whole = XmlDomDocument::Create();
      XmlDomDocumentPtr pieces = XmlDomDocument::Create();
      const bool loaded = whole->loadXML(text);
      ASSERT_EQ(pieces->loadXMLPieces(SourceOf(text, piece)), loaded) << pieces->parseError().errorCode;
      if (loaded)
        EXPECT_EQ(pieces->documentElement()->xml(), whole->documentElement()->xml());
      else
        EXPECT_EQ(pieces->documentElement(), nullptr);
    }
  }
  // The caller's cap on the length, to the character.
  const std::string text = "<a>0123456789</a>";
  XmlDomDocumentPtr doc = XmlDomDocument::Create();
  EXPECT_TRUE(doc->loadXMLPieces(SourceOf(text, 5), text.size()));
  EXPECT_FALSE(doc->loadXMLPieces(SourceOf(text, 5), text.size() - 1));
}

// A load in pieces stops taking pieces at a tag with too many attributes, as
// soon as the piece holding one too many arrives, also past comments, CDATA
// sections, processing instructions and quoted values that hold all but the
// whole of their ends.
TEST(XmlDomDocumentTest, PiecesStopAtATagWithTooManyAttributes) {
  const std::string crowded = "<e" + AttributeList(kXmlDomMaxAttributes + 1) + "/>";
  std::string filler;
  for (int i = 0; i < 20000; ++i)
    filler += "<f/>";
  for (const std::string before :
       {"<r>", "<r><!-- x-> ->-->", "<r><?p x?y? ?\?>", "<r><![CDATA[]]] ]>]]]]>", "<r><e a='>' b=\"'>\"/>"}) {
    const std::string text = before + crowded + filler + "</r>";
    for (size_t piece : {1, 3, 7}) {
      SCOPED_TRACE(testing::Message() << "piece " << piece << ": " << before);
      size_t given = 0;
      const XmlDomTextSource source = SourceOf(text, piece);
      XmlDomDocumentPtr doc = XmlDomDocument::Create();
      EXPECT_FALSE(doc->loadXMLPieces([&](char* buffer, size_t capacity) {
        const size_t n = source(buffer, capacity);
        given += n;
        return n;
      }));
      EXPECT_LE(given, before.size() + crowded.size());
    }
  }
}

// A load in pieces looks at the session end before each piece; once it came
// the load stops, throws and leaves the document empty, at its first look as
// at its last.
TEST(XmlDomDocumentTest, ALoadInPiecesStopsAtTheSessionEnd) {
  const std::string text = "<a>" + std::string(10000, 'x') + "</a>";
  XmlDomDocumentPtr doc = XmlDomDocument::Create();
  uint64_t looks = 0;
  {
    const ZqSessionEnd::ScopedSessionEnd never(0);
    ASSERT_TRUE(doc->loadXMLPieces(SourceOf(text, 100)));
    looks = never.Looks();
  }
  EXPECT_GE(looks, text.size() / 100);
  for (const uint64_t at : {uint64_t{1}, looks / 2, looks}) {
    SCOPED_TRACE(at);
    const ZqSessionEnd::ScopedSessionEnd ending(at);
    EXPECT_THROW((void)doc->loadXMLPieces(SourceOf(text, 100)), ZqSessionEnd::SessionEndedError);
    EXPECT_EQ(doc->documentElement(), nullptr);
  }
}

// A load ends at the first fatal error: it records that error alone and asks
// for no more of the text, however much of it follows.
TEST(XmlDomDocumentTest, ALoadEndsAtTheFirstFatalError) {
  std::string cascade;
  for (int i = 0; i < 20000; ++i)
    cascade += "&#0;";
  const std::string text = "<r>" + cascade + "</r>";
  XmlDomDocumentPtr whole = XmlDomDocument::Create();
  EXPECT_FALSE(whole->loadXML(text));
  ASSERT_EQ(whole->parseError().allErrors.size(), 1u);
  EXPECT_EQ(whole->parseError().allErrors[0].linepos, 8);
  size_t given = 0;
  const XmlDomTextSource source = SourceOf(text, 1000);
  XmlDomDocumentPtr pieces = XmlDomDocument::Create();
  EXPECT_FALSE(pieces->loadXMLPieces([&](char* buffer, size_t capacity) {
    const size_t n = source(buffer, capacity);
    given += n;
    return n;
  }));
  EXPECT_EQ(pieces->parseError().errorCode, whole->parseError().errorCode);
  EXPECT_LT(given, 64u * 1024);
}

// A diverted element's text goes to the sink, however the parser cuts it, and
// the element stays empty; anything but text in it, or a second one, fails.
TEST(XmlDomDocumentTest, DivertedTextGoesToTheSink) {
  const std::string base64(300000, 'Q');
  std::string received;
  XmlDomTextDiversion diversion;
  diversion.depth = 2;
  diversion.wants = [](const std::string& parent, const std::string& name) {
    return parent == "r" && name == "p:data";
  };
  bool accept = true;
  diversion.sink = [&](const std::string& name, std::string_view text) {
    EXPECT_EQ(name, "p:data");
    received += text;
    return accept;
  };
  const std::string good = "<r xmlns:p='u'><path>x</path><p:data>\r\n" + base64 + "\r\n</p:data><q/></r>";
  XmlDomDocumentPtr doc = XmlDomDocument::Create();
  ASSERT_TRUE(doc->loadXMLPieces(SourceOf(good, 4096), kXmlDomMaxTextLength, &diversion));
  // Line ends reach the sink as the parser normalizes them, as in the tree.
  EXPECT_TRUE(received == "\n" + base64 + "\n") << received.size();
  EXPECT_EQ(doc->documentElement()->xml(), "<r xmlns:p=\"u\"><path>x</path><p:data/><q/></r>");
  ASSERT_EQ(doc->divertedElements().size(), 1u);
  EXPECT_EQ(doc->divertedElements()[0].first, "p:data");
  EXPECT_TRUE(doc->divertedElements()[0].second->isSameNode(*doc->documentElement()->childNodes()[1]));

  struct Refused {
    const char* name;
    std::string text;
  } refused[] = {
      {"ElementInside", "<r xmlns:p='u'><p:data>QQ<b/></p:data></r>"},
      {"CommentInside", "<r xmlns:p='u'><p:data>QQ<!-- c --></p:data></r>"},
      {"CDataInside", "<r xmlns:p='u'><p:data><![CDATA[QQ]]></p:data></r>"},
      {"BeyondAscii", "<r xmlns:p='u'><p:data>Q\xe9</p:data></r>"},
      {"Twice", "<r xmlns:p='u'><p:data>QQ</p:data><p:data>QQ</p:data></r>"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    EXPECT_FALSE(doc->loadXMLPieces(SourceOf(r.text, 7), kXmlDomMaxTextLength, &diversion));
  }
  accept = false;
  EXPECT_FALSE(doc->loadXMLPieces(SourceOf(good, 4096), kXmlDomMaxTextLength, &diversion));
  // Elsewhere than at its depth or under another parent, a name is loaded as usual.
  accept = true;
  received.clear();
  for (const std::string text : {"<p:data xmlns:p='u'>QQ</p:data>", "<s xmlns:p='u'><p:data>QQ</p:data></s>"}) {
    EXPECT_TRUE(doc->loadXMLPieces(SourceOf(text, 7), kXmlDomMaxTextLength, &diversion));
    EXPECT_EQ(received, "");
    EXPECT_EQ(doc->documentElement()->text(), "QQ");
    EXPECT_TRUE(doc->divertedElements().empty());
  }
  // A diversion that repeats takes each element of a list in turn: wants is
  // asked at each one's start, before its text.
  diversion.repeats = true;
  std::vector<std::string> items;
  diversion.wants = [&](const std::string&, const std::string& name) {
    items.emplace_back();
    return name == "p:data";
  };
  diversion.sink = [&](const std::string&, std::string_view text) {
    items.back() += text;
    return true;
  };
  const std::string list = "<r xmlns:p='u'><p:data a='1'>QQ</p:data><p:data/>x<p:data>RR&lt;</p:data></r>";
  ASSERT_TRUE(doc->loadXMLPieces(SourceOf(list, 7), kXmlDomMaxTextLength, &diversion));
  EXPECT_EQ(items, (std::vector<std::string>{"QQ", "", "RR<"}));
  EXPECT_EQ(doc->documentElement()->xml(), "<r xmlns:p=\"u\"><p:data a=\"1\"/><p:data/>x<p:data/></r>");
  ASSERT_EQ(doc->divertedElements().size(), 3u);
  EXPECT_TRUE(doc->divertedElements()[2].second->isSameNode(*doc->documentElement()->childNodes()[3]));
  // A diversion that takes characters beyond ASCII hands them on in
  // Windows-1252, as the tree reads them.
  items.clear();
  diversion.beyondAscii = [](const std::string&) { return true; };
  const std::string beyond = "<r xmlns:p='u'><p:data>M\xfcller \x80 &#x20AC;&#x4E00;&#xE9;</p:data></r>";
  ASSERT_TRUE(doc->loadXMLPieces(SourceOf(beyond, 3), kXmlDomMaxTextLength, &diversion));
  XmlDomDocumentPtr whole = XmlDomDocument::Create();
  ASSERT_TRUE(whole->loadXML(beyond));
  EXPECT_EQ(items, std::vector<std::string>{whole->documentElement()->text()});
  EXPECT_EQ(items[0], "M\xfcller \x80 \x80?\xe9");
}

// A name diverted at each of its places: every element's text reaches the
// sink, each element's end is told (an empty one's too), and a refused end
// fails the load.
TEST(XmlDomDocumentTest, RepeatedDivertedElementsEachEnd) {
  std::vector<std::string> texts;
  bool acceptEnd = true;
  XmlDomTextDiversion diversion;
  diversion.depth = 3;
  diversion.repeats = true;
  diversion.wants = [](const std::string&, const std::string& name) { return name == "b"; };
  diversion.sink = [&](const std::string&, std::string_view text) {
    texts.back() += text;
    return true;
  };
  diversion.ends = [&](const std::string& name) {
    EXPECT_EQ(name, "b");
    texts.emplace_back();
    return acceptEnd;
  };
  const std::string text = "<r><i><a>1</a><b>QUJD</b></i><i><b/></i><i><b>RE\nVG</b><b>R0</b></i><b>x</b></r>";
  XmlDomDocumentPtr doc = XmlDomDocument::Create();
  texts.assign(1, "");
  ASSERT_TRUE(doc->loadXMLPieces(SourceOf(text, 3), kXmlDomMaxTextLength, &diversion));
  EXPECT_EQ(texts, (std::vector<std::string>{"QUJD", "", "RE\nVG", "R0", ""}));
  EXPECT_EQ(doc->documentElement()->xml(), "<r><i><a>1</a><b/></i><i><b/></i><i><b/><b/></i><b>x</b></r>");
  ASSERT_EQ(doc->divertedElements().size(), 4u);
  EXPECT_TRUE(doc->divertedElements()[3].second->isSameNode(*doc->documentElement()->childNodes()[2]->childNodes()[1]));

  acceptEnd = false;
  texts.assign(1, "");
  EXPECT_FALSE(doc->loadXMLPieces(SourceOf(text, 3), kXmlDomMaxTextLength, &diversion));
  EXPECT_EQ(texts.size(), 2u);  // the load ended at the first end
}
