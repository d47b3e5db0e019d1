// The HTML document stand-in: an HTML fragment parsed by libxml2, read back as text or markup, edited in place.
#include "platform/mshtml/htmldocument.h"

#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <climits>
#include <cstring>

#include "platform/codepage/codepage.h"
#include "platform/msxml/markupescape.h"
#include "platform/wintypes/asciitext.h"

namespace {

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

std::string Utf8Of(const xmlChar* text) { return text ? reinterpret_cast<const char*>(text) : ""; }

std::string_view ViewOf(const xmlChar* text) {
  return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

bool NameIs(xmlNodePtr node, const char* name) {
  return node->type == XML_ELEMENT_NODE && node->name && xmlStrcasecmp(node->name, X(name)) == 0;
}

bool TagIsOneOf(const xmlChar* tag, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (tag && xmlStrcasecmp(tag, X(name)) == 0)
      return true;
  }
  return false;
}

bool NameIsOneOf(xmlNodePtr node, std::initializer_list<const char*> names) {
  return node->type == XML_ELEMENT_NODE && TagIsOneOf(node->name, names);
}

bool TagIsBlock(const xmlChar* tag) {
  return TagIsOneOf(tag, {"address",  "article", "aside",  "blockquote", "center", "dd",  "div", "dl",  "dt",
                          "fieldset", "figure",  "footer", "form",       "h1",     "h2",  "h3",  "h4",  "h5",
                          "h6",       "header",  "hr",     "li",         "main",   "nav", "ol",  "p",   "pre",
                          "section",  "table",   "tbody",  "thead",      "tfoot",  "tr",  "ul",  "body"});
}

bool IsBlock(xmlNodePtr node) { return node->type == XML_ELEMENT_NODE && TagIsBlock(node->name); }

bool IsVoid(xmlNodePtr node) {
  return NameIsOneOf(node, {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param",
                            "source", "track", "wbr"});
}

bool TagHoldsNoText(const xmlChar* tag) { return TagIsOneOf(tag, {"script", "style", "head", "title"}); }

bool HoldsNoText(xmlNodePtr node) { return node->type == XML_ELEMENT_NODE && TagHoldsNoText(node->name); }

// Visits the descendants of root in document order without recursion: enter
// is called on the way down (descend only when it returns true), leave on the
// way up.
template <typename Enter, typename Leave>
void Walk(xmlNodePtr root, Enter enter, Leave leave) {
  xmlNodePtr node = root->children;
  while (node) {
    if (enter(node) && node->children) {
      node = node->children;
      continue;
    }
    for (;;) {
      leave(node);
      if (node->next) {
        node = node->next;
        break;
      }
      node = node->parent;
      if (!node || node == root) {
        node = nullptr;
        break;
      }
    }
  }
}

class TextBuilder {
 public:
  void Text(const std::string& text, bool preformatted) {
    for (char c : text) {
      if (preformatted && c == '\n') {
        LineBreak();
      } else if (!preformatted && (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f')) {
        pendingSpace_ = lineHasText_;
      } else if (preformatted && c == '\r') {
        // dropped: "\r\n" in pre is one line break
      } else {
        Visible(c == '\xA0' ? ' ' : c);
      }
    }
  }

  void LineBreak() {
    TrimLine();
    out_ += "\r\n";
    lineHasText_ = pendingSpace_ = pendingBreak_ = false;
  }

  void BlockBoundary() {
    if (lineHasText_) {
      pendingBreak_ = true;
      lineHasText_ = false;
    }
    pendingSpace_ = false;
  }

  std::string Finish() {
    TrimLine();
    size_t begin = 0;
    while (out_.compare(begin, 2, "\r\n") == 0)
      begin += 2;
    size_t end = out_.size();
    while (end >= begin + 2 && out_.compare(end - 2, 2, "\r\n") == 0)
      end -= 2;
    return out_.substr(begin, end - begin);
  }

 private:
  void Visible(char c) {
    if (pendingBreak_) {
      TrimLine();
      out_ += "\r\n";
      pendingBreak_ = false;
    } else if (pendingSpace_) {
      out_ += ' ';
    }
    pendingSpace_ = false;
    out_ += c;
    lineHasText_ = true;
  }

  void TrimLine() {
    while (!out_.empty() && out_.back() == ' ')
      out_.pop_back();
  }

  std::string out_;
  bool lineHasText_ = false;
  bool pendingSpace_ = false;
  bool pendingBreak_ = false;
};

std::string Content(xmlNodePtr node) {
  xmlChar* content = xmlNodeGetContent(node);
  std::string result = Utf8Of(content);
  xmlFree(content);
  return result;
}

// Removed nodes are kept until the document ends, so handles to them (and to
// what they held) stay valid and simply report that they are detached.
xmlNodePtr Graveyard(xmlNodePtr node) { return node->doc ? static_cast<xmlNodePtr>(node->doc->_private) : nullptr; }

void Bury(xmlNodePtr node) {
  xmlNodePtr graveyard = Graveyard(node);
  if (graveyard) {
    // Appended by hand: xmlAddChild could merge and free text nodes.
    node->parent = graveyard;
    node->prev = graveyard->last;
    node->next = nullptr;
    if (graveyard->last)
      graveyard->last->next = node;
    else
      graveyard->children = node;
    graveyard->last = node;
  } else {
    xmlFreeNode(node);
  }
}

bool IsRawTextParent(xmlNodePtr parent) { return parent && NameIsOneOf(parent, {"script", "style"}); }

void AppendAttribute(std::string& utf8, const xmlChar* name, std::string_view value) {
  utf8 += ' ';
  utf8 += ViewOf(name);
  utf8 += "=\"";
  AppendEscapedMarkup(utf8, value, true);
  utf8 += '"';
}

// The inline style after its margin property is set to value: the other
// declarations stay, trimmed, each followed by "; ".
std::string StyleWithMargin(const std::optional<std::string>& style, const std::string& value) {
  std::string result;
  if (style) {
    size_t begin = 0;
    while (begin <= style->size()) {
      size_t end = style->find(';', begin);
      if (end == std::string::npos)
        end = style->size();
      std::string declaration = style->substr(begin, end - begin);
      const size_t first = declaration.find_first_not_of(" \t\r\n");
      const size_t last = declaration.find_last_not_of(" \t\r\n");
      declaration = first == std::string::npos ? "" : declaration.substr(first, last - first + 1);
      const size_t colon = declaration.find(':');
      std::string property = declaration.substr(0, colon == std::string::npos ? declaration.size() : colon);
      while (!property.empty() && (property.back() == ' ' || property.back() == '\t'))
        property.pop_back();
      if (!declaration.empty() && ZqAscii::ToLower(property) != "margin")
        result += declaration + "; ";
      begin = end + 1;
    }
  }
  result += "margin: " + value + ";";
  return result;
}

std::optional<std::string> AttributeOf(xmlNodePtr node, const char* utf8Name) {
  for (xmlAttrPtr attribute = node->properties; attribute; attribute = attribute->next) {
    if (attribute->name && xmlStrcasecmp(attribute->name, X(utf8Name)) == 0)
      return Utf8ToWindows1252(Content(reinterpret_cast<xmlNodePtr>(attribute)));
  }
  return std::nullopt;
}

using EditFunction = std::function<void(const HtmlElement&, HtmlElementEdit&)>;

// Markup as UTF-8, written node by node; with edit, as the edits it names
// would leave it.
struct MarkupWriter {
  explicit MarkupWriter(const EditFunction* editFunction) : edit(editFunction) {}

  // Writes what stands before node's content; true when its content follows.
  bool Enter(xmlNodePtr node) {
    switch (node->type) {
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE:
        if (IsRawTextParent(node->parent))
          utf8 += ViewOf(node->content);
        else
          AppendEscapedMarkup(utf8, ViewOf(node->content), false);
        return false;
      case XML_COMMENT_NODE:
        utf8 += "<!--";
        utf8 += ViewOf(node->content);
        utf8 += "-->";
        return false;
      case XML_ELEMENT_NODE: {
        if (edit) {
          change.action = HtmlElementEdit::Action::kKeep;
          change.text.clear();
          change.margin.reset();
          (*edit)(HtmlElement(node), change);
          if (change.action == HtmlElementEdit::Action::kRemove) {
            edited = node;
            return false;
          }
          if (change.action == HtmlElementEdit::Action::kReplaceWithText) {
            // What the text node standing in its place would write.
            const std::string text = Windows1252ToUtf8(change.text);
            const std::string content(text.c_str());
            if (IsRawTextParent(node->parent))
              utf8 += content;
            else
              AppendEscapedMarkup(utf8, content, false);
            edited = node;
            return false;
          }
        }
        utf8 += '<';
        utf8 += ViewOf(node->name);
        for (xmlAttrPtr attribute = node->properties; attribute; attribute = attribute->next) {
          if (change.margin && attribute->name && xmlStrcasecmp(attribute->name, X("style")) == 0)
            continue;
          // An attribute is mostly one text node: written from where it lies.
          const xmlNodePtr value = attribute->children;
          if (value && !value->next && value->type == XML_TEXT_NODE)
            AppendAttribute(utf8, attribute->name, ViewOf(value->content));
          else
            AppendAttribute(utf8, attribute->name, Content(reinterpret_cast<xmlNodePtr>(attribute)));
        }
        if (change.margin) {
          const std::string style = Windows1252ToUtf8(StyleWithMargin(AttributeOf(node, "style"), *change.margin));
          AppendAttribute(utf8, X("style"), std::string(style.c_str()));
          change.margin.reset();
        }
        utf8 += '>';
        return !IsVoid(node);
      }
      default:
        return false;
    }
  }

  // Writes what stands after node's content.
  void Leave(xmlNodePtr node) {
    if (node == edited) {
      edited = nullptr;
    } else if (node->type == XML_ELEMENT_NODE && !IsVoid(node)) {
      utf8 += "</";
      utf8 += ViewOf(node->name);
      utf8 += '>';
    }
  }

  // Writes node and everything in it.
  void Subtree(xmlNodePtr node) {
    if (Enter(node) && node->children)
      Walk(
          node, [this](xmlNodePtr n) { return Enter(n); }, [this](xmlNodePtr n) { Leave(n); });
    Leave(node);
  }

  // Moves what was written so far to result, in Windows-1252 with a
  // non-breaking space as "&nbsp;". Written nodes end on whole characters.
  void MoveTo(std::string& result) {
    const std::string text = Utf8ToWindows1252(utf8);
    utf8.clear();
    result.reserve(result.size() + text.size());
    for (char c : text) {
      if (c == '\xA0')
        result += "&nbsp;";
      else
        result += c;
    }
  }

  const EditFunction* edit;
  std::string utf8;
  HtmlElementEdit change;
  xmlNodePtr edited = nullptr;  // the element just removed or replaced: it writes no closing tag
};

// The markup of root's children; with edit, as the edits it names would leave it.
std::string SerializeChildren(xmlNodePtr root, const EditFunction* edit) {
  MarkupWriter writer(edit);
  Walk(
      root, [&writer](xmlNodePtr node) { return writer.Enter(node); },
      [&writer](xmlNodePtr node) { writer.Leave(node); });
  std::string result;
  writer.MoveTo(result);
  return result;
}

// InnerHtmlEdited of the body written while the parser builds the tree, so
// the tree never holds more than the elements still open, the last node of
// each (the parser looks at it to decide whether blanks are text) and the
// elements edited whole. Every element is edited as it starts, except those
// edited whole, which are edited and written when they end. What an element
// holds is written and freed when its next sibling starts or it ends; an
// element that ended stays, empty, until then. Where the tree could go
// otherwise than this reader expects, it gives up and the whole tree decides.
class BodyMarkupWriter {
 public:
  BodyMarkupWriter(const EditFunction& edit, std::initializer_list<const char*> editedWhole)
      : writer_(&edit), editedWhole_(editedWhole) {}

  static void Install(htmlParserCtxtPtr context, BodyMarkupWriter& reader) {
    reader.startElement_ = context->sax->startElement;
    reader.endElement_ = context->sax->endElement;
    context->sax->startElement = &StartElement;
    context->sax->endElement = &EndElement;
    context->_private = &reader;
  }

  // After the parse: the body's markup, or nothing when the tree must decide.
  std::optional<std::string> Finish() {
    if (gaveUp_ || !body_)
      return std::nullopt;
    // Elements left open (the parser stopped early) end here, as the tree
    // writes them: innermost first.
    while (!open_.empty()) {
      const Open open = open_.back();
      open_.pop_back();
      if (open.mode == Mode::kWhole) {
        writer_.Subtree(open.node);
      } else if (open.mode == Mode::kStreamed || open.mode == Mode::kBody) {
        WriteChildren(open.node);
        if (open.mode == Mode::kStreamed)
          writer_.Leave(open.node);
      } else {
        writer_.Leave(open.node);
      }
      Mark(open.node);
    }
    writer_.MoveTo(result_);
    return std::move(result_);
  }

 private:
  enum class Mode { kBody, kStreamed, kWhole, kDropped };
  struct Open {
    xmlNodePtr node;
    Mode mode;
  };
  static constexpr size_t kFlushBytes = 64 * 1024;

  static BodyMarkupWriter& Of(void* context) {
    return *static_cast<BodyMarkupWriter*>(static_cast<htmlParserCtxtPtr>(context)->_private);
  }

  static void Mark(xmlNodePtr node) { node->_private = const_cast<char*>(&kWritten); }
  static bool Written(xmlNodePtr node) { return node->_private == &kWritten; }

  // Whether new nodes under the current one are written as they complete.
  bool Streaming() const {
    return !gaveUp_ && !open_.empty() && (open_.back().mode == Mode::kBody || open_.back().mode == Mode::kStreamed);
  }

  // Writes the children of parent not yet written, then frees them all.
  void WriteChildren(xmlNodePtr parent) {
    for (xmlNodePtr child = parent->children; child; child = child->next) {
      if (!Written(child))
        writer_.Subtree(child);
    }
    xmlNodePtr child = parent->children;
    parent->children = parent->last = nullptr;
    xmlFreeNodeList(child);
    if (writer_.utf8.size() >= kFlushBytes)
      writer_.MoveTo(result_);
  }

  // An element that was written stays as its parent's last node, empty.
  static void Empty(xmlNodePtr node) {
    Mark(node);
    xmlFreeNodeList(node->children);
    node->children = node->last = nullptr;
    xmlFreePropList(node->properties);
    node->properties = nullptr;
  }

  bool IsEditedWhole(const xmlChar* name) const {
    for (const char* whole : editedWhole_) {
      if (name && xmlStrcasecmp(name, X(whole)) == 0)
        return true;
    }
    return false;
  }

  static void StartElement(void* context, const xmlChar* name, const xmlChar** attributes) {
    BodyMarkupWriter& reader = Of(context);
    const htmlParserCtxtPtr parser = static_cast<htmlParserCtxtPtr>(context);
    const xmlNodePtr parent = parser->node;
    const bool streaming = reader.Streaming();
    if (streaming && parent != reader.open_.back().node)
      reader.gaveUp_ = true;
    if (streaming && !reader.gaveUp_)
      reader.WriteChildren(parent);
    reader.startElement_(context, name, attributes);
    const xmlNodePtr node = parser->node;
    if (reader.gaveUp_ || !node || node == parent || node->type != XML_ELEMENT_NODE)
      return;
    node->_private = nullptr;
    if (!reader.body_) {
      const xmlNodePtr root = xmlDocGetRootElement(parser->myDoc);
      if (NameIs(node, "body") && root && node->parent == root) {
        reader.body_ = node;
        reader.open_.push_back(Open{node, Mode::kBody});
      }
      return;
    }
    if (!streaming)
      return;
    if (reader.IsEditedWhole(node->name)) {
      reader.open_.push_back(Open{node, Mode::kWhole});
    } else if (!reader.writer_.Enter(node) && reader.writer_.edited == node) {
      reader.open_.push_back(Open{node, Mode::kDropped});
    } else {
      reader.open_.push_back(Open{node, Mode::kStreamed});
    }
  }

  static void EndElement(void* context, const xmlChar* name) {
    BodyMarkupWriter& reader = Of(context);
    const htmlParserCtxtPtr parser = static_cast<htmlParserCtxtPtr>(context);
    const xmlNodePtr node = parser->node;
    reader.endElement_(context, name);
    if (reader.gaveUp_ || reader.open_.empty() || node != reader.open_.back().node)
      return;
    if (parser->node == node) {
      reader.gaveUp_ = true;
      return;
    }
    const Mode mode = reader.open_.back().mode;
    reader.open_.pop_back();
    switch (mode) {
      case Mode::kBody:
        reader.WriteChildren(node);
        break;
      case Mode::kStreamed:
        reader.WriteChildren(node);
        reader.writer_.Leave(node);
        reader.Empty(node);
        break;
      case Mode::kWhole:
        reader.writer_.Subtree(node);
        reader.Empty(node);
        break;
      case Mode::kDropped:
        reader.writer_.Leave(node);
        reader.Empty(node);
        break;
    }
  }

  static const char kWritten;

  MarkupWriter writer_;
  std::initializer_list<const char*> editedWhole_;
  startElementSAXFunc startElement_ = nullptr;
  endElementSAXFunc endElement_ = nullptr;
  xmlNodePtr body_ = nullptr;
  std::vector<Open> open_;  // the body and the open elements in it that are written as they come
  std::string result_;
  bool gaveUp_ = false;
};

const char BodyMarkupWriter::kWritten = 0;

// InnerText of the body read from the parser's events as they come, with the
// rules InnerText applies to the tree. The tree the parser builds is made of
// these same events, so no node is needed. Where building the tree could go
// otherwise (nesting deeper than the tree builder takes, a text node near its
// size limit, a body not under the first element) the reader gives up and the
// tree decides.
struct BodyTextReader {
  static constexpr int kMaxDepth = 200;
  static constexpr size_t kMaxTextRun = 1000000;

  TextBuilder builder;
  int depth = 0;          // elements open
  int bodyDepth = 0;      // depth of the body element while it is open, else 0
  bool bodySeen = false;  // the body element under the first element was entered
  bool bodyDone = false;  // and left
  int skipDepth = 0;      // depth of an element whose content holds no text, else 0
  int preDepth = 0;
  int topElements = 0;
  size_t textRun = 0;  // bytes of text since the last element boundary or comment
  bool gaveUp = false;

  bool InBody() const { return bodyDepth > 0 && depth >= bodyDepth && skipDepth == 0; }

  static BodyTextReader& Of(void* context) {
    return *static_cast<BodyTextReader*>(static_cast<htmlParserCtxtPtr>(context)->_private);
  }

  void GiveUp(void* context) {
    gaveUp = true;
    xmlStopParser(static_cast<htmlParserCtxtPtr>(context));
  }

  static void StartElement(void* context, const xmlChar* name, const xmlChar**) {
    BodyTextReader& reader = Of(context);
    reader.textRun = 0;
    if (reader.gaveUp)
      return;
    if (++reader.depth > kMaxDepth) {
      reader.GiveUp(context);
      return;
    }
    if (reader.depth == 1) {
      ++reader.topElements;
      return;
    }
    if (reader.depth == 2 && reader.topElements == 1 && !reader.bodySeen && name &&
        xmlStrcasecmp(name, X("body")) == 0) {
      reader.bodySeen = true;
      reader.bodyDepth = 2;
      return;
    }
    if (!reader.InBody())
      return;
    if (TagHoldsNoText(name)) {
      reader.skipDepth = reader.depth;
      return;
    }
    if (name && xmlStrcasecmp(name, X("br")) == 0) {
      reader.builder.LineBreak();
      reader.skipDepth = reader.depth;
      return;
    }
    if (TagIsBlock(name))
      reader.builder.BlockBoundary();
    if (name && xmlStrcasecmp(name, X("pre")) == 0)
      ++reader.preDepth;
  }

  static void EndElement(void* context, const xmlChar* name) {
    BodyTextReader& reader = Of(context);
    reader.textRun = 0;
    if (reader.gaveUp)
      return;
    const int depth = reader.depth--;
    if (depth == reader.skipDepth) {
      reader.skipDepth = 0;
      return;
    }
    if (depth == reader.bodyDepth) {
      reader.bodyDepth = 0;
      reader.bodyDone = true;
      return;
    }
    if (reader.bodyDepth == 0 || depth <= reader.bodyDepth || reader.skipDepth != 0)
      return;
    if (name && xmlStrcasecmp(name, X("pre")) == 0)
      --reader.preDepth;
    if (TagIsBlock(name))
      reader.builder.BlockBoundary();
  }

  static void Characters(void* context, const xmlChar* text, int length) {
    BodyTextReader& reader = Of(context);
    if (reader.gaveUp || length <= 0)
      return;
    reader.textRun += static_cast<size_t>(length);
    if (reader.textRun > kMaxTextRun) {
      reader.GiveUp(context);
      return;
    }
    if (!reader.InBody())
      return;
    reader.builder.Text(
        Utf8ToWindows1252(std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(length))),
        reader.preDepth > 0);
  }

  static void Comment(void* context, const xmlChar*) { Of(context).textRun = 0; }
};

}  // namespace

std::string HtmlElement::InnerText() const {
  TextBuilder builder;
  int preDepth = 0;
  Walk(
      node_,
      [&](xmlNodePtr node) {
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
          builder.Text(Utf8ToWindows1252(ViewOf(node->content)), preDepth > 0);
          return false;
        }
        if (node->type != XML_ELEMENT_NODE || HoldsNoText(node))
          return false;
        if (NameIs(node, "br")) {
          builder.LineBreak();
          return false;
        }
        if (IsBlock(node))
          builder.BlockBoundary();
        if (NameIs(node, "pre"))
          ++preDepth;
        return true;
      },
      [&](xmlNodePtr node) {
        if (node->type != XML_ELEMENT_NODE || HoldsNoText(node) || NameIs(node, "br"))
          return;
        if (NameIs(node, "pre"))
          --preDepth;
        if (IsBlock(node))
          builder.BlockBoundary();
      });
  return builder.Finish();
}

std::string HtmlElement::InnerHtml() const { return SerializeChildren(node_, nullptr); }

std::string HtmlElement::InnerHtmlEdited(const std::function<void(const HtmlElement&, HtmlElementEdit&)>& edit) const {
  return SerializeChildren(node_, &edit);
}

std::optional<std::string> HtmlElement::GetAttribute(const std::string& name) const {
  const std::string utf8Name = Windows1252ToUtf8(name);
  for (xmlAttrPtr attribute = node_->properties; attribute; attribute = attribute->next) {
    if (attribute->name && xmlStrcasecmp(attribute->name, X(utf8Name.c_str())) == 0)
      return Utf8ToWindows1252(Content(reinterpret_cast<xmlNodePtr>(attribute)));
  }
  return std::nullopt;
}

void HtmlElement::SetStyleMargin(const std::string& value) {
  const std::string result = StyleWithMargin(GetAttribute("style"), value);
  // Set by name without case: drop any spelling of the attribute first.
  for (xmlAttrPtr attribute = node_->properties; attribute;) {
    xmlAttrPtr next = attribute->next;
    if (attribute->name && xmlStrcasecmp(attribute->name, X("style")) == 0)
      xmlRemoveProp(attribute);
    attribute = next;
  }
  xmlSetProp(node_, X("style"), X(Windows1252ToUtf8(result).c_str()));
}

void HtmlElement::Remove() {
  xmlUnlinkNode(node_);
  Bury(node_);
}

void HtmlElement::ReplaceWithText(const std::string& text) {
  const std::string utf8 = Windows1252ToUtf8(text);
  xmlNodePtr textNode = xmlNewDocTextLen(node_->doc, X(utf8.c_str()), static_cast<int>(utf8.size()));
  if (!textNode) {
    Remove();
    return;
  }
  if (node_->parent) {
    xmlReplaceNode(node_, textNode);
    Bury(node_);
  } else {
    xmlFreeNode(textNode);
  }
}

bool HtmlElement::HasTagName(const char* tagName) const { return NameIs(node_, tagName); }

bool HtmlElement::IsAttached() const {
  xmlNodePtr node = node_;
  while (node->parent)
    node = node->parent;
  return node->type == XML_HTML_DOCUMENT_NODE || node->type == XML_DOCUMENT_NODE;
}

std::unique_ptr<HtmlDocument> HtmlDocument::Load(const std::string& markup) {
  const std::string utf8 = Windows1252ToUtf8(markup);
  if (utf8.size() > static_cast<size_t>(INT_MAX))
    return nullptr;
  htmlDocPtr doc = htmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8",
                                  HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
  if (!doc)
    return nullptr;
  doc->_private = xmlNewDocNode(doc, nullptr, X("removed"), nullptr);
  return std::unique_ptr<HtmlDocument>(new HtmlDocument(doc));
}

HtmlDocument::~HtmlDocument() {
  if (doc_->_private)
    xmlFreeNode(static_cast<xmlNodePtr>(doc_->_private));
  xmlFreeDoc(doc_);
}

std::optional<std::string> HtmlDocument::BodyInnerText(const std::string& markup) {
  {
    const std::string utf8 = Windows1252ToUtf8(markup);
    if (utf8.size() > static_cast<size_t>(INT_MAX))
      return std::nullopt;
    htmlParserCtxtPtr context = htmlCreateMemoryParserCtxt(utf8.data(), static_cast<int>(utf8.size()));
    if (context && context->sax) {
      BodyTextReader reader;
      std::memset(context->sax, 0, sizeof(*context->sax));
      context->sax->startElement = &BodyTextReader::StartElement;
      context->sax->endElement = &BodyTextReader::EndElement;
      context->sax->characters = &BodyTextReader::Characters;
      context->sax->cdataBlock = &BodyTextReader::Characters;
      context->sax->comment = &BodyTextReader::Comment;
      context->userData = context;
      context->_private = &reader;
      htmlCtxtUseOptions(context, HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
      // Read as UTF-8 whatever the markup declares, as Load does.
      if (xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler("UTF-8")) {
        xmlSwitchToEncoding(context, handler);
        if (context->input->encoding)
          xmlFree(const_cast<xmlChar*>(context->input->encoding));
        context->input->encoding = xmlStrdup(X("UTF-8"));
      }
      htmlParseDocument(context);
      htmlFreeParserCtxt(context);
      if (!reader.gaveUp && reader.bodySeen && reader.bodyDone && reader.depth == 0)
        return reader.builder.Finish();
    } else if (context) {
      htmlFreeParserCtxt(context);
    }
  }
  const std::unique_ptr<HtmlDocument> document = Load(markup);
  if (!document)
    return std::nullopt;
  const std::optional<HtmlElement> body = document->Body();
  return body ? body->InnerText() : std::string();
}

std::optional<std::string> HtmlDocument::BodyInnerHtmlEdited(
    const std::string& markup, const std::function<void(const HtmlElement&, HtmlElementEdit&)>& edit,
    std::initializer_list<const char*> editedWhole) {
  {
    const std::string utf8 = Windows1252ToUtf8(markup);
    if (utf8.size() > static_cast<size_t>(INT_MAX))
      return std::nullopt;
    htmlParserCtxtPtr context = htmlCreateMemoryParserCtxt(utf8.data(), static_cast<int>(utf8.size()));
    if (!context)
      return std::nullopt;
    std::optional<std::string> result;
    if (context->sax) {
      BodyMarkupWriter reader(edit, editedWhole);
      BodyMarkupWriter::Install(context, reader);
      htmlCtxtUseOptions(context, HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
      // Read as UTF-8 whatever the markup declares, as Load does.
      if (xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler("UTF-8")) {
        xmlSwitchToEncoding(context, handler);
        if (context->input->encoding)
          xmlFree(const_cast<xmlChar*>(context->input->encoding));
        context->input->encoding = xmlStrdup(X("UTF-8"));
      }
      htmlParseDocument(context);
      if (context->myDoc)
        result = reader.Finish();
    }
    if (context->myDoc)
      xmlFreeDoc(context->myDoc);
    context->myDoc = nullptr;
    htmlFreeParserCtxt(context);
    if (result)
      return result;
  }
  const std::unique_ptr<HtmlDocument> document = Load(markup);
  if (!document)
    return std::nullopt;
  const std::optional<HtmlElement> body = document->Body();
  return body ? body->InnerHtmlEdited(edit) : std::string();
}

std::optional<HtmlElement> HtmlDocument::Body() const {
  // The parser puts body under the root element; look there before walking everything.
  if (xmlNodePtr root = xmlDocGetRootElement(doc_)) {
    for (xmlNodePtr child = root->children; child; child = child->next) {
      if (NameIs(child, "body"))
        return HtmlElement(child);
    }
  }
  const std::vector<HtmlElement> bodies = GetElementsByTagName("body");
  if (bodies.empty())
    return std::nullopt;
  return bodies.front();
}

std::vector<HtmlElement> HtmlDocument::GetElementsByTagName(const std::string& tagName) const {
  std::vector<HtmlElement> result;
  const std::string utf8Name = Windows1252ToUtf8(tagName);
  Walk(
      reinterpret_cast<xmlNodePtr>(doc_),
      [&](xmlNodePtr node) {
        if (node->type != XML_ELEMENT_NODE)
          return false;
        if (node->name && xmlStrcasecmp(node->name, X(utf8Name.c_str())) == 0)
          result.emplace_back(node);
        return true;
      },
      [](xmlNodePtr) {});
  return result;
}
