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
    VARIANT number;
    number.vt = VT_R8;
    __builtin_memcpy(&number.dblVal, data, sizeof number.dblVal);
    try {
      AsLong(number);
    } catch (const _com_error&) {
    }
    AsStringForSql(number);
    number.vt = VT_DATE;
    AsStringForSql(number);
    AsString(number);
  }
  return 0;
}
