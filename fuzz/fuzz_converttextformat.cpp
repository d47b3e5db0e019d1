// Fuzz target for ConvertTextFormat: the first byte picks the pair, the rest is the text.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "libraries/errors/zqexception.h"
#include "libraries/zqwendmarksharedlib/richeditutils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  const TextFormat from = static_cast<TextFormat>(data[0] & 7);
  const TextFormat to = static_cast<TextFormat>((data[0] >> 3) & 7);
  const bool htmlOption = (data[0] & 0x40) != 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::map<std::string, std::string> values = {{"Name", "href=\"#\" zqmfname=\"Name\""}, {"", "x"}};
  try {
    (void)RichEditUtils::ConvertTextFormat(text, from, to, htmlOption, &values);
  } catch (const CZqException&) {
    // no HTML document could be made
  }
  return 0;
}
