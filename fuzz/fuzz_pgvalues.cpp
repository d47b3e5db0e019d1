// Fuzz target: PostgreSQL's column texts read by type OID, the marker numbering and the connection-string translation.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ado/postgresql/pgvalues.h"

// Checks four PostgreSQL value helpers against one input, trapping on any broken invariant. The
// first byte picks the column type by remainder over the fourteen OIDs (20 % 14 = 6 picks
// kFloat4Oid), and the remaining bytes are the column text. Text read as a VARIANT must convert
// back to a parameter unless it is a BSTR. A decimal that parses must print again. Numbering
// markers never shortens the text. Connection-string translation succeeds exactly when no error is
// written, with keywords and values kept in pairs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  static constexpr ZqPg::Oid kTypes[] = {ZqPg::kBoolOid,        ZqPg::kByteaOid,  ZqPg::kInt8Oid,   ZqPg::kInt2Oid,
                                         ZqPg::kInt4Oid,        ZqPg::kTextOid,   ZqPg::kFloat4Oid, ZqPg::kFloat8Oid,
                                         ZqPg::kMoneyOid,       ZqPg::kDateOid,   ZqPg::kTimeOid,   ZqPg::kTimestampOid,
                                         ZqPg::kTimestamptzOid, ZqPg::kNumericOid};
  const ZqPg::Oid type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  VARIANT value;
  if (SUCCEEDED(ZqPg::TextToVariant(type, text, value))) {
    // Whatever was read goes back out as a parameter without trouble.
    ZqPg::Param param;
    const HRESULT hr = ZqPg::VariantToParam(value, param);
    if (FAILED(hr) && value.vt != VT_BSTR)
      __builtin_trap();
  }
  DECIMAL decimal{};
  std::string decimalText;
  if (ZqPg::TextToDecimal(text, decimal) && FAILED(DecimalToText(decimal, &decimalText)))
    __builtin_trap();

  size_t count = 0;
  const std::string numbered = ZqPg::NumberMarkers(text, count);
  if (numbered.size() < text.size())
    __builtin_trap();

  ZqPg::ConnectParams params;
  std::string error;
  if (ZqPg::TranslateConnectionString(text, params, error) != error.empty() ||
      params.keywords.size() != params.values.size())
    __builtin_trap();
  return 0;
}
