// XML utilities: loading a document, explaining a failed load, escaping text and writing booleans.
#include "libraries/zqwendmarksharedlib/zqxmlutils.h"

#include <cstring>

#include "libraries/errors/zqexception.h"
#include "libraries/errors/zqformat.h"

namespace {

std::string DescribeParseError(const XmlDomParseErrorInfo& error, bool withSourceText) {
  // The code is printed as unsigned hex, and the line, the position in the line and the position
  // in the file come after it.
  std::string text = FormatString("%s (Code 0x%08x @ ln %d+%d, pos %d)", error.reason.c_str(),
                                  static_cast<uint32_t>(error.errorCode), error.line, error.linepos, error.filepos);
  if (withSourceText && !error.srcText.empty()) {
    text += FormatString(" = `%s`", error.srcText.c_str());
  }
  return text;
}

}  // namespace

XmlDomDocumentPtr LoadXmlDocument(const std::string& xml, size_t maxTextLength) {
  XmlDomDocumentPtr document = XmlDomDocument::Create();
  // loadXML also returns false for a text longer than maxTextLength; the reason is taken without
  // source text so the message stays one piece.
  if (!document->loadXML(xml, maxTextLength)) {
    ZQ_THROW("The document could not be loaded; please verify this is valid XML. Reason: %s",
             GetXmlParseErrorText(document.get(), false).c_str());
  }
  return document;
}

std::string GetXmlParseErrorText(const XmlDomDocument* document, bool withSourceText) {
  if (document == nullptr) {
    return "(null)";
  }
  const XmlDomParseError& parseError = document->parseError();
  std::string text;
  // Each error ends in "\r\n" so that errors are separated; the loop below then trims the ending
  // after the last one, together with any line break at the end of its source text.
  for (const XmlDomParseErrorInfo& error : parseError.allErrors) {
    text += DescribeParseError(error, withSourceText) + "\r\n";
  }
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
    text.pop_back();
  }
  // With no listed errors, the parse error itself is described without source text. After a load
  // that worked, its reason is empty, so the text begins with a space.
  if (text.empty()) {
    text = DescribeParseError(parseError, false);
  }
  return text;
}

void AppendEscapedXml(std::string& out, const char* text) {
  if (text == nullptr) {
    return;
  }
  // One pass gives what replacing "&" first and then the others gives: the
  // entities written never hold a character that a later step would replace.
  // Runs that need no entity are copied whole.
  const char* c = text;
  for (;;) {
    // strcspn counts the bytes up to the next character that needs an entity or up to the
    // terminating 0, so the whole run before it is appended in one step.
    const size_t run = strcspn(c, "&<>'\"");
    out.append(c, run);
    c += run;
    switch (*c) {
      case '\0':
        return;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\'':
        out += "&apos;";
        break;
      // strcspn stops only at the five special characters or at 0, so the only character left for
      // default is the double quote.
      default:
        out += "&quot;";
    }
    // Skips the character just replaced; the next run starts after it.
    ++c;
  }
}

std::string EscapeXml(const char* text) {
  std::string escaped;
  AppendEscapedXml(escaped, text);
  return escaped;
}

std::string BoolToXmlString(bool value) { return value ? "true" : "false"; }

// Case and surrounding blanks count, so "True" and " true" both throw.
bool XmlStringToBool(const std::string& text) {
  if (text == "true") {
    return true;
  }
  if (text == "false") {
    return false;
  }
  ZQ_THROW("Unexpected bool XML string: %s", text.c_str());
}
