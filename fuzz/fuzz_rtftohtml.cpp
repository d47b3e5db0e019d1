// Fuzz target for the RTF to HTML writer, with and without the default-font class.
#include <cstddef>
#include <cstdint>
#include <string>

#include "libraries/zqwendmarksharedlib/richtexthtmlwriter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const RichTextTokenList list = TokenizeRtf(text);
  (void)RichEditUtils::WriteHtml(list.First(), false);
  (void)RichEditUtils::WriteHtml(list.First(), true);
  return 0;
}
