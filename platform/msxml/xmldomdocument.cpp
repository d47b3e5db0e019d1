// The XML DOM document over libxml2: nodes, their Windows-1252 texts and markup, XPath and the document's properties.
#include "platform/msxml/xmldomdocument.h"

#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "platform/codepage/codepage.h"
#include "platform/com/comerror.h"
#include "platform/com/hresult.h"
#include "platform/msxml/markupescape.h"
#include "platform/msxml/xmldomdocument_internal.h"

namespace XmlDom {

void InitLibxml() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

std::string FromXmlChars(const xmlChar* text) {
  if (text == nullptr) {
    return {};
  }
  return Utf8ToWindows1252(reinterpret_cast<const char*>(text));
}

}  // namespace XmlDom

using XmlDom::FromXmlChars;
using XmlDom::InitLibxml;

namespace {

// Takes over a string that libxml2 allocated.
std::string TakeXmlChars(xmlChar* text) {
  std::string result = FromXmlChars(text);
  xmlFree(text);
  return result;
}

void IgnoreXPathError(void*, xmlErrorPtr) {}

std::string QualifiedName(const xmlNode* node) {
  std::string name = reinterpret_cast<const char*>(node->name);
  if (node->ns != nullptr && node->ns->prefix != nullptr) {
    name = reinterpret_cast<const char*>(node->ns->prefix) + (":" + name);
  }
  return name;
}

std::string EscapeMarkup(const std::string& text, bool inAttribute) {
  std::string out;
  out.reserve(text.size());
  AppendEscapedMarkup(out, text, inAttribute);
  return out;
}

// An element's markup, with the declarations of the namespaces it uses from
// its ancestors added on it: copying into a document of its own does that.
std::string ElementMarkup(xmlNodePtr node) {
  xmlDocPtr scratch = xmlNewDoc(BAD_CAST "1.0");
  if (scratch == nullptr) {
    throw std::bad_alloc();
  }
  // With a declared encoding libxml2 writes characters as they are rather than
  // as character references.
  scratch->encoding = xmlStrdup(BAD_CAST "UTF-8");
  xmlNodePtr copy = xmlDocCopyNode(node, scratch, 1);
  xmlBufferPtr buffer = xmlBufferCreate();
  // Grown by doubling: grown to the size of each write, as libxml2 does by
  // default, a large element's markup moves the whole buffer at every write.
  if (buffer != nullptr) {
    xmlBufferSetAllocationScheme(buffer, XML_BUFFER_ALLOC_DOUBLEIT);
  }
  std::string result;
  bool failed = copy == nullptr || buffer == nullptr;
  if (!failed) {
    xmlDocSetRootElement(scratch, copy);
    xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, "UTF-8", XML_SAVE_NO_DECL);
    failed = save == nullptr || xmlSaveTree(save, copy) < 0;
    if (save != nullptr) {
      failed = xmlSaveClose(save) < 0 || failed;
    }
    if (!failed) {
      result = FromXmlChars(xmlBufferContent(buffer));
    }
  }
  if (buffer != nullptr) {
    xmlBufferFree(buffer);
  }
  xmlFreeDoc(scratch);
  if (failed) {
    throw std::bad_alloc();
  }
  return result;
}

// The calling thread's XPath context, made on its first evaluation: making
// one registers every XPath function anew, which costs more than evaluating
// a short path. Each evaluation sets it up again for its document, node and
// namespaces, and clears what an earlier one may have left (the nesting
// count that a failed compilation leaves raised, the last error).
class ThreadXPathContext {
 public:
  ThreadXPathContext() = default;
  ~ThreadXPathContext() {
    if (m_context != nullptr) {
      xmlXPathFreeContext(m_context);
    }
  }
  ThreadXPathContext(const ThreadXPathContext&) = delete;
  ThreadXPathContext& operator=(const ThreadXPathContext&) = delete;

  xmlXPathContextPtr For(const XmlDomState& state, xmlNodePtr node) {
    if (m_context == nullptr) {
      m_context = xmlXPathNewContext(state.doc);
      if (m_context == nullptr) {
        throw std::bad_alloc();
      }
      m_context->error = IgnoreXPathError;
    }
    xmlXPathRegisteredNsCleanup(m_context);
    xmlResetError(&m_context->lastError);
    m_context->doc = state.doc;
    m_context->node = node;
    m_context->contextSize = -1;
    m_context->proximityPosition = -1;
    m_context->depth = 0;
    m_context->opCount = 0;
    for (const auto& [prefix, uri] : state.namespaces) {
      xmlXPathRegisterNs(m_context, BAD_CAST prefix.c_str(), BAD_CAST uri.c_str());
    }
    return m_context;
  }

 private:
  xmlXPathContextPtr m_context = nullptr;
};

std::vector<xmlNodePtr> EvaluateXPath(const XmlDomState& state, xmlNodePtr context, const std::string& xpath) {
  std::vector<xmlNodePtr> nodes;
  if (state.doc == nullptr || context == nullptr) {
    return nodes;
  }
  InitLibxml();
  thread_local ThreadXPathContext threadContext;
  xmlXPathContextPtr xpathContext = threadContext.For(state, context);
  const std::string expression = Windows1252ToUtf8(xpath);
  xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST expression.c_str(), xpathContext);
  const bool isNodeSet = result != nullptr && result->type == XPATH_NODESET;
  if (isNodeSet && result->nodesetval != nullptr) {
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
      xmlNodePtr node = result->nodesetval->nodeTab[i];
      // Namespace nodes are a different structure; the system never asks for them.
      if (node != nullptr && node->type != XML_NAMESPACE_DECL) {
        nodes.push_back(node);
      }
    }
  }
  xmlXPathFreeObject(result);
  // The document may go before the thread's next evaluation.
  xpathContext->doc = nullptr;
  xpathContext->node = nullptr;
  if (!isNodeSet) {
    _com_raise_error(E_FAIL);
  }
  return nodes;
}

}  // namespace

// ---------------------------------------------------------------------------
// XmlDomNode

XmlDomNodeType XmlDomNode::nodeType() const {
  switch (m_node->type) {
    case XML_ELEMENT_NODE:
      return XmlDomNodeType::element;
    case XML_ATTRIBUTE_NODE:
      return XmlDomNodeType::attribute;
    case XML_TEXT_NODE:
      return XmlDomNodeType::text;
    case XML_CDATA_SECTION_NODE:
      return XmlDomNodeType::cdataSection;
    case XML_PI_NODE:
      return XmlDomNodeType::processingInstruction;
    case XML_COMMENT_NODE:
      return XmlDomNodeType::comment;
    case XML_DOCUMENT_NODE:
      return XmlDomNodeType::document;
    default:
      return XmlDomNodeType::other;
  }
}

std::string XmlDomNode::nodeName() const {
  switch (m_node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
      return FromXmlChars(BAD_CAST QualifiedName(m_node).c_str());
    case XML_PI_NODE:
      return FromXmlChars(m_node->name);
    case XML_TEXT_NODE:
      return "#text";
    case XML_CDATA_SECTION_NODE:
      return "#cdata-section";
    case XML_COMMENT_NODE:
      return "#comment";
    case XML_DOCUMENT_NODE:
      return "#document";
    default:
      return {};
  }
}

std::string XmlDomNode::baseName() const {
  switch (m_node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_PI_NODE:
      return FromXmlChars(m_node->name);
    default:
      return {};
  }
}

std::string XmlDomNode::text() const {
  if (m_node->type != XML_ELEMENT_NODE && m_node->type != XML_DOCUMENT_NODE) {
    return TakeXmlChars(xmlNodeGetContent(m_node));
  }
  // Converted node by node into a result of its final size: a parameter can be
  // most of a request, and joining its UTF-8 first, or growing the result step
  // by step, would hold it twice more.
  auto forEachText = [this](auto&& visit) {
    const xmlNode* node = m_node->children;
    while (node != nullptr) {
      if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
        if (node->content != nullptr) {
          visit(std::string_view(reinterpret_cast<const char*>(node->content)));
        }
      } else if (node->type == XML_ELEMENT_NODE && node->children != nullptr) {
        node = node->children;
        continue;
      }
      while (node != m_node && node->next == nullptr) {
        node = node->parent;
      }
      node = node == m_node ? nullptr : node->next;
    }
  };
  // The texts are measured once: a parameter's text can be a hundred megabytes.
  std::vector<std::string_view> texts;
  size_t characters = 0;  // each character has one byte that is no continuation byte
  forEachText([&](std::string_view utf8) {
    texts.push_back(utf8);
    characters += static_cast<size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  });
  std::string result;
  result.reserve(characters);
  for (const std::string_view utf8 : texts) {
    AppendUtf8AsWindows1252(result, utf8);
  }
  return result;
}

std::string XmlDomNode::xml() const {
  switch (m_node->type) {
    case XML_ELEMENT_NODE:
      return ElementMarkup(m_node);
    case XML_ATTRIBUTE_NODE:
      return nodeName() + "=\"" + EscapeMarkup(text(), true) + "\"";
    case XML_TEXT_NODE:
      return EscapeMarkup(text(), false);
    case XML_CDATA_SECTION_NODE:
      return "<![CDATA[" + text() + "]]>";
    case XML_COMMENT_NODE:
      return "<!--" + text() + "-->";
    case XML_PI_NODE: {
      const std::string content = text();
      return "<?" + nodeName() + (content.empty() ? "" : " " + content) + "?>";
    }
    case XML_DOCUMENT_NODE: {
      std::string markup;
      for (const XmlDomNodePtr& child : childNodes()) {
        markup += child->xml();
      }
      return markup;
    }
    default:
      return {};
  }
}

std::vector<XmlDomNodePtr> XmlDomNode::childNodes() const {
  std::vector<XmlDomNodePtr> children;
  for (xmlNodePtr child = m_node->children; child != nullptr; child = child->next) {
    children.push_back(std::make_shared<XmlDomNode>(m_state, child));
  }
  return children;
}

bool XmlDomNode::hasChildNodes() const { return m_node->children != nullptr; }

XmlDomNodePtr XmlDomNode::firstChild() const {
  return m_node->children != nullptr ? std::make_shared<XmlDomNode>(m_state, m_node->children) : nullptr;
}

XmlDomNodePtr XmlDomNode::nextSibling() const {
  if (m_node->type == XML_DOCUMENT_NODE || m_node->next == nullptr) {
    return nullptr;
  }
  return std::make_shared<XmlDomNode>(m_state, m_node->next);
}

std::optional<std::string> XmlDomNode::getAttribute(const std::string& name) const {
  if (m_node->type != XML_ELEMENT_NODE) {
    return std::nullopt;
  }
  const std::string wanted = Windows1252ToUtf8(name);
  for (xmlAttrPtr attribute = m_node->properties; attribute != nullptr; attribute = attribute->next) {
    if (QualifiedName(reinterpret_cast<xmlNodePtr>(attribute)) == wanted) {
      return TakeXmlChars(xmlNodeListGetString(m_node->doc, attribute->children, 1));
    }
  }
  return std::nullopt;
}

XmlDomNodePtr XmlDomNode::selectSingleNode(const std::string& xpath) const {
  const std::vector<xmlNodePtr> nodes = EvaluateXPath(*m_state, m_node, xpath);
  return nodes.empty() ? nullptr : std::make_shared<XmlDomNode>(m_state, nodes.front());
}

std::vector<XmlDomNodePtr> XmlDomNode::selectNodes(const std::string& xpath) const {
  std::vector<XmlDomNodePtr> result;
  for (xmlNodePtr node : EvaluateXPath(*m_state, m_node, xpath)) {
    result.push_back(std::make_shared<XmlDomNode>(m_state, node));
  }
  return result;
}

// ---------------------------------------------------------------------------
// XmlDomDocument

XmlDomDocumentPtr XmlDomDocument::Create() { return std::make_shared<XmlDomDocument>(); }

XmlDomDocument::XmlDomDocument() : m_state(std::make_shared<XmlDomState>()) {}

XmlDomNodePtr XmlDomDocument::documentElement() const {
  xmlNodePtr root = m_state->doc != nullptr ? xmlDocGetRootElement(m_state->doc) : nullptr;
  return root != nullptr ? std::make_shared<XmlDomNode>(m_state, root) : nullptr;
}

void XmlDomDocument::setProperty(const std::string& name, const std::string& value) {
  if (name != "SelectionNamespaces") {
    _com_raise_error(E_INVALIDARG);
  }
  std::vector<std::pair<std::string, std::string>> namespaces;
  const std::string text = Windows1252ToUtf8(value);
  size_t pos = 0;
  auto skipBlanks = [&] {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n')) {
      ++pos;
    }
  };
  for (skipBlanks(); pos < text.size(); skipBlanks()) {
    if (text.compare(pos, 5, "xmlns") != 0) {
      _com_raise_error(E_INVALIDARG);
    }
    pos += 5;
    std::string prefix;
    if (pos < text.size() && text[pos] == ':') {
      const size_t end = text.find('=', ++pos);
      if (end == std::string::npos) {
        _com_raise_error(E_INVALIDARG);
      }
      prefix = text.substr(pos, end - pos);
      pos = end;
      if (prefix.empty() || xmlValidateNCName(BAD_CAST prefix.c_str(), 0) != 0) {
        _com_raise_error(E_INVALIDARG);
      }
    }
    if (pos + 1 >= text.size() || text[pos] != '=' || (text[pos + 1] != '\'' && text[pos + 1] != '"')) {
      _com_raise_error(E_INVALIDARG);
    }
    const char quote = text[pos + 1];
    const size_t end = text.find(quote, pos + 2);
    if (end == std::string::npos) {
      _com_raise_error(E_INVALIDARG);
    }
    // A default namespace has no meaning in XPath 1.0: unprefixed names match
    // names in no namespace, so it is accepted and not registered.
    if (!prefix.empty()) {
      namespaces.emplace_back(prefix, text.substr(pos + 2, end - pos - 2));
    }
    pos = end + 1;
  }
  m_state->namespaces = std::move(namespaces);
}

XmlDomNodePtr XmlDomDocument::DocumentNode() const {
  return std::make_shared<XmlDomNode>(m_state, reinterpret_cast<xmlNodePtr>(m_state->doc));
}

XmlDomNodePtr XmlDomDocument::selectSingleNode(const std::string& xpath) const {
  return m_state->doc != nullptr ? DocumentNode()->selectSingleNode(xpath) : nullptr;
}

std::vector<XmlDomNodePtr> XmlDomDocument::selectNodes(const std::string& xpath) const {
  return m_state->doc != nullptr ? DocumentNode()->selectNodes(xpath) : std::vector<XmlDomNodePtr>();
}
