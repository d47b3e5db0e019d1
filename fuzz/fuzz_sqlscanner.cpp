// Fuzz target: the placeholder scanner and the check on text written into a statement as it is.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "libraries/zqadolib/sqlscanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view sql(reinterpret_cast<const char*>(data), size);
  // Every hit is a brace, and the walk always moves forward.
  size_t from = 0;
  while (from <= size) {
    const size_t at = FindNextPlaceholder(sql, from);
    if (at == std::string_view::npos)
      break;
    if (at < from || at >= size || sql[at] != '{')
      __builtin_trap();
    from = at + 1;
  }
  (void)IsSafeConstText(sql);
  return 0;
}
