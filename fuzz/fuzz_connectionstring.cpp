// Fuzz target: the connection-string parser and the password masker.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ado/backend/connectionstring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ConnectionStringParse parse = ParseConnectionString(text);
  for (const ConnectionStringAttribute& a : parse.attributes)
    if (a.valueBegin > a.valueEnd || a.valueEnd > size || a.value.size() > a.valueEnd - a.valueBegin)
      __builtin_trap();
  if (!parse.ok() && parse.errorOffset > size)
    __builtin_trap();

  // No password value read by the parser survives masking, and masking a
  // masked text changes nothing more.
  const std::string masked = MaskConnectionStringPasswords(text);
  const ConnectionStringParse again = ParseConnectionString(masked);
  for (const ConnectionStringAttribute& a : again.attributes)
    if (IsPasswordKey(a.key) && a.value != kMaskedPassword)
      __builtin_trap();
  if (MaskConnectionStringPasswords(masked) != masked)
    __builtin_trap();
  return 0;
}
