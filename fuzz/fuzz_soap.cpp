// Fuzz target for the SOAP reader: loading a received text and reading its call information.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "libraries/errors/zqexception.h"
#include "libraries/zqwendmarksharedlib/zqxmlutils.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "platform/com/comerror.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Loaded in pieces, the text loads exactly when it loads whole, to the
  // same tree.
  {
    XmlDomDocumentPtr whole = XmlDomDocument::Create();
    XmlDomDocumentPtr inPieces = XmlDomDocument::Create();
    size_t at = 0;
    const bool loaded = inPieces->loadXMLPieces([&](char* buffer, size_t capacity) {
      const size_t n = std::min<size_t>({capacity, 13, text.size() - at});
      text.copy(buffer, n, at);
      at += n;
      return n;
    });
    if (loaded != whole->loadXML(text) ||
        (loaded && inPieces->documentElement()->xml() != whole->documentElement()->xml()))
      __builtin_trap();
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
