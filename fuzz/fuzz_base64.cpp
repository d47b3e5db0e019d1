// Fuzz target: base64 decoding of arbitrary text, and encoding round trips.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libraries/zqdatautilitieslib/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Decoding never writes more than the size it promises.
  const std::vector<BYTE> bytes = CBase64::Decode(text);
  if (bytes.size() > size / 4 * 3 + 3)
    __builtin_trap();
  const std::string prefix = CBase64::DecodeToString(text);
  if (prefix.size() > bytes.size() ||
      prefix.compare(0, std::string::npos, reinterpret_cast<const char*>(bytes.data()), prefix.size()) != 0)
    __builtin_trap();

  // Any bytes survive encoding and decoding, with or without line breaks.
  for (bool lineBreaks : {false, true}) {
    const std::string encoded = CBase64::Encode(data, size, lineBreaks);
    const std::vector<BYTE> decoded = CBase64::Decode(encoded);
    if (decoded.size() != size || (size != 0 && !std::equal(decoded.begin(), decoded.end(), data)))
      __builtin_trap();
  }
  return 0;
}
