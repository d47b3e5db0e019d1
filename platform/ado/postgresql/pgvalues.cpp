// PostgreSQL's side of values: parameters and columns by type OID, "?" markers as $n, connection strings as libpq
// keywords.
#include "platform/ado/postgresql/pgvalues.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <map>

#include "platform/ado/backend/connectionstring.h"
#include "platform/ado/backend/sqltext.h"
#include "platform/codepage/codepage.h"
#include "platform/oleaut/oledatetime.h"
#include "platform/wintypes/asciitext.h"

namespace ZqPg {
namespace {

using u128 = unsigned __int128;

// The largest mantissa a DECIMAL's Hi32 and Lo64 can hold together.
constexpr u128 kMax96 = (static_cast<u128>(1) << 96) - 1;
constexpr int64_t kMsPerDay = 86400000;
// Day 0 of OLE dates, 30 December 1899, counted from 1 January 1970.
constexpr int64_t kOleEpochFromUnix = -25569;

// Days since 1 January 1970 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Moves January and February to the end of the previous year, so any leap day falls last. An era
  // is 400 years, or 146097 days, floored for negative years, and 719468 shifts the count to
  // 1970-01-01. Example: 1970-01-01 gives y=1969, era=4, yoe=369, doy=306, doe=135080, and
  // 584388+135080-719468=0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil. z=0 gives 1970-01-01, and z=-25569 gives 1899-12-30, OLE day 0.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1..12. TextToOleDate checks the month range before calling this, and the ||
  // short-circuit keeps kDays from being indexed out of range.
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `digits` decimal digits at text[pos].
bool ReadFixed(std::string_view text, size_t& pos, size_t digits, unsigned& value) {
  if (pos + digits > text.size())
    return false;
  value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  pos += digits;
  return true;
}

// "HH:MM:SS[.ffffff]" at text[pos]: microseconds into the day.
bool ReadTime(std::string_view text, size_t& pos, int64_t& micros) {
  unsigned h = 0, mi = 0, s = 0;
  if (!ReadFixed(text, pos, 2, h) || pos >= text.size() || text[pos++] != ':' || !ReadFixed(text, pos, 2, mi) ||
      pos >= text.size() || text[pos++] != ':' || !ReadFixed(text, pos, 2, s))
    return false;
  // 24:00:00 is a valid time of day for the server.
  if (h > 24 || mi > 59 || s > 60)
    return false;
  // Digits past the sixth are consumed but dropped, not rounded. For example, ".1234567" gives
  // 123456 microseconds.
  int64_t fraction = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int64_t scale = 1000000;
    const size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (scale > 1) {
        scale /= 10;
        fraction += (text[pos] - '0') * scale;
      }
      ++pos;
    }
    // A dot with no digits after it is refused.
    if (pos == start)
      return false;
  }
  // Example: "12:30:00.5" gives (12*60+30)*60*1000000 + 500000 = 45000500000.
  micros = ((static_cast<int64_t>(h) * 60 + mi) * 60 + s) * 1000000 + fraction;
  return true;
}

// A zone offset ("+01", "-05:30", "+05:30:15") that ends the text.
bool SkipZone(std::string_view text, size_t pos) {
  // pos is taken by value because this only validates what is left. The offset's value is never
  // applied, so timestamptz text converts at the wall-clock time it shows.
  if (pos == text.size())
    return true;
  if (text[pos] != '+' && text[pos] != '-')
    return false;
  ++pos;
  unsigned part = 0;
  if (!ReadFixed(text, pos, 2, part))
    return false;
  while (pos < text.size()) {
    if (text[pos++] != ':' || !ReadFixed(text, pos, 2, part))
      return false;
  }
  return true;
}

// Example: -12345 units gives "-1.2345", and 5 units gives "0.0005", because %04u keeps the
// fraction's leading zeros.
std::string CurrencyText(int64_t units) {
  // Units of 1/10000; the magnitude of INT64_MIN still fits an unsigned value.
  const bool negative = units < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, "%04u", static_cast<unsigned>(magnitude % 10000));
  return (negative ? "-" : "") + std::to_string(magnitude / 10000) + "." + fraction;
}

template <typename T>
bool ParseInteger(std::string_view text, T& value) {
  // The whole text must be consumed. from_chars takes no leading '+' or spaces, and a value
  // outside T's range also fails, so "40000" is refused for int16.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

template <typename T>
std::string FloatText(T value) {
  // Non-finite values use the server's spellings. to_chars without a precision gives the shortest
  // text that reads back to the same value.
  if (std::isnan(value))
    return "NaN";
  if (std::isinf(value))
    return value > 0 ? "Infinity" : "-Infinity";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

template <typename T>
HRESULT ParseFloat(std::string_view text, T& value) {
  // from_chars takes "inf", "infinity" and "nan" in any case but no leading "+".
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing text is checked first, so "1e999x" is a mismatch rather than an overflow.
  if (end != text.data() + text.size() || text.empty())
    return DISP_E_TYPEMISMATCH;
  if (ec == std::errc::result_out_of_range)
    return DISP_E_OVERFLOW;
  return ec == std::errc() ? S_OK : DISP_E_TYPEMISMATCH;
}

// money text in the C monetary locale the session asks for: "-$1,234.56".
HRESULT MoneyToCurrency(std::string_view text, CY& cy) {
  // Example: "-$1,234.56" becomes "-1234.56", a mantissa of 123456 at scale 2. Two multiplications
  // by ten give 12345600 at scale 4, so cy.int64 is -12345600.
  std::string plain;
  for (char c : text)
    if (c != '$' && c != ',')
      plain.push_back(c);
  DECIMAL decimal{};
  if (!TextToDecimal(plain, decimal))
    return DISP_E_TYPEMISMATCH;
  u128 mantissa = (static_cast<u128>(decimal.Hi32) << 64) | decimal.Lo64;
  int scale = decimal.scale;
  // Scales above 4 are cut toward zero, not rounded.
  for (; scale > 4; --scale)
    mantissa /= 10;
  for (; scale < 4; ++scale) {
    mantissa *= 10;
    // The bound allows INT64_MAX+1 so the negative minimum can pass. The sign-specific check
    // follows once the sign is known.
    if (mantissa > static_cast<u128>(INT64_MAX) + 1)
      return DISP_E_OVERFLOW;
  }
  const bool negative = decimal.sign == DECIMAL::kNegative;
  if (!negative && mantissa > static_cast<u128>(INT64_MAX))
    return DISP_E_OVERFLOW;
  cy.int64 = negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(mantissa)) : static_cast<int64_t>(mantissa);
  return S_OK;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

}  // namespace

bool OleDateToText(DATE date, std::string& text) {
  // The limits are exclusive, so the boundary values themselves are refused.
  if (!std::isfinite(date) || date <= kOleDateLowerLimit || date >= kOleDateUpperLimit)
    return false;
  // Before day 0 the whole days count down while the fraction still counts
  // the time of day forward.
  const double whole = std::trunc(date);
  // Example: -1.25 gives whole=-1 and msOfDay=21600000. linear is -64800000, so day=0 and
  // ms=-64800000, which the fix-up below turns into day=-1 and ms=21600000. The result is
  // 1899-12-29 06:00:00.000.
  const int64_t msOfDay = std::llround(std::fabs(date - whole) * kMsPerDay);
  const int64_t linear = static_cast<int64_t>(whole) * kMsPerDay + msOfDay;
  int64_t day = linear / kMsPerDay;
  int64_t ms = linear % kMsPerDay;
  if (ms < 0) {
    ms += kMsPerDay;
    --day;
  }
  int64_t y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(day + kOleEpochFromUnix, y, m, d);
  char buffer[40];
  // %04lld pads years below 1000 to four digits. The time is written to the millisecond, the
  // precision that the rounding above kept.
  std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02u %02lld:%02lld:%02lld.%03lld", static_cast<long long>(y), m, d,
                static_cast<long long>(ms / 3600000), static_cast<long long>(ms / 60000 % 60),
                static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
  text = buffer;
  return true;
}

bool TextToOleDate(std::string_view text, DATE& date) {
  size_t pos = 0;
  int64_t oleDay = 0;
  int64_t micros = 0;
  // Text with ':' third is a bare time, as the time OID sends it, and lands on day 0. Anything
  // else must begin YYYY-MM-DD.
  if (text.size() >= 3 && text[2] == ':') {
    if (!ReadTime(text, pos, micros) || !SkipZone(text, pos))
      return false;
  } else {
    unsigned y = 0, m = 0, d = 0;
    if (!ReadFixed(text, pos, 4, y) || pos >= text.size() || text[pos++] != '-' || !ReadFixed(text, pos, 2, m) ||
        pos >= text.size() || text[pos++] != '-' || !ReadFixed(text, pos, 2, d))
      return false;
    // Years below 100 are refused here. TextToVariant reports such text as an overflow by
    // comparing its first four characters with "0100".
    if (y < 100 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m))
      return false;
    if (pos < text.size()) {
      if (text[pos++] != ' ' || !ReadTime(text, pos, micros) || !SkipZone(text, pos))
        return false;
    }
    oleDay = DaysFromCivil(y, m, d) - kOleEpochFromUnix;
  }
  const double fraction = static_cast<double>(micros) / 86400e6;
  // Mirrors OleDateToText. Before day 0 the time fraction is subtracted, so 1899-12-29 06:00
  // (oleDay -1, fraction 0.25) becomes -1.25.
  date = oleDay >= 0 ? static_cast<double>(oleDay) + fraction : static_cast<double>(oleDay) - fraction;
  return date > kOleDateLowerLimit && date < kOleDateUpperLimit;
}

// Builds the mantissa digit by digit in 128 bits. Integer digits beyond 96 bits fail outright.
// Fraction digits stop at scale 28 or 96 bits, the first dropped digit rounds half up, and later
// digits are only checked to be digits. "0.125" gives 125 at scale 3, and "5." is accepted.
bool TextToDecimal(std::string_view text, DECIMAL& decimal) {
  size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+'))
    negative = text[pos++] == '-';
  u128 mantissa = 0;
  int scale = 0;
  bool anyDigit = false;
  bool inFraction = false;
  bool truncated = false;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == '.' && !inFraction) {
      inFraction = true;
      continue;
    }
    if (c < '0' || c > '9')
      return false;
    anyDigit = true;
    if (truncated)
      continue;
    const unsigned digit = static_cast<unsigned>(c - '0');
    const u128 next = mantissa * 10 + digit;
    if (!inFraction) {
      if (next > kMax96)
        return false;
      mantissa = next;
    } else if (scale < 28 && next <= kMax96) {
      mantissa = next;
      ++scale;
    } else {
      // The first digit that does not fit rounds the rest off.
      truncated = true;
      if (digit >= 5) {
        // If rounding up would pass 96 bits, one more digit is given up: the mantissa is divided
        // by ten with rounding, and the scale goes down by one.
        if (mantissa + 1 <= kMax96) {
          ++mantissa;
        } else {
          mantissa = (mantissa + 5) / 10;
          --scale;
        }
      }
    }
  }
  if (!anyDigit)
    return false;
  decimal = DECIMAL{};
  decimal.scale = static_cast<BYTE>(scale);
  // A negative zero such as "-0.0" is stored without its sign.
  decimal.sign = negative && mantissa != 0 ? DECIMAL::kNegative : 0;
  decimal.Hi32 = static_cast<uint32_t>(mantissa >> 64);
  decimal.Lo64 = static_cast<uint64_t>(mantissa);
  return true;
}

bool ByteaHexToBytes(std::string_view text, std::string& bytes) {
  // Only the hex form that bytea_output=hex gives is read: "\x" followed by two digits per byte.
  // "\x" alone gives zero bytes, and an odd length is refused.
  if (text.size() < 2 || text[0] != '\\' || text[1] != 'x' || text.size() % 2 != 0)
    return false;
  bytes.clear();
  bytes.reserve((text.size() - 2) / 2);
  for (size_t i = 2; i < text.size(); i += 2) {
    const int high = HexValue(text[i]);
    const int low = HexValue(text[i + 1]);
    if (high < 0 || low < 0)
      return false;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

// Each VARTYPE goes to a server type that holds its whole range. Unsigned types move up one size
// (VT_UI2 to int4, VT_UI4 to int8, VT_UI8 to numeric), and single bytes go to int2.
HRESULT VariantToParam(const VARIANT& value, Param& param) {
  param = Param{};
  param.isNull = false;
  switch (value.vt) {
    case VT_EMPTY:
    case VT_NULL:
      param.isNull = true;
      return S_OK;
    case VT_ERROR:
      // DISP_E_PARAMNOTFOUND is the OLE mark of an omitted argument, bound here as NULL. Any other
      // error code is refused.
      if (value.scode != DISP_E_PARAMNOTFOUND)
        return DISP_E_BADVARTYPE;
      param.isNull = true;
      return S_OK;
    case VT_I1:
      param.type = kInt2Oid;
      param.value = std::to_string(value.cVal);
      return S_OK;
    case VT_UI1:
      param.type = kInt2Oid;
      param.value = std::to_string(value.bVal);
      return S_OK;
    case VT_I2:
      param.type = kInt2Oid;
      param.value = std::to_string(value.iVal);
      return S_OK;
    case VT_UI2:
      param.type = kInt4Oid;
      param.value = std::to_string(value.uiVal);
      return S_OK;
    case VT_I4:
    case VT_INT:
      param.type = kInt4Oid;
      param.value = std::to_string(value.lVal);
      return S_OK;
    case VT_UI4:
    case VT_UINT:
      param.type = kInt8Oid;
      param.value = std::to_string(value.ulVal);
      return S_OK;
    case VT_I8:
      param.type = kInt8Oid;
      param.value = std::to_string(value.llVal);
      return S_OK;
    case VT_UI8:
      param.type = kNumericOid;
      param.value = std::to_string(value.ullVal);
      return S_OK;
    case VT_R4:
      param.type = kFloat4Oid;
      param.value = FloatText(value.fltVal);
      return S_OK;
    case VT_R8:
      param.type = kFloat8Oid;
      param.value = FloatText(value.dblVal);
      return S_OK;
    case VT_BOOL:
      param.type = kBoolOid;
      param.value = value.boolVal ? "t" : "f";
      return S_OK;
    case VT_CY:
      param.type = kNumericOid;
      param.value = CurrencyText(value.cyVal.int64);
      return S_OK;
    case VT_DECIMAL: {
      param.type = kNumericOid;
      const HRESULT hr = DecimalToText(value.decVal, &param.value);
      return hr;
    }
    case VT_DATE:
      param.type = kTimestampOid;
      return OleDateToText(value.date, param.value) ? S_OK : DISP_E_OVERFLOW;
    case VT_BSTR:
      // Text with a zero byte fails, unlike bytea below, which is sent as binary with its length.
      if (value.bstrVal.find('\0') != std::string::npos)
        return E_INVALIDARG;
      param.type = kTextOid;
      param.value = Windows1252ToUtf8(value.bstrVal);
      return S_OK;
    case VT_ARRAY | VT_UI1: {
      param.type = kByteaOid;
      param.binary = true;
      SAFEARRAY* array = value.parray;
      if (!array || SafeArrayGetDim(array) != 1)
        return DISP_E_BADVARTYPE;
      void* data = nullptr;
      const HRESULT hr = SafeArrayAccessData(array, &data);
      if (FAILED(hr))
        return hr;
      // Only the first dimension's element count is used; its lower bound plays no part.
      param.value.assign(static_cast<const char*>(data), array->rgsabound[0].cElements);
      SafeArrayUnaccessData(array);
      return S_OK;
    }
    default:
      return DISP_E_BADVARTYPE;
  }
}

HRESULT TextToVariant(Oid type, std::string_view text, VARIANT& value) {
  // Clearing first means every failing path below leaves vt empty. The integer parsers may write
  // into the value member, but they set vt only on success.
  VariantClear(&value);
  switch (type) {
    case kBoolOid:
      if (text != "t" && text != "f")
        return DISP_E_TYPEMISMATCH;
      value = MakeVariantBool(text == "t");
      return S_OK;
    case kInt2Oid:
      // A value outside the member's range is reported as a type mismatch, not an overflow.
      if (!ParseInteger(text, value.iVal))
        return DISP_E_TYPEMISMATCH;
      value.vt = VT_I2;
      return S_OK;
    case kInt4Oid:
      if (!ParseInteger(text, value.lVal))
        return DISP_E_TYPEMISMATCH;
      value.vt = VT_I4;
      return S_OK;
    case kInt8Oid:
      if (!ParseInteger(text, value.llVal))
        return DISP_E_TYPEMISMATCH;
      value.vt = VT_I8;
      return S_OK;
    case kFloat4Oid: {
      const HRESULT hr = ParseFloat(text, value.fltVal);
      if (SUCCEEDED(hr))
        value.vt = VT_R4;
      return hr;
    }
    case kFloat8Oid: {
      const HRESULT hr = ParseFloat(text, value.dblVal);
      if (SUCCEEDED(hr))
        value.vt = VT_R8;
      return hr;
    }
    // Example: "0.5" gives a DECIMAL, while "NaN", or a value whose integer part needs more than
    // 96 bits, comes back as VT_R8.
    case kNumericOid: {
      DECIMAL decimal{};
      if (TextToDecimal(text, decimal)) {
        value.vt = VT_DECIMAL;
        value.decVal = decimal;
        return S_OK;
      }
      // NaN, the infinities and values too large for 96 bits.
      const HRESULT hr = ParseFloat(text, value.dblVal);
      if (SUCCEEDED(hr))
        value.vt = VT_R8;
      return hr;
    }
    case kMoneyOid: {
      CY cy{};
      const HRESULT hr = MoneyToCurrency(text, cy);
      if (SUCCEEDED(hr)) {
        value.vt = VT_CY;
        value.cyVal = cy;
      }
      return hr;
    }
    case kDateOid:
    case kTimeOid:
    case kTimestampOid:
    case kTimestamptzOid: {
      DATE date = 0;
      // A failure counts as an overflow when the text holds "infinity" or starts below "0100" (for
      // example "0099-12-31"). Everything else is a type mismatch.
      if (!TextToOleDate(text, date))
        return text.find("infinity") != std::string_view::npos || (text.size() >= 4 && text.substr(0, 4) < "0100")
                   ? DISP_E_OVERFLOW
                   : DISP_E_TYPEMISMATCH;
      value = MakeVariantDate(date);
      return S_OK;
    }
    case kByteaOid: {
      std::string bytes;
      if (!ByteaHexToBytes(text, bytes))
        return DISP_E_TYPEMISMATCH;
      value = MakeVariantBytes(bytes.data(), bytes.size());
      // A VT_EMPTY result from MakeVariantBytes is treated as a failed allocation.
      return value.vt == VT_EMPTY ? E_OUTOFMEMORY : S_OK;
    }
    default:
      // Any OID not handled above comes back as Windows-1252 text of the server's UTF-8.
      value = MakeVariantText(Utf8ToWindows1252(text));
      return S_OK;
  }
}

// Replaces each "?" that FindSqlCharacter finds with $1, $2 and so on, in order, and count returns
// how many. Markers already written as $n pass through unchanged. Example: "a = ? AND b = ?"
// becomes "a = $1 AND b = $2" with count 2.
std::string NumberMarkers(std::string_view sql, size_t& count) {
  std::string out;
  out.reserve(sql.size() + 16);
  count = 0;
  size_t pos = 0;
  for (;;) {
    const size_t at = FindSqlCharacter(sql, pos, '?');
    if (at == std::string_view::npos)
      break;
    out.append(sql.substr(pos, at - pos));
    out.push_back('$');
    out.append(std::to_string(++count));
    pos = at + 1;
  }
  out.append(sql.substr(pos));
  return out;
}

bool TranslateConnectionString(std::string_view connectionString, ConnectParams& params, std::string& error) {
  static const struct {
    const char* key;
    const char* keyword;
  } kKeys[] = {
      {"Data Source", "host"},
      {"Server", "host"},
      {"Address", "host"},
      {"Addr", "host"},
      {"Network Address", "host"},
      {"Host", "host"},
      {"Port", "port"},
      {"Initial Catalog", "dbname"},
      {"Database", "dbname"},
      {"User ID", "user"},
      {"UID", "user"},
      {"User", "user"},
      {"Password", "password"},
      {"Pwd", "password"},
      {"Application Name", "application_name"},
  };
  // params is reset first, so a failed parse returns it empty.
  params = ConnectParams{};
  const ConnectionStringParse parse = ParseConnectionString(connectionString);
  if (!parse.ok()) {
    // The parser's reason names no part of the text, so no password leaks.
    error = "Invalid connection string attribute at offset " + std::to_string(parse.errorOffset) + ": " + parse.error;
    return false;
  }
  // The last attribute for a keyword wins, as in every reader of the string.
  std::map<std::string, std::string> chosen;
  std::vector<std::string> order;
  // Keys match case-insensitively, and keys not in kKeys are dropped. Several aliases fold into
  // one keyword: its first occurrence fixes the position and its last value wins, so
  // "Server=a;Host=b" gives host=b once.
  for (const ConnectionStringAttribute& attribute : parse.attributes) {
    for (const auto& entry : kKeys) {
      if (ZqAscii::EqualsNoCase(attribute.key, entry.key)) {
        if (chosen.find(entry.keyword) == chosen.end())
          order.push_back(entry.keyword);
        chosen[entry.keyword] = attribute.value;
        break;
      }
    }
  }
  for (const std::string& keyword : order) {
    params.keywords.push_back(keyword);
    params.values.push_back(chosen[keyword]);
  }
  // No key maps to client_encoding or options, so a connection string cannot set either one.
  params.keywords.push_back("client_encoding");
  params.values.push_back("UTF8");
  // The text forms TextToVariant reads, whatever the server's defaults.
  params.keywords.push_back("options");
  // Each -c sets one server setting for this session. DateStyle feeds TextToOleDate, bytea_output
  // feeds ByteaHexToBytes and lc_monetary feeds MoneyToCurrency. extra_float_digits=3 gives floats
  // enough digits to read back exactly.
  params.values.push_back("-c DateStyle=ISO,YMD -c bytea_output=hex -c lc_monetary=C -c extra_float_digits=3");
  return true;
}

}  // namespace ZqPg
