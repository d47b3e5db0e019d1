// ConvertTextFormat between the system's text formats, and the stored rich-text form with its narrative fields.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

enum TextFormat : int32_t {
  tfPlainText = 0,            // 8-bit text, lines separated by "\r\n"
  tfRTF = 1,                  // RTF without header blocks or hidden runs
  tfRTFWithHeader = 2,        // the stored rich-text form
  tfRTFForMerge = 3,          // RTF for a Word merge: empty fields removed, line breaks as "\par "
  tfHTML = 4,                 // an HTML fragment (the content of a body element)
  tfHTMLWithMergeFields = 5,  // HTML with anchors around the merge fields found in a map
  tfHTMLForMerge = 6,         // HTML prepared for a merge
};

// One "<MERGEFIELD=name;label;start;end;value;>" entry of a header block.
struct NarrativeField {
  int32_t start = 0;  // offset of the field's text in the plain text
  int32_t end = 0;    // offset just past it
  std::string value;  // the field's current text; empty when it has no value
  std::string name;
  std::string label;
};

// One top-level token of the tokenizer.
struct RichTextSegment {
  std::string rtf;
  int32_t kind = 0;
  std::string text;
};

namespace RichEditUtils {

// text converted from one format to another; every pair without a converter
// gives the empty string. htmlOption goes to the RTF to HTML writer; values
// (may be null) maps merge-field names to anchor attribute texts for
// tfHTMLWithMergeFields, of which the anchor keeps only the zqmfname
// attribute (quoted and escaped again). Conversions from tfHTML throw CZqException when no
// HTML document can be made.
std::string ConvertTextFormat(const std::string& text, TextFormat from, TextFormat to, bool htmlOption,
                              const std::map<std::string, std::string>* values);

// Replaces fields with every "<MERGEFIELD=" entry of header, sorted by start
// and then end (equal ones in order of arrival) when sorted is set; values get
// "\r\n" line breaks and the offsets of the fields after them grow to match.
// An entry without its closing '>' ends the reading.
void ParseNarrativeFields(const std::string& header, std::vector<NarrativeField>& fields, bool sorted);

// The index of the first c at or after start that no backslash escapes, or -1
// (also when a backslash is the last character).
[[nodiscard]] int32_t FindUnescaped(const std::string& text, char c, int32_t start);

// text with each escaping backslash removed.
std::string UnescapeHeaderText(const std::string& text);

// Replaces segments with the top-level tokens of rtf (none for an empty rtf);
// their rtf joined is the tokenizer's normalised text.
void SplitRtfSegments(const std::string& rtf, std::vector<RichTextSegment>& segments);

// The offset in the normalised RTF that corresponds to a plain-text offset;
// isStart puts a position between two segments after the control words that
// follow the text. A position past the last segment is where the RTF's text
// ends (after the last segment that yields text), so closing braces stay.
// When segments is null, rtf is split here.
int32_t MapTextPositionToRtf(int32_t textPos, const std::string& rtf, bool isStart,
                             const std::vector<RichTextSegment>* segments);

}  // namespace RichEditUtils
