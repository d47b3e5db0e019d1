// PostgreSQL's side of values: parameters and columns by type OID, "?" markers as $n, connection strings as libpq
// keywords.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/oleaut/oleauto.h"

namespace ZqPg {

using Oid = uint32_t;

// The server's built-in type OIDs the layer tells apart (fixed in every
// PostgreSQL release).
inline constexpr Oid kUnknownOid = 0;  // let the server infer the type
inline constexpr Oid kBoolOid = 16;
inline constexpr Oid kByteaOid = 17;
inline constexpr Oid kInt8Oid = 20;
inline constexpr Oid kInt2Oid = 21;
inline constexpr Oid kInt4Oid = 23;
inline constexpr Oid kTextOid = 25;
inline constexpr Oid kFloat4Oid = 700;
inline constexpr Oid kFloat8Oid = 701;
inline constexpr Oid kMoneyOid = 790;
inline constexpr Oid kDateOid = 1082;
inline constexpr Oid kTimeOid = 1083;
inline constexpr Oid kTimestampOid = 1114;
inline constexpr Oid kTimestamptzOid = 1184;
inline constexpr Oid kNumericOid = 1700;

// One statement parameter as libpq takes it: text format, except bytea,
// which goes as raw bytes so no escaping is involved.
struct Param {
  Oid type = kUnknownOid;
  bool isNull = true;
  bool binary = false;
  std::string value;  // UTF-8 text, or the bytes of a binary value
};

// The parameter form of a value. VT_EMPTY, VT_NULL and the "missing" marker
// (VT_ERROR DISP_E_PARAMNOTFOUND) are NULL; integers, floats, VT_BOOL,
// VT_CY and VT_DECIMAL (as numeric), VT_DATE (as a timestamp to the
// millisecond), VT_BSTR (Windows-1252 made UTF-8, as text) and byte arrays
// (as bytea). DISP_E_BADVARTYPE for any other type, E_INVALIDARG for text
// holding a zero byte (the server cannot store one in text; cutting it there
// would lose the rest silently), DISP_E_OVERFLOW for a date outside the OLE
// range.
HRESULT VariantToParam(const VARIANT& value, Param& param);

// The VARIANT the value readers expect for a column value the server sent
// in text form (not NULL; a NULL column is VT_NULL without calling this):
// bool VT_BOOL; int2 VT_I2; int4 VT_I4; int8 VT_I8; float4 VT_R4; float8
// VT_R8; numeric VT_DECIMAL (VT_R8 when it does not fit a DECIMAL: NaN,
// infinities, more than 29 digits before the point); money VT_CY; date,
// time, timestamp and timestamptz VT_DATE (the wall time as sent, any zone
// offset dropped); bytea a byte array (VT_ARRAY | VT_UI1); everything else
// VT_BSTR, UTF-8 made Windows-1252. DISP_E_TYPEMISMATCH for text that is not
// the type's form, DISP_E_OVERFLOW for a number or date out of the VARIANT's
// range.
HRESULT TextToVariant(Oid type, std::string_view text, VARIANT& value);

// A DATE as PostgreSQL timestamp text, "YYYY-MM-DD HH:MM:SS.mmm"; false
// outside the OLE range or for a value that is not a number.
bool OleDateToText(DATE date, std::string& text);
// PostgreSQL date, time or timestamp text ("YYYY-MM-DD", "HH:MM:SS[.f]",
// "YYYY-MM-DD HH:MM:SS[.f][+zz[:mm]]", " BC" not taken) as a DATE; a time
// alone is a time on day 0.
bool TextToOleDate(std::string_view text, DATE& date);
// Decimal text ("-12.3400", no exponent) as a DECIMAL; fraction digits beyond
// what 96 bits or the scale limit of 28 hold are rounded off. False when the
// text is not of that form or the whole part needs more than 96 bits.
bool TextToDecimal(std::string_view text, DECIMAL& decimal);
// bytea hex output ("\x0a1b") as its bytes.
bool ByteaHexToBytes(std::string_view text, std::string& bytes);

// sql with every "?" outside literals and comments (the placeholder
// scanner's reading) replaced by $1, $2, ... in order; count receives how many.
std::string NumberMarkers(std::string_view sql, size_t& count);

// The libpq connection keywords for a "Key=Value;" connection string, read by
// the one connection-string parser: Data Source, Server, Address, Addr,
// Network Address or Host → host; Port → port; Initial Catalog or Database →
// dbname; User ID, UID or User → user; Password or Pwd → password;
// Application Name → application_name; any other key (Provider among them)
// is not the server's business and is left out. Every session speaks UTF-8
// and the date and bytea forms the readers above take. A string that does not
// parse gives false and a reason that holds none of its text.
struct ConnectParams {
  std::vector<std::string> keywords;
  std::vector<std::string> values;
};
bool TranslateConnectionString(std::string_view connectionString, ConnectParams& params, std::string& error);

}  // namespace ZqPg
