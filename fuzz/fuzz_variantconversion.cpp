// Fuzz target: text that arrives as a VARIANT (SOAP parameters, record fields) through the converters.
#include <cstddef>
#include <cstdint>
#include <string>

#include "libraries/zqdatautilitieslib/variantutils.h"
#include "platform/com/comerror.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const VARIANT text = MakeVariantText(std::string(reinterpret_cast<const char*>(data), size));
  try {
    AsDouble(text);
  } catch (const _com_error&) {
  }
  AsLong(text);
  AsQuotedStringForSql(text);
  EscapeHtml(text.bstrVal.c_str());
  if (size >= 8) {
    // The same bytes as a double and as a date.
    double bits = 0;
    __builtin_memcpy(&bits, data, sizeof bits);
    const VARIANT number = MakeVariantDouble(bits);
    try {
      AsLong(number);
    } catch (const _com_error&) {
    }
    AsStringForSql(number);
    const VARIANT date = MakeVariantDate(bits);
    AsStringForSql(date);
    AsString(date);
  }
  return 0;
}
