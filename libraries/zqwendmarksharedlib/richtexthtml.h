// HTML conversions through the HTML document: a fragment's plain text, and a fragment prepared for a merge.
#pragma once

#include <string>

namespace RichEditUtils {

// The text of the fragment (the body's inner text, see platform/mshtml). Throws
// CZqException "Invalid IHTMLDocument2Ptr in RichEditUtils::ConvertTextFormat(tfPlainText)"
// when no document can be made.
std::string HtmlToPlainText(const std::string& html);

// The fragment with every p element's margin set to "0px" and its merge-field
// anchors resolved: an anchor without a "zqmfname" attribute, or whose text is
// that attribute's value, goes with its text; any other anchor is replaced by
// its text. Throws CZqException "Invalid IHTMLDocument2Ptr in
// RichEditUtils::ConvertTextFormat(tfHTMLForMerge)" when no document can be made.
std::string HtmlToHtmlForMerge(const std::string& html);

}  // namespace RichEditUtils
