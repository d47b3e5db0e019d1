// Loading an XML DOM document: the hardened parse of a whole text or one in pieces, its guards and its parse errors.
#include <libxml/SAX2.h>
#include <libxml/dict.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <climits>
#include <new>
#include <string>
#include <string_view>

#include "platform/codepage/codepage.h"
#include "platform/com/hresult.h"
#include "platform/msxml/xmldomdocument.h"
#include "platform/msxml/xmldomdocument_internal.h"
#include "platform/sessionend/sessionend.h"
#include "platform/wintypes/uncoveredscan.h"

using XmlDom::FromXmlChars;
using XmlDom::InitLibxml;

namespace {

// The most errors one load keeps; the parser may report a cascade on hostile text.
constexpr size_t kMaxRecordedErrors = 16;

std::string TrimLineEnds(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

LONG ClampToLong(long value) { return static_cast<LONG>(std::clamp<long>(value, 0, INT32_MAX)); }

// One load in progress on this thread. libxml2 calls back into plain functions,
// so they find the load here; the parse runs start to end on this thread.
struct LoadContext {
  std::vector<XmlDomParseErrorInfo> errors;
  bool stopped = false;  // a fatal error or a refusal was recorded
  int depth = 0;
  size_t nodes = 0;  // made so far, counted as the tree builder makes them
  // A load in pieces: also refuses an element of too many attributes here
  // (its lexical pass sees the text a piece at a time), and diverts texts.
  bool inPieces = false;
  const XmlDomTextDiversion* diversion = nullptr;
  std::string divertParent;               // the last element met one level above the diverted ones
  std::string diverting;                  // the named element being read, or empty
  bool divertedTextLast = false;          // its last content was text (one node in the tree)
  bool divertingBeyondAscii = false;      // it may hold characters beyond ASCII
  std::string divertedCarry;              // the start of a UTF-8 character a piece ended in
  std::string divertedConverted;          // a piece beyond ASCII in Windows-1252
  std::vector<std::string> diverted;      // the named elements met
  std::vector<xmlNodePtr> divertedNodes;  // and their nodes

  void Record(HRESULT code, std::string reason, int line, int column) {
    if (stopped || errors.size() >= kMaxRecordedErrors) {
      return;
    }
    XmlDomParseErrorInfo info;
    info.errorCode = code;
    info.reason = TrimLineEnds(std::move(reason));
    info.line = std::max(line, 0);
    info.linepos = std::max(column, 0);
    errors.push_back(std::move(info));
  }

  // Ends the parse from inside a SAX callback, where libxml2 allows it.
  void Refuse(void* parserContext, HRESULT code, const char* reason) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(parserContext);
    const int line = ctxt->input != nullptr ? ctxt->input->line : 0;
    const int column = ctxt->input != nullptr ? ctxt->input->col : 0;
    Record(code, reason, line, column);
    stopped = true;
    xmlStopParser(ctxt);
  }
};

thread_local LoadContext* t_load = nullptr;

// What a diverted element cannot hold ends a load in pieces.
bool RefuseInDiverted(void* ctx) {
  if (t_load == nullptr || t_load->diverting.empty()) {
    return false;
  }
  t_load->Refuse(ctx, kXmlDomErrorTooManyNodes, "A diverted element holds more than text.");
  return true;
}

// libxml2 goes on after a fatal error and may report a cascade that follows
// from it; only what comes up to the first fatal error describes the text.
// The parse ends there, in the state libxml2 itself ends it in when memory
// runs out: no further error is raised and no more text is asked for, while
// the text being read stays where it is.
void OnParserError(void* ctx, xmlErrorPtr error) {
  if (t_load == nullptr || error == nullptr || error->level < XML_ERR_ERROR) {
    return;
  }
  const HRESULT code = kXmlDomParserErrorBase + (error->code & 0xFFF);
  t_load->Record(code, FromXmlChars(reinterpret_cast<const xmlChar*>(error->message)), error->line, error->int2);
  if (error->level == XML_ERR_FATAL) {
    t_load->stopped = true;
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    if (ctxt != nullptr) {
      ctxt->disableSAX = 1;
      ctxt->instate = XML_PARSER_EOF;
    }
  }
}

// A DOCTYPE can declare entities that expand without bound or read files and
// URLs, so the load ends before its internal subset is even read.
void OnInternalSubset(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  if (t_load != nullptr) {
    t_load->Refuse(ctx, kXmlDomErrorDoctype, "A DOCTYPE declaration is not allowed in this document.");
  }
}

// libxml2 keeps every element and attribute name, prefix, namespace URI and
// processing-instruction target it meets in a dictionary whose lookups slow
// down as it fills; capping the distinct entries keeps every lookup cheap.
// The parser adds the names of one tag before the tag reaches us, and a tag
// carries at most kXmlDomMaxAttributes attributes and declarations, so the
// dictionary never grows much past the cap.
bool RefuseTooManyNames(void* ctx) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  if (t_load == nullptr || ctxt->dict == nullptr ||
      static_cast<size_t>(std::max(xmlDictSize(ctxt->dict), 0)) <= kXmlDomMaxNames) {
    return false;
  }
  t_load->Refuse(ctx, kXmlDomErrorTooManyNames,
                 ("The document holds more than " + std::to_string(kXmlDomMaxNames) + " different names.").c_str());
  return true;
}

// Counts nodes the tree builder is about to make and ends the load once they
// pass kXmlDomMaxNodes, so that a text of many tiny elements cannot make the
// tree cost many times the text.
bool RefuseTooManyNodes(void* ctx, size_t count) {
  if (t_load == nullptr || t_load->stopped) {
    return t_load != nullptr;
  }
  t_load->nodes += count;
  if (t_load->nodes <= kXmlDomMaxNodes) {
    return false;
  }
  t_load->Refuse(ctx, kXmlDomErrorTooManyNodes,
                 ("The document holds more than " + std::to_string(kXmlDomMaxNodes) + " nodes.").c_str());
  return true;
}

// The tree builder appends text to the last child when that is already a
// node of the same kind, and makes a new node otherwise.
bool AddsNode(void* ctx, xmlElementType type) {
  const xmlNode* parent = static_cast<xmlParserCtxtPtr>(ctx)->node;
  return parent == nullptr || parent->last == nullptr || parent->last->type != type;
}

// Hands a diverted piece of UTF-8 text to the sink in Windows-1252; a
// character cut at the piece's end waits for the rest. The parser hands text
// beyond ASCII over a few hundred bytes at a time, so the conversion reuses
// one buffer for the whole load.
bool SinkAsWindows1252(std::string_view piece) {
  std::string& carry = t_load->divertedCarry;
  std::string& converted = t_load->divertedConverted;
  converted.clear();
  if (!carry.empty()) {
    // The cut character's remaining bytes come first in this piece.
    size_t take = 0;
    while (take < piece.size() && take < 3 && (static_cast<unsigned char>(piece[take]) & 0xC0) == 0x80) {
      ++take;
    }
    carry.append(piece.substr(0, take));
    piece.remove_prefix(take);
    if (piece.empty() && carry.size() < 4) {
      return true;  // the character may go on in the next piece
    }
    AppendUtf8AsWindows1252(converted, carry);
    carry.clear();
  }
  size_t start = piece.size();
  for (size_t back = 0; back < 4 && start > 0; ++back) {
    const auto c = static_cast<unsigned char>(piece[--start]);
    if ((c & 0xC0) != 0x80) {
      const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (piece.size() - start < length) {
        carry.assign(piece.substr(start));
        piece.remove_suffix(piece.size() - start);
      }
      break;
    }
  }
  AppendUtf8AsWindows1252(converted, piece);
  return converted.empty() || t_load->diversion->sink(t_load->diverting, converted);
}

void OnCharacters(void* ctx, const xmlChar* text, int length) {
  if (t_load != nullptr && !t_load->diverting.empty()) {
    if (RefuseTooManyNodes(ctx, t_load->divertedTextLast ? 0 : 1)) {
      return;
    }
    t_load->divertedTextLast = true;
    const std::string_view piece(reinterpret_cast<const char*>(text), static_cast<size_t>(std::max(length, 0)));
    const bool ascii = std::none_of(piece.begin(), piece.end(), [](char c) { return (c & 0x80) != 0; });
    bool taken = false;
    try {
      if (ascii && t_load->divertedCarry.empty()) {
        taken = t_load->diversion->sink(t_load->diverting, piece);
      } else if (t_load->divertingBeyondAscii) {
        taken = SinkAsWindows1252(piece);
      }
    } catch (...) {
      // Nothing may leave a callback of the parser; the load fails instead.
    }
    if (!taken) {
      t_load->Refuse(ctx, kXmlDomErrorTooManyNodes, "A diverted text was not taken.");
    }
    return;
  }
  if (!RefuseTooManyNodes(ctx, AddsNode(ctx, XML_TEXT_NODE) ? 1 : 0)) {
    xmlSAX2Characters(ctx, text, length);
  }
}

void OnCDataBlock(void* ctx, const xmlChar* text, int length) {
  if (!RefuseInDiverted(ctx) && !RefuseTooManyNodes(ctx, AddsNode(ctx, XML_CDATA_SECTION_NODE) ? 1 : 0)) {
    xmlSAX2CDataBlock(ctx, text, length);
  }
}

void OnComment(void* ctx, const xmlChar* text) {
  if (!RefuseInDiverted(ctx) && !RefuseTooManyNodes(ctx, 1)) {
    xmlSAX2Comment(ctx, text);
  }
}

void OnReference(void* ctx, const xmlChar* name) {
  if (!RefuseInDiverted(ctx) && !RefuseTooManyNodes(ctx, 1)) {
    xmlSAX2Reference(ctx, name);
  }
}

void OnStartElementNs(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                      int namespaceCount, const xmlChar** namespaces, int attributeCount, int defaultedCount,
                      const xmlChar** attributes) {
  if (t_load != nullptr && ++t_load->depth > kXmlDomMaxDepth) {
    t_load->Refuse(ctx, kXmlDomErrorTooDeep, "The elements are nested too deeply.");
    return;
  }
  if (RefuseInDiverted(ctx) || RefuseTooManyNames(ctx) ||
      RefuseTooManyNodes(ctx, 1 + static_cast<size_t>(std::max(namespaceCount, 0)) +
                                  2 * static_cast<size_t>(std::max(attributeCount, 0)))) {
    return;
  }
  if (t_load != nullptr && t_load->inPieces &&
      std::max(namespaceCount, 0) + std::max(attributeCount, 0) > kXmlDomMaxAttributes) {
    t_load->Refuse(ctx, kXmlDomErrorTooManyAttributes, "An element has too many attributes.");
    return;
  }
  xmlSAX2StartElementNs(ctx, localname, prefix, uri, namespaceCount, namespaces, attributeCount, defaultedCount,
                        attributes);
  if (t_load != nullptr && t_load->diversion != nullptr &&
      (t_load->depth == t_load->diversion->depth || t_load->depth == t_load->diversion->depth - 1)) {
    std::string name = reinterpret_cast<const char*>(localname);
    if (prefix != nullptr) {
      name = reinterpret_cast<const char*>(prefix) + (":" + name);
    }
    if (t_load->depth == t_load->diversion->depth - 1) {
      t_load->divertParent = std::move(name);
      return;
    }
    bool wanted = false;
    try {
      wanted = t_load->diversion->wants(t_load->divertParent, name);
    } catch (...) {
      // Nothing may leave a callback of the parser; the load fails instead.
      t_load->Refuse(ctx, kXmlDomErrorTooManyNodes, "A diversion failed.");
      return;
    }
    if (wanted) {
      auto& met = t_load->diverted;
      if (!t_load->diversion->repeats && std::find(met.begin(), met.end(), name) != met.end()) {
        t_load->Refuse(ctx, kXmlDomErrorTooManyNodes, "A diverted element appears twice.");
        return;
      }
      met.push_back(name);
      t_load->divertedNodes.push_back(static_cast<xmlParserCtxtPtr>(ctx)->node);
      bool beyondAscii = false;
      try {
        beyondAscii = t_load->diversion->beyondAscii && t_load->diversion->beyondAscii(name);
      } catch (...) {
        t_load->Refuse(ctx, kXmlDomErrorTooManyNodes, "A diversion failed.");
        return;
      }
      t_load->diverting = std::move(name);
      t_load->divertedTextLast = false;
      t_load->divertingBeyondAscii = beyondAscii;
    }
  }
}

void OnEndElementNs(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
  if (t_load != nullptr) {
    --t_load->depth;
    // What is left of a cut character reads as text() reads it.
    if (!t_load->divertedCarry.empty()) {
      std::string converted;
      AppendUtf8AsWindows1252(converted, t_load->divertedCarry);
      t_load->divertedCarry.clear();
      bool taken = false;
      try {
        taken = t_load->diversion->sink(t_load->diverting, converted);
      } catch (...) {
        // Nothing may leave a callback of the parser; the load fails instead.
      }
      if (!taken) {
        t_load->Refuse(ctx, kXmlDomErrorTooManyNodes, "A diverted text was not taken.");
      }
    }
    // A diverted element holds no elements: the first end is its own.
    if (!t_load->diverting.empty() && !t_load->stopped && t_load->diversion->ends) {
      bool taken = false;
      try {
        taken = t_load->diversion->ends(t_load->diverting);
      } catch (...) {
        // Nothing may leave a callback of the parser; the load fails instead.
      }
      if (!taken) {
        t_load->Refuse(ctx, kXmlDomErrorTooManyNodes, "A diverted text was not taken.");
      }
    }
    t_load->diverting.clear();
  }
  xmlSAX2EndElementNs(ctx, localname, prefix, uri);
}

void OnProcessingInstruction(void* ctx, const xmlChar* target, const xmlChar* data) {
  if (!RefuseInDiverted(ctx) && !RefuseTooManyNames(ctx) && !RefuseTooManyNodes(ctx, 1)) {
    xmlSAX2ProcessingInstruction(ctx, target, data);
  }
}

// The offset of the first tag with more than kXmlDomMaxAttributes attributes,
// or npos. libxml2 compares an element's attributes pairwise before any
// callback sees them, so a text of one tag with many thousands of attributes
// would stall the parse; this lexical pass finds such a tag first. It skips
// comments, CDATA sections and processing instructions; in a tag it counts the
// "=" signs outside quoted values.
ZQ_UNCOVERED_BYTE_SCAN size_t FindTagWithTooManyAttributes(const std::string& text) {
  size_t pos = 0;
  while ((pos = text.find('<', pos)) != std::string::npos) {
    const size_t tagStart = pos;
    auto skipPast = [&](const char* end) {
      const size_t found = text.find(end, pos);
      pos = found == std::string::npos ? text.size() : found + std::char_traits<char>::length(end);
    };
    if (text.compare(pos, 4, "<!--") == 0) {
      pos += 4;
      skipPast("-->");
    } else if (text.compare(pos, 9, "<![CDATA[") == 0) {
      pos += 9;
      skipPast("]]>");
    } else if (text.compare(pos, 2, "<?") == 0) {
      pos += 2;
      skipPast("?>");
    } else {
      int attributes = 0;
      char quote = 0;
      for (++pos; pos < text.size() && (quote != 0 || text[pos] != '>'); ++pos) {
        const char c = text[pos];
        if (quote != 0) {
          quote = c == quote ? 0 : quote;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '=' && ++attributes > kXmlDomMaxAttributes) {
          return tagStart;
        } else if (c == '<') {
          break;  // not well-formed; the parser says why
        }
      }
    }
  }
  return std::string::npos;
}

// The text handed to the parser in pieces, converted to UTF-8 as the parser
// asks for it: a whole UTF-8 copy would take up to three times the text. From
// one block in memory libxml2 2.9 also moves the unread rest of the block each
// time it drops what it has read, which makes a large text cost quadratic time.
struct TextReader {
  const std::string& text;
  size_t pos = 0;
};

int ReadText(void* context, char* buffer, int length) {
  auto* reader = static_cast<TextReader*>(context);
  size_t consumed = 0;
  const size_t written = Windows1252ToUtf8(std::string_view(reader->text).substr(reader->pos), buffer,
                                           static_cast<size_t>(std::max(length, 0)), consumed);
  reader->pos += consumed;
  return static_cast<int>(written);
}

int CloseText(void*) { return 0; }

// FindTagWithTooManyAttributes over a text that arrives in pieces: the same
// lexical pass, its state kept between pieces.
class AttributeCounter {
 public:
  // False once a tag of more than kXmlDomMaxAttributes attributes was seen.
  // Where only one byte can change the state (the "<" that ends text, the
  // quote that ends a quoted value, the ">" that ends every skipped part), the
  // bytes before it are passed over at once.
  ZQ_UNCOVERED_BYTE_SCAN bool Feed(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
      size_t next = pos;
      if (m_state == State::text) {
        next = text.find('<', pos);
      } else if (m_state == State::tag && m_quote != 0) {
        next = text.find(m_quote, pos);
      } else if (m_state == State::skipping) {
        next = text.find('>', pos);
        Remember(text.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos));
      }
      if (next == std::string_view::npos) {
        return true;
      }
      if (!Step(text[next])) {
        return false;
      }
      pos = next + 1;
    }
    return true;
  }

 private:
  enum class State { text, opening, skipping, tag };

  ZQ_UNCOVERED_BYTE_SCAN bool Step(char c) {
    switch (m_state) {
      case State::text:
        if (c == '<') {
          Open();
        }
        return true;
      case State::opening:
        m_opening += c;
        for (const char* opener : {"<!--", "<![CDATA[", "<?"}) {
          const std::string_view candidate(opener);
          if (m_opening == candidate) {
            m_state = State::skipping;
            m_closer = candidate[1] == '!' ? (candidate[2] == '-' ? "-->" : "]]>") : "?>";
            m_recent.clear();
            return true;
          }
          if (candidate.substr(0, m_opening.size()) == m_opening) {
            return true;
          }
        }
        // A tag: the characters before c are letters of an opener, none of
        // them special in a tag.
        m_state = State::tag;
        return Step(c);
      case State::skipping:
        m_recent += c;
        if (m_recent.size() > m_closer.size()) {
          m_recent.erase(0, 1);
        }
        if (m_recent == m_closer) {
          m_state = State::text;
        }
        return true;
      case State::tag:
        if (m_quote != 0) {
          m_quote = c == m_quote ? 0 : m_quote;
        } else if (c == '"' || c == '\'') {
          m_quote = c;
        } else if (c == '=') {
          return ++m_attributes <= kXmlDomMaxAttributes;
        } else if (c == '>') {
          m_state = State::text;
        } else if (c == '<') {
          Open();
        }
        return true;
    }
    return true;
  }

  // Keeps what Step would have kept of skipped bytes passed over at once:
  // the last of them, as many as the closer has.
  ZQ_UNCOVERED_BYTE_SCAN void Remember(std::string_view skipped) {
    const size_t keep = m_closer.size();
    if (skipped.size() >= keep) {
      m_recent.assign(skipped.substr(skipped.size() - keep));
    } else {
      m_recent += skipped;
      if (m_recent.size() > keep) {
        m_recent.erase(0, m_recent.size() - keep);
      }
    }
  }

  ZQ_UNCOVERED_BYTE_SCAN void Open() {
    m_state = State::opening;
    m_opening = "<";
    m_quote = 0;
    m_attributes = 0;
  }

  State m_state = State::text;
  std::string m_opening;
  std::string_view m_closer;
  std::string m_recent;
  char m_quote = 0;
  int m_attributes = 0;
};

// The text of a load in pieces, checked as it arrives against the length cap
// and the lexical pass, and converted to UTF-8 as the parser asks for it.
struct PieceReader {
  const XmlDomTextSource& source;
  size_t maxTextLength;
  // The piece starts small and doubles, up to kMaxPiece, while the source
  // fills it: a short document costs no piece-sized buffer to clear.
  static constexpr size_t kFirstPiece = 4 * 1024;
  static constexpr size_t kMaxPiece = 64 * 1024;
  std::vector<char> piece = std::vector<char>(kFirstPiece);
  size_t start = 0;
  size_t end = 0;
  size_t total = 0;
  bool done = false;
  bool refused = false;  // too long, too many attributes or a failed source
  bool filled = false;   // the last piece filled the buffer
  bool sessionEnded = false;
  AttributeCounter counter{};
};

// Fills the parser's buffer as far as the pieces go: the parser decides what
// the text starts with from its first read.
int ReadPieces(void* context, char* buffer, int length) {
  auto* reader = static_cast<PieceReader*>(context);
  const size_t capacity = static_cast<size_t>(std::max(length, 0));
  size_t written = 0;
  while (written + 3 <= capacity || (written == 0 && capacity > 0)) {
    if (reader->start == reader->end) {
      if (reader->done) {
        break;
      }
      // A look at the session end before each piece: the load then fails,
      // and loadXMLPieces throws instead of answering false.
      if (ZqSessionEnd::Ended()) {
        reader->sessionEnded = true;
        reader->done = true;
        reader->refused = true;
        reader->start = reader->end = 0;
        return -1;
      }
      size_t read = 0;
      try {
        // The last piece filled the buffer: more is likely to come.
        if (reader->filled && reader->piece.size() < PieceReader::kMaxPiece) {
          reader->piece.resize(std::min(2 * reader->piece.size(), PieceReader::kMaxPiece));
        }
        read = reader->source(reader->piece.data(), reader->piece.size());
      } catch (...) {
        read = reader->piece.size() + 1;  // nothing may leave a callback of the parser: the load fails
      }
      reader->start = 0;
      reader->end = std::min(read, reader->piece.size());
      reader->done = read == 0;
      reader->total += reader->end;
      if (read > reader->piece.size() || reader->total > reader->maxTextLength ||
          !reader->counter.Feed(std::string_view(reader->piece.data(), reader->end))) {
        reader->done = true;
        reader->refused = true;
        reader->start = reader->end = 0;
        return -1;
      }
      reader->filled = read == reader->piece.size();
      continue;
    }
    size_t consumed = 0;
    written += Windows1252ToUtf8(std::string_view(reader->piece.data() + reader->start, reader->end - reader->start),
                                 buffer + written, capacity - written, consumed);
    reader->start += consumed;
    if (consumed == 0) {
      break;
    }
  }
  return static_cast<int>(written);
}

// Fills in where each error lies in the Windows-1252 text: the parser counts
// lines at "\n" and columns in characters, and each character there is one byte.
void LocateErrors(const std::string& text, std::vector<XmlDomParseErrorInfo>& errors) {
  for (XmlDomParseErrorInfo& error : errors) {
    if (error.line <= 0) {
      continue;  // a refusal of the whole text has no position
    }
    size_t lineStart = 0;
    for (LONG line = 1; line < error.line; ++line) {
      const size_t end = text.find('\n', lineStart);
      if (end == std::string::npos) {
        break;
      }
      lineStart = end + 1;
    }
    size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string::npos) {
      lineEnd = text.size();
    }
    if (lineEnd > lineStart && text[lineEnd - 1] == '\r') {
      --lineEnd;
    }
    const size_t column = error.linepos > 0 ? static_cast<size_t>(error.linepos - 1) : 0;
    error.filepos = ClampToLong(static_cast<long>(lineStart + std::min(column, lineEnd - lineStart)));
    error.srcText = text.substr(lineStart, lineEnd - lineStart);
  }
}

bool IsXmlBlank(const xmlChar* text) {
  for (; text != nullptr && *text != 0; ++text) {
    if (*text != ' ' && *text != '\t' && *text != '\r' && *text != '\n') {
      return false;
    }
  }
  return true;
}

// The indentation between elements is not content, and readers count child
// nodes: like the original parser by default, drop every text node that holds
// only blanks (CDATA sections stay). An element whose content is only blanks
// so reads as empty.
void DropWhitespaceText(xmlNodePtr root) {
  std::vector<xmlNodePtr> pending{root};
  while (!pending.empty()) {
    xmlNodePtr node = pending.back();
    pending.pop_back();
    for (xmlNodePtr child = node->children; child != nullptr;) {
      xmlNodePtr next = child->next;
      if (child->type == XML_TEXT_NODE && IsXmlBlank(child->content)) {
        xmlUnlinkNode(child);
        xmlFreeNode(child);
      } else if (child->type == XML_ELEMENT_NODE) {
        pending.push_back(child);
      }
      child = next;
    }
  }
}

// Parses the text that read gives under the load's rules; the document, or
// null with the reason in load.
xmlDocPtr Parse(LoadContext& load, xmlInputReadCallback read, void* context) {
  InitLibxml();
  xmlDocPtr doc = nullptr;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (ctxt == nullptr) {
    throw std::bad_alloc();
  }
  ctxt->sax->serror = OnParserError;
  ctxt->sax->internalSubset = OnInternalSubset;
  ctxt->sax->startElementNs = OnStartElementNs;
  ctxt->sax->endElementNs = OnEndElementNs;
  ctxt->sax->processingInstruction = OnProcessingInstruction;
  ctxt->sax->characters = OnCharacters;
  ctxt->sax->ignorableWhitespace = OnCharacters;
  ctxt->sax->cdataBlock = OnCDataBlock;
  ctxt->sax->comment = OnComment;
  ctxt->sax->reference = OnReference;
  // The text is Windows-1252 converted to UTF-8 whatever its declaration says
  // (the system's SOAP declares UTF-8 over Windows-1252 bytes). Large base64
  // values need the huge-text option; nesting is bounded by our own callback.
  // No option fetches anything, substitutes entities or loads a DTD. The tree
  // takes copies of names rather than the dictionary's, so that the parser
  // does not also file short and blank texts there, where they would count
  // against the cap on names.
  const int options = XML_PARSE_NONET | XML_PARSE_IGNORE_ENC | XML_PARSE_HUGE | XML_PARSE_NOERROR |
                      XML_PARSE_NOWARNING | XML_PARSE_NODICT;
  t_load = &load;
  doc = xmlCtxtReadIO(ctxt, read, CloseText, context, nullptr, "UTF-8", options);
  t_load = nullptr;
  const bool wellFormed = ctxt->wellFormed != 0 && ctxt->nsWellFormed != 0;
  xmlFreeParserCtxt(ctxt);
  if (doc != nullptr && (!wellFormed || !load.errors.empty() || xmlDocGetRootElement(doc) == nullptr)) {
    xmlFreeDoc(doc);
    doc = nullptr;
  }
  return doc;
}

}  // namespace

// ---------------------------------------------------------------------------
// XmlDomDocument: loading

std::shared_ptr<XmlDomState> XmlDomDocument::Reset() {
  // Nodes handed out earlier keep the old tree; the property carries over.
  auto state = std::make_shared<XmlDomState>();
  state->namespaces = m_state->namespaces;
  m_state = state;
  m_parseError = XmlDomParseError();
  m_diverted.clear();
  return state;
}

bool XmlDomDocument::loadXMLPieces(const XmlDomTextSource& source, size_t maxTextLength,
                                   const XmlDomTextDiversion* diversion) {
  const std::shared_ptr<XmlDomState> state = Reset();
  LoadContext load;
  load.inPieces = true;
  load.diversion = diversion;
  PieceReader reader{.source = source, .maxTextLength = maxTextLength};
  xmlDocPtr doc = Parse(load, ReadPieces, &reader);
  if (doc != nullptr && reader.refused) {
    xmlFreeDoc(doc);
    doc = nullptr;
  }
  if (reader.sessionEnded) {
    throw ZqSessionEnd::SessionEndedError();
  }
  if (doc == nullptr) {
    m_parseError.errorCode =
        load.errors.empty() ? kXmlDomParserErrorBase + XML_ERR_DOCUMENT_EMPTY : load.errors.front().errorCode;
    return false;
  }
  DropWhitespaceText(reinterpret_cast<xmlNodePtr>(doc));
  state->doc = doc;
  for (size_t i = 0; i < load.diverted.size(); ++i) {
    m_diverted.emplace_back(load.diverted[i], std::make_shared<XmlDomNode>(state, load.divertedNodes[i]));
  }
  return true;
}

bool XmlDomDocument::loadXML(const std::string& text, size_t maxTextLength) {
  const std::shared_ptr<XmlDomState> state = Reset();

  LoadContext load;
  xmlDocPtr doc = nullptr;
  size_t crowdedTag = std::string::npos;
  if (text.size() > maxTextLength) {
    load.Record(kXmlDomErrorTooLarge, "The document is longer than " + std::to_string(maxTextLength) + " characters.",
                0, 0);
  } else if ((crowdedTag = FindTagWithTooManyAttributes(text)) != std::string::npos) {
    const size_t lineStart = text.rfind('\n', crowdedTag) + 1;  // npos + 1 is 0
    const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(lineStart), '\n');
    load.Record(kXmlDomErrorTooManyAttributes,
                "An element has more than " + std::to_string(kXmlDomMaxAttributes) + " attributes.",
                static_cast<int>(std::min<std::ptrdiff_t>(line, INT32_MAX)),
                static_cast<int>(std::min<size_t>(crowdedTag - lineStart + 1, INT32_MAX)));
  } else {
    TextReader reader{text};
    doc = Parse(load, ReadText, &reader);
    if (doc == nullptr && load.errors.empty()) {
      load.Record(kXmlDomParserErrorBase + XML_ERR_DOCUMENT_EMPTY, "Document is empty", 1, 1);
    }
  }
  if (doc == nullptr) {
    LocateErrors(text, load.errors);
    static_cast<XmlDomParseErrorInfo&>(m_parseError) = load.errors.front();
    m_parseError.allErrors = std::move(load.errors);
    return false;
  }
  DropWhitespaceText(reinterpret_cast<xmlNodePtr>(doc));
  state->doc = doc;
  return true;
}
