// HTML conversions through the HTML document: a fragment's plain text, and a fragment prepared for a merge.
#include "libraries/zqwendmarksharedlib/richtexthtml.h"

#include "libraries/errors/zqexception.h"
#include "platform/mshtml/htmldocument.h"

namespace RichEditUtils {
namespace {

// Reports name the place the conversion has always reported from, so a
// failure reads the same wherever this code lives.
constexpr const char kReportedSourceFile[] = "richeditutils.cpp";

}  // namespace

std::string HtmlToPlainText(const std::string& html) {
  const std::unique_ptr<HtmlDocument> document = HtmlDocument::Load("<body>" + html + "</body>");
  if (!document)
    ThrowZqException(CZqException(641, kReportedSourceFile),
                     "Invalid IHTMLDocument2Ptr in RichEditUtils::ConvertTextFormat(tfPlainText)");
  const std::optional<HtmlElement> body = document->Body();
  return body ? body->InnerText() : std::string();
}

std::string HtmlToHtmlForMerge(const std::string& html) {
  const std::unique_ptr<HtmlDocument> document = HtmlDocument::Load("<body>" + html + "</body>");
  if (!document)
    ThrowZqException(CZqException(588, kReportedSourceFile),
                     "Invalid IHTMLDocument2Ptr in RichEditUtils::ConvertTextFormat(tfHTMLForMerge)");
  for (HtmlElement paragraph : document->GetElementsByTagName("P"))
    paragraph.SetStyleMargin("0px");
  // One pass over the anchors in document order does what taking the first
  // anchor of the live collection until none is left does, without walking
  // the document once per anchor. An anchor inside one already resolved is
  // gone with it.
  for (HtmlElement anchor : document->GetElementsByTagName("A")) {
    if (!anchor.IsAttached())
      continue;
    const std::optional<std::string> name = anchor.GetAttribute("zqmfname");
    const std::string text = anchor.InnerText();
    if (!name || *name == text)
      anchor.Remove();
    else
      anchor.ReplaceWithText(text);
  }
  const std::optional<HtmlElement> body = document->Body();
  return body ? body->InnerHtml() : std::string();
}

}  // namespace RichEditUtils
