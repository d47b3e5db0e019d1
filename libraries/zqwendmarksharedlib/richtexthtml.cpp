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
  std::optional<std::string> text = HtmlDocument::BodyInnerText("<body>" + html + "</body>");
  if (!text)
    ThrowZqException(CZqException(641, kReportedSourceFile),
                     "Invalid IHTMLDocument2Ptr in RichEditUtils::ConvertTextFormat(tfPlainText)");
  return std::move(*text);
}

std::string HtmlToHtmlForMerge(const std::string& html) {
  // Setting every p element's margin, then resolving the anchors in document
  // order (an anchor inside one already resolved is gone with it) is written
  // as the markup is read; the tree is not changed. A p element needs only its
  // attributes; an anchor is resolved when all of it has been read.
  const std::string margin = "0px";
  std::optional<std::string> result =
      HtmlDocument::BodyInnerHtmlEdited("<body>" + html + "</body>",
                                        [&margin](const HtmlElement& element, HtmlElementEdit& edit) {
                                          if (element.HasTagName("p")) {
                                            edit.margin = margin;
                                          } else if (element.HasTagName("a")) {
                                            const std::optional<std::string> name = element.GetAttribute("zqmfname");
                                            edit.text = element.InnerText();
                                            if (!name || *name == edit.text)
                                              edit.action = HtmlElementEdit::Action::kRemove;
                                            else
                                              edit.action = HtmlElementEdit::Action::kReplaceWithText;
                                          }
                                        },
                                        {"a"});
  if (!result)
    ThrowZqException(CZqException(588, kReportedSourceFile),
                     "Invalid IHTMLDocument2Ptr in RichEditUtils::ConvertTextFormat(tfHTMLForMerge)");
  return std::move(*result);
}

}  // namespace RichEditUtils
