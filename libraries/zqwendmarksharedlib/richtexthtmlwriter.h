// The RTF to HTML writer: paragraphs as div (bullets as ul/li), formatting as spans, merge-field groups as anchors.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "libraries/zqwendmarksharedlib/richtexttokenizer.h"

namespace RichEditUtils {

// The character formatting in effect; sizes in half-points.
struct CRichTextToHTMLStyle {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool superscript = false;
  bool subscript = false;
  int32_t offset = 0;
  int32_t size = 24;
  int32_t defaultSize = 24;
  int32_t font = -1;
  bool operator==(const CRichTextToHTMLStyle&) const = default;
};

// The writer's state for one conversion.
struct CRichTextNode {
  bool useDefaultFontClass = false;
  std::vector<CRichTextToHTMLStyle> styleStack;  // styles of the open elements, innermost last
  bool inParagraph = false;
  bool inList = false;
  bool inListItem = false;
  bool inSpan = false;
  std::string anchorAttributes;  // written as is into "<a %s>": the merge-field attribute, quoted and escaped
  bool bulletParagraph = false;
  int32_t alignment = -1;  // -1 left, 0 center, 1 right, 2 justify
  bool spanPending = false;
  bool paragraphPending = false;
  std::map<int32_t, std::string> fontFamilies;  // CSS font-family text, names already escaped
  int32_t defaultFont = 0;
  std::vector<int32_t> defaultFonts;
};

// The one attribute a merge-field anchor carries; the merge reads it back.
inline constexpr std::string_view kMergeFieldAttribute = "zqmfname";

// The HTML fragment of the token list starting at first: an outer div holding
// one div per paragraph (ul/li for bullet paragraphs), spans whose style states
// only what differs from the enclosing element, anchors for merge fields.
// Destination groups (font tables, document information, "\*" groups) write
// no text; their control words still apply. "\line" writes "<br>". Raw line
// breaks in the RTF write nothing. Walks the tree without recursion.
std::string WriteHtml(const RichTextToken* first, bool htmlOption);

// WriteHtml of TokenizeRtf(rtf), written as the tokens are read without
// keeping them; the empty string for an empty rtf.
std::string WriteHtmlOfRtf(std::string_view rtf, bool htmlOption);
// The same for a source that already went through NormaliseRtfParagraphMarks.
std::string WriteHtmlOfNormalisedRtf(std::string_view source, bool htmlOption);

// The anchor attribute text for the attribute text of a "{\narrativefield"
// group: zqmfname="value", the value read as an
// HTML tag's attribute is (quoted or bare, character references decoded; the
// first one of that name in any letter case) and escaped again; every other
// attribute is dropped. Empty when the text holds no such attribute.
std::string MergeFieldAnchorAttribute(std::string_view attributes);

// The attribute text of an opening tag: " class=\"..\" style=\"..\"", either
// part alone, or empty.
std::string BuildStyleAttribute(const CRichTextToHTMLStyle& current, const CRichTextToHTMLStyle& base,
                                const CRichTextNode& state, bool withAlignment);

// Reads the font entries of a "{\fonttbl" group into fontFamilies and defaultFonts.
void ParseFontTable(CRichTextNode& state, const RichTextToken* fontTable);

// Applies one control word (one leading "{" is skipped) to style and state.
void ApplyControlWord(CRichTextToHTMLStyle& style, std::string_view rtf, CRichTextNode& state, bool& styleChanged,
                      bool& paragraphBreak);

}  // namespace RichEditUtils
