// Fuzz target for the SOAP reader: loading a received text and reading its call information.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libraries/errors/zqexception.h"
#include "libraries/zqwendmarksharedlib/zqxmlutils.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "platform/com/comerror.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Loaded in pieces, the text loads exactly when it loads whole, to the
  // same tree.
  XmlDomDocumentPtr whole = XmlDomDocument::Create();
  const bool wholeLoaded = whole->loadXML(text);
  {
    XmlDomDocumentPtr inPieces = XmlDomDocument::Create();
    size_t at = 0;
    const bool loaded = inPieces->loadXMLPieces([&](char* buffer, size_t capacity) {
      const size_t n = std::min<size_t>({capacity, 13, text.size() - at});
      text.copy(buffer, n, at);
      at += n;
      return n;
    });
    if (loaded != wholeLoaded || (loaded && inPieces->documentElement()->xml() != whole->documentElement()->xml()))
      __builtin_trap();
  }
  // Loaded in pieces with the text of each child element of the document
  // element diverted, as a list of files is loaded: it loads only when the
  // text loads whole, to the same children, each reading whole as its
  // diverted text (blanks alone read as empty) or as its own.
  {
    std::vector<std::string> items;
    XmlDomTextDiversion diversion;
    diversion.depth = 2;
    diversion.repeats = true;
    diversion.wants = [&items](const std::string&, const std::string&) {
      items.emplace_back();
      return true;
    };
    diversion.beyondAscii = [](const std::string&) { return true; };
    diversion.sink = [&items](const std::string&, std::string_view piece) {
      items.back() += piece;
      return true;
    };
    XmlDomDocumentPtr inPieces = XmlDomDocument::Create();
    size_t at = 0;
    const bool loaded = inPieces->loadXMLPieces(
        [&](char* buffer, size_t capacity) {
          const size_t n = std::min<size_t>({capacity, 13, text.size() - at});
          text.copy(buffer, n, at);
          at += n;
          return n;
        },
        kXmlDomMaxTextLength, &diversion);
    if (loaded) {
      if (!wholeLoaded || items.size() != inPieces->divertedElements().size())
        __builtin_trap();
      const std::vector<XmlDomNodePtr> wholeChildren = whole->documentElement()->childNodes();
      const std::vector<XmlDomNodePtr> children = inPieces->documentElement()->childNodes();
      if (wholeChildren.size() != children.size())
        __builtin_trap();
      size_t next = 0;
      for (size_t i = 0; i < children.size(); ++i) {
        std::string expected;
        if (next < items.size() && children[i]->isSameNode(*inPieces->divertedElements()[next].second)) {
          const std::string& item = items[next++];
          if (item.find_first_not_of(" \t\r\n") != std::string::npos)
            expected = item;
        } else {
          expected = children[i]->text();
        }
        if (wholeChildren[i]->nodeName() != children[i]->nodeName() || wholeChildren[i]->text() != expected)
          __builtin_trap();
      }
      if (next != items.size())
        __builtin_trap();
    }
  }
  try {
    XmlDomDocumentPtr document = ZqVirtualChannel::LoadSoapXml(text, kXmlDomMaxTextLength);
    const SoapCallInfo info = ZqVirtualChannel::GetSoapCallInfo(document);
    // The readers load XML-valued parameters again (lists, records).
    for (const auto& [name, value] : info.parameters) {
      XmlDomDocumentPtr parameter = XmlDomDocument::Create();
      if (!parameter->loadXML(value)) {
        (void)GetXmlParseErrorText(parameter.get(), true);
      }
    }
  } catch (const CZqException&) {
    // not XML: the load message
  } catch (const _com_error&) {
    // no Body or no method element
  }
  return 0;
}
