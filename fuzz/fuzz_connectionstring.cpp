// Fuzz target: the connection-string parser and the password masker, nested connection strings included.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ado/backend/connectionstring.h"

namespace {

// True when no password value read by the parser survives in text, nor in a
// value that is itself a connection string, down to depth levels.
bool NoPasswordSurvives(std::string_view text, int depth) {
  const ConnectionStringParse parse = ParseConnectionString(text);
  for (const ConnectionStringAttribute& a : parse.attributes) {
    if (IsPasswordKey(a.key)) {
      if (a.value != kMaskedPassword)
        return false;
    } else if (depth > 0 && !NoPasswordSurvives(a.value, depth - 1)) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ConnectionStringParse parse = ParseConnectionString(text);
  for (const ConnectionStringAttribute& a : parse.attributes)
    if (a.valueBegin > a.valueEnd || a.valueEnd > size || a.value.size() > a.valueEnd - a.valueBegin)
      __builtin_trap();
  if (!parse.ok() && parse.errorOffset > size)
    __builtin_trap();

  // No password value read by the parser survives masking, at the top or
  // in a connection string inside a value (Extended Properties="...;PWD=x"),
  // and masking a masked text changes nothing more.
  const std::string masked = MaskConnectionStringPasswords(text);
  if (!NoPasswordSurvives(masked, 4))
    __builtin_trap();
  if (MaskConnectionStringPasswords(masked) != masked)
    __builtin_trap();
  return 0;
}
