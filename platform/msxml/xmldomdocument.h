// The XML DOM document the system loads its XML texts into: parse errors, nodes and XPath selection.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/wintypes/wintypes.h"

struct _xmlNode;

class XmlDomDocument;
class XmlDomNode;
using XmlDomDocumentPtr = std::shared_ptr<XmlDomDocument>;
using XmlDomNodePtr = std::shared_ptr<XmlDomNode>;

// The largest text loadXML accepts unless its caller says otherwise, in bytes
// of Windows-1252 text. Base64 documents and images travel inside SOAP texts,
// so the limit is generous; it bounds what one hostile text can make the
// parser allocate.
inline constexpr size_t kXmlDomMaxTextLength = 128u * 1024 * 1024;
// The deepest element nesting loadXML accepts.
inline constexpr int kXmlDomMaxDepth = 256;
// The most attributes (namespace declarations included) one element may have:
// the parser checks them for duplicates pairwise.
inline constexpr int kXmlDomMaxAttributes = 256;
// The most different names one document may use: element and attribute names,
// namespace prefixes and URIs and processing-instruction targets together.
inline constexpr size_t kXmlDomMaxNames = 16384;
// The most nodes one document may make while it loads: elements, attributes
// (each with its value's text node, so two apiece), namespace declarations,
// text and CDATA nodes (blank ones too, though they are dropped after the
// load), comments, processing instructions and entity references. A node
// costs about 200 bytes however short its markup (eight bytes of "<a>x</a>"
// make two), so the cap bounds what an element-dense text can make the
// loader allocate to about 200 MB. The largest lists the system sends (a
// field list of 300,000 names, one element, its text and a line end each)
// stay well below it.
inline constexpr size_t kXmlDomMaxNodes = 1'000'000;

// What a load costs. Time: linear in the text's length whatever it holds;
// per byte, the pairwise attribute check costs at most kXmlDomMaxAttributes
// comparisons and a name lookup at most a short walk, since the parser's name
// dictionary never holds much more than kXmlDomMaxNames entries. Memory: the
// text is converted to UTF-8 piece by piece as the parser reads it, so beside
// the caller's text a load holds the tree (at most three bytes of UTF-8 per
// character, plus the nodes, at most kXmlDomMaxNodes of them) and a few
// kilobytes.

// Error codes of XmlDomParseError::errorCode. A failure the XML parser reports
// is kXmlDomParserErrorBase plus the parser's own error number (libxml2's
// xmlParserErrors, e.g. 76 "Opening and ending tag mismatch" gives 0xC00CE04C);
// the loader's own refusals have fixed codes.
inline constexpr HRESULT kXmlDomParserErrorBase = static_cast<HRESULT>(0xC00CE000u);
inline constexpr HRESULT kXmlDomErrorDoctype = static_cast<HRESULT>(0xC00CEF01u);
inline constexpr HRESULT kXmlDomErrorTooLarge = static_cast<HRESULT>(0xC00CEF02u);
inline constexpr HRESULT kXmlDomErrorTooDeep = static_cast<HRESULT>(0xC00CEF03u);
inline constexpr HRESULT kXmlDomErrorTooManyAttributes = static_cast<HRESULT>(0xC00CEF04u);
inline constexpr HRESULT kXmlDomErrorTooManyNames = static_cast<HRESULT>(0xC00CEF05u);
inline constexpr HRESULT kXmlDomErrorTooManyNodes = static_cast<HRESULT>(0xC00CEF06u);

// One error met while loading. Texts are Windows-1252.
struct XmlDomParseErrorInfo {
  HRESULT errorCode = 0;  // 0 when there is no error
  std::string reason;     // the parser's message, without a line end
  LONG line = 0;          // 1-based line of the error
  LONG linepos = 0;       // 1-based character position in that line
  LONG filepos = 0;       // 0-based character position in the whole text
  std::string srcText;    // the text of that line, without its line end
};

// The outcome of the last loadXML: the error that stopped it (errorCode 0 after
// a successful load) and every error met on the way, in order.
struct XmlDomParseError : XmlDomParseErrorInfo {
  std::vector<XmlDomParseErrorInfo> allErrors;
};

enum class XmlDomNodeType {
  element,
  attribute,
  text,
  cdataSection,
  processingInstruction,
  comment,
  document,
  other,
};

struct XmlDomState;

// Where a load in pieces sends the text of the elements it names instead of
// the tree: a large base64 value goes straight on to its file. Such an element
// stays in the tree, empty.
struct XmlDomTextDiversion {
  int depth = 0;  // the elements' depth; the document element's is 1
  // Whether the element of that qualified name (e.g. "fileData") whose parent
  // has the qualified name parent is one. Asked at each element's start,
  // before any of its text reaches the sink.
  std::function<bool(const std::string& parent, const std::string& name)> wants;
  // Takes the next piece of the named element's text (plain ASCII); false
  // ends the load as failed.
  std::function<bool(const std::string& name, std::string_view text)> sink;
  // Called, when set, as each named element ends (also one without text):
  // its text is complete. False ends the load as failed.
  std::function<bool(const std::string& name)> ends;
  // Whether an element of a name met before is diverted again (the items of a
  // list, each image's bitmap); otherwise it ends the load as failed.
  bool repeats = false;
  // Whether the named element's text may hold characters beyond ASCII: the
  // sink then takes its pieces in Windows-1252, as text() reads them.
  // Otherwise such a character ends the load as failed.
  std::function<bool(const std::string& name)> beyondAscii;
};

// Copies up to capacity bytes of Windows-1252 text into buffer and returns how
// many; 0 at the text's end.
using XmlDomTextSource = std::function<size_t(char* buffer, size_t capacity)>;

// A node of a loaded document. It keeps its document alive. Texts in and out
// are Windows-1252; characters without a Windows-1252 form read as "?".
class XmlDomNode {
 public:
  XmlDomNode(std::shared_ptr<const XmlDomState> state, _xmlNode* node) : m_state(std::move(state)), m_node(node) {}

  XmlDomNodeType nodeType() const;
  // The qualified name of an element or attribute ("soap:Body"), the target of
  // a processing instruction, else "#text", "#cdata-section", "#comment" or
  // "#document".
  std::string nodeName() const;
  // The name without its namespace prefix; empty for nodes that have no name.
  std::string baseName() const;
  // The node's text with entities resolved: for an element or the document the
  // text of all descendant text and CDATA nodes joined in document order. Its
  // cost is the result alone: no UTF-8 copy of it is made first.
  std::string text() const;
  // The node's markup. An element's markup declares the namespaces that it and
  // its descendants use, also those declared on its ancestors, so it loads on
  // its own.
  std::string xml() const;

  // The child nodes in document order (attributes are not children).
  std::vector<XmlDomNodePtr> childNodes() const;
  bool hasChildNodes() const;
  XmlDomNodePtr firstChild() const;   // null when there is none
  XmlDomNodePtr nextSibling() const;  // null when there is none
  // Whether both stand for the same node of the same tree.
  bool isSameNode(const XmlDomNode& other) const { return m_node == other.m_node; }
  // The value of the attribute of that qualified name, or nothing.
  std::optional<std::string> getAttribute(const std::string& name) const;

  // XPath 1.0 with this node as the context; prefixes are those set by the
  // document's "SelectionNamespaces" property. An expression that does not
  // compile or does not give nodes raises _com_error E_FAIL.
  XmlDomNodePtr selectSingleNode(const std::string& xpath) const;  // null when none
  std::vector<XmlDomNodePtr> selectNodes(const std::string& xpath) const;

 private:
  std::shared_ptr<const XmlDomState> m_state;
  _xmlNode* m_node;
};

// A document. Create it with Create; it is empty until loadXML succeeds. One
// thread uses a document and its nodes at a time.
class XmlDomDocument {
 public:
  static XmlDomDocumentPtr Create();
  XmlDomDocument();
  XmlDomDocument(const XmlDomDocument&) = delete;
  XmlDomDocument& operator=(const XmlDomDocument&) = delete;

  // Loads Windows-1252 text whatever encoding its declaration names. External
  // resources are never fetched; a document with a DOCTYPE, deeper than
  // kXmlDomMaxDepth, longer than maxTextLength, with an element of more than
  // kXmlDomMaxAttributes attributes, with more than kXmlDomMaxNames
  // different names or with more than kXmlDomMaxNodes nodes is refused.
  // Text nodes that hold only blanks are dropped. Returns false (and leaves
  // the document empty) when the text does not load; parseError tells why.
  [[nodiscard]] bool loadXML(const std::string& text, size_t maxTextLength = kXmlDomMaxTextLength);
  const XmlDomParseError& parseError() const { return m_parseError; }

  // Loads the text that source gives a piece at a time, under every rule of
  // loadXML (the limits, DOCTYPE and entity rules), never holding it whole.
  // With a diversion, the text of the elements it names goes to its sink; a
  // named element may then hold text alone (no elements, comments, CDATA or,
  // unless the diversion takes them, characters beyond ASCII) and, unless the
  // diversion repeats, appear once, else the load fails. Returns
  // false when the text does not load, leaving the document empty and
  // parseError() without the reason: the caller loads the whole text with
  // loadXML for it, which fails with the same text. Before each piece it
  // looks at the session end, and once that came the load stops and throws
  // ZqSessionEnd::SessionEndedError.
  [[nodiscard]] bool loadXMLPieces(const XmlDomTextSource& source, size_t maxTextLength = kXmlDomMaxTextLength,
                                   const XmlDomTextDiversion* diversion = nullptr);
  // The elements whose text the last loadXMLPieces diverted, with their
  // names, in document order.
  const std::vector<std::pair<std::string, XmlDomNodePtr>>& divertedElements() const { return m_diverted; }

  XmlDomNodePtr documentElement() const;  // null when empty

  // "SelectionNamespaces": blank-separated declarations such as
  // "xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/'", whose prefixes
  // XPath expressions may then use whatever prefixes the document uses. Any
  // other property name, or a malformed value, raises _com_error E_INVALIDARG.
  void setProperty(const std::string& name, const std::string& value);

  XmlDomNodePtr selectSingleNode(const std::string& xpath) const;
  std::vector<XmlDomNodePtr> selectNodes(const std::string& xpath) const;

 private:
  XmlDomNodePtr DocumentNode() const;
  std::shared_ptr<XmlDomState> Reset();

  std::shared_ptr<XmlDomState> m_state;
  XmlDomParseError m_parseError;
  std::vector<std::pair<std::string, XmlDomNodePtr>> m_diverted;
};
