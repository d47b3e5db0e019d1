// XML utilities: loading a document, explaining a failed load, escaping text and writing booleans.
#pragma once

#include <string>

#include "platform/msxml/xmldomdocument.h"

// A new document loaded from the Windows-1252 text xml. Throws CZqException
// "The document could not be loaded; please verify this is valid XML. Reason: %s"
// with the GetXmlParseErrorText text (without source text) when it does not
// load, also when it is longer than maxTextLength.
[[nodiscard]] XmlDomDocumentPtr LoadXmlDocument(const std::string& xml, size_t maxTextLength = kXmlDomMaxTextLength);

// Why the document's last load failed: each error as
// "%s (Code 0x%08x @ ln %li+%li, pos %li)" of reason, code, line, line position
// and file position, followed by " = `%s`" with the source line when
// withSourceText is set and there is one; several errors are joined by "\r\n".
// "(null)" for a null document.
std::string GetXmlParseErrorText(const XmlDomDocument* document, bool withSourceText);

// text with "&", "<", ">", "'" and the double quote written as entities (also
// where the text already holds an entity). A null text gives the empty text.
std::string EscapeXml(const char* text);

// Appends EscapeXml(text) to out, without an escaped copy between.
void AppendEscapedXml(std::string& out, const char* text);

// "true" or "false".
std::string BoolToXmlString(bool value);

// true for exactly "true", false for exactly "false"; any other text (case
// counts) throws CZqException "Unexpected bool XML string: %s".
bool XmlStringToBool(const std::string& text);
