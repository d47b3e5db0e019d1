// Inside the XML DOM document: the state behind a document and its nodes, and the helpers loading and nodes share.
#pragma once

#include <libxml/tree.h>

#include <string>
#include <utility>
#include <vector>

struct XmlDomState {
  XmlDomState() = default;
  XmlDomState(const XmlDomState&) = delete;
  XmlDomState& operator=(const XmlDomState&) = delete;
  ~XmlDomState() {
    if (doc != nullptr) {
      xmlFreeDoc(doc);
    }
  }

  xmlDocPtr doc = nullptr;
  // The "SelectionNamespaces" prefixes and URIs, in UTF-8.
  std::vector<std::pair<std::string, std::string>> namespaces;
};

namespace XmlDom {

// Sets libxml2 up once per process, before its first use.
void InitLibxml();
// A text of libxml2's (UTF-8) in Windows-1252; empty for null.
std::string FromXmlChars(const xmlChar* text);

}  // namespace XmlDom
