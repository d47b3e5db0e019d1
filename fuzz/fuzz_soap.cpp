// Fuzz target for the SOAP reader: loading a received text and reading its call information.
#include <cstddef>
#include <cstdint>
#include <string>

#include "libraries/errors/zqexception.h"
#include "libraries/zqwendmarksharedlib/zqxmlutils.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "platform/com/comerror.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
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
