// The HTML document stand-in: an HTML fragment parsed by libxml2, read back as text or markup, edited in place.
#pragma once

#include <libxml/HTMLparser.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the text and markup look like, decided once for this stand-in (the
// browser engine's own rules cannot be reproduced exactly):
// - Input and output are Windows-1252; the parser sees UTF-8 made with our own
//   table. It loads nothing from the network, no DTD and no external entity,
//   and runs no script. Parse errors are not reported: the parser repairs.
// - InnerText: runs of blanks, tabs and line breaks in text become one blank
//   (inside pre they are kept); a block element (div, p, li, ul, ol, table, tr,
//   h1-h6, blockquote, pre, ...) starts and ends a line; br ends a line; lines
//   are joined with "\r\n", blanks at the start and end of a line are dropped,
//   and no line break leads or trails. A non-breaking space becomes a blank.
//   script, style, head and title hold no text.
// - InnerHtml: tags and attribute names as the parser gives them (lower case),
//   attribute values in double quotes with &, <, > and the double quote as
//   entities; text with &, <, > as entities and a non-breaking space as
//   "&nbsp;"; void elements (br, img, hr, ...) without a closing tag.
// - Everything walks the tree without recursion, so nesting depth costs no stack.
// What InnerHtmlEdited does with one element: write it as it stands, or as
// SetStyleMargin(margin), Remove or ReplaceWithText(text) would leave it.
struct HtmlElementEdit {
  enum class Action { kKeep, kRemove, kReplaceWithText };
  Action action = Action::kKeep;
  std::string text;                   // kReplaceWithText: the text in the element's place (Windows-1252)
  std::optional<std::string> margin;  // kKeep: the margin set on the element's inline style
};

class HtmlElement {
 public:
  explicit HtmlElement(xmlNodePtr node) : node_(node) {}

  std::string InnerText() const;
  std::string InnerHtml() const;
  // InnerHtml as it would be after the edits edit names for the elements inside
  // this one, in document order, had been made; the tree stays as it is. edit
  // is called once for each element, never for one inside an element it
  // removes or replaces, and is handed an edit reset to kKeep.
  std::string InnerHtmlEdited(const std::function<void(const HtmlElement&, HtmlElementEdit&)>& edit) const;
  // The attribute's value, or nothing when the element has no such attribute
  // (names compare without case).
  std::optional<std::string> GetAttribute(const std::string& name) const;
  // Sets the margin property of the element's inline style (other properties stay).
  void SetStyleMargin(const std::string& value);
  // The element and everything in it leave the document (outerHTML = "").
  void Remove();
  // The element is replaced by one text node (outerText = text).
  void ReplaceWithText(const std::string& text);
  // Whether the element's tag is tagName (ASCII, without case).
  bool HasTagName(const char* tagName) const;
  // Whether the element is still part of its document's tree.
  bool IsAttached() const;

 private:
  xmlNodePtr node_;
};

class HtmlDocument {
 public:
  // A document holding markup (Windows-1252), or null when the parser gives
  // no document at all.
  [[nodiscard]] static std::unique_ptr<HtmlDocument> Load(const std::string& markup);
  ~HtmlDocument();
  HtmlDocument(const HtmlDocument&) = delete;
  HtmlDocument& operator=(const HtmlDocument&) = delete;

  // What Load(markup)->Body()->InnerText() gives ("" without a body), read
  // as the markup is parsed, without building the tree where that gives the
  // same; nothing when Load would give no document.
  static std::optional<std::string> BodyInnerText(const std::string& markup);

  // What Load(markup)->Body()->InnerHtmlEdited(edit) gives ("" without a
  // body; nothing when Load would give no document), written as the markup is
  // parsed so that only the open elements are held whole. Unlike
  // InnerHtmlEdited, edit sees an element when it starts, with its attributes
  // and none of its content, except the elements whose tag is in editedWhole
  // (without case): those are edited when they end, holding everything in them.
  static std::optional<std::string> BodyInnerHtmlEdited(
      const std::string& markup, const std::function<void(const HtmlElement&, HtmlElementEdit&)>& edit,
      std::initializer_list<const char*> editedWhole);

  // The body element (the parser always makes one for markup that holds "<body>").
  std::optional<HtmlElement> Body() const;
  // The elements whose tag is tagName (without case), in document order, at the
  // time of the call.
  std::vector<HtmlElement> GetElementsByTagName(const std::string& tagName) const;

 private:
  explicit HtmlDocument(htmlDocPtr doc) : doc_(doc) {}
  htmlDocPtr doc_;
};
