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
  // The whole load, as the worker and the call client make it; a text that
  // does not load throws the load message.
  XmlDomDocumentPtr whole;
  try {
    whole = ZqVirtualChannel::LoadSoapXml(text, kXmlDomMaxTextLength);
  } catch (const CZqException&) {
  }
  const bool wholeLoaded = whole != nullptr;
  // Loaded in pieces, an input of even length plainly and one of odd length
  // with the text of each child element of the document element diverted, as
  // a list of files is loaded. One load in pieces per input keeps the runs
  // fast; inputs differing by one byte take both ways. Plainly, the text loads
  // exactly when it loads whole, to the same tree. Diverted, it loads only
  // when the text loads whole, to the same children, each reading whole as
  // its diverted text (blanks alone read as empty) or as its own.
  const bool divert = size % 2 == 1;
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
      kXmlDomMaxTextLength, divert ? &diversion : nullptr);
  if (!divert) {
    if (loaded != wholeLoaded || (loaded && inPieces->documentElement()->xml() != whole->documentElement()->xml()))
      __builtin_trap();
  } else if (loaded) {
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
  if (!wholeLoaded)
    return 0;
  try {
    const SoapCallInfo info = ZqVirtualChannel::GetSoapCallInfo(whole);
    // The readers load XML-valued parameters again (lists, records).
    for (const auto& [name, value] : info.parameters) {
      XmlDomDocumentPtr parameter = XmlDomDocument::Create();
      if (!parameter->loadXML(value)) {
        (void)GetXmlParseErrorText(parameter.get(), true);
      }
    }
  } catch (const CZqException&) {
  } catch (const _com_error&) {
    // no Body or no method element
  }
  return 0;
}
