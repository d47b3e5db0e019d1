// VARIANT access and conversion, SQL literal text, and the currency, hexadecimal and HTML text functions.
#include "libraries/zqdatautilitieslib/variantutils.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <limits>
#include <string_view>

#include "libraries/errors/zqexception.h"
#include "libraries/zqdatautilitieslib/localeutils.h"
#include "libraries/zqdatautilitieslib/stringutils.h"
#include "platform/com/comerror.h"
#include "platform/wintypes/asciitext.h"
#include "platform/wintypes/uncoveredscan.h"

namespace {

// A one-dimensional SAFEARRAY of bytes combines VT_ARRAY with VT_UI1. AsString and AsStringForSql
// both write such an array as "0x" followed by hexadecimal digits.
constexpr VARTYPE kByteArray = VT_ARRAY | VT_UI1;

// Never returns, so the switches that call it in their default case need no return after it. The
// message names the calling function and the numeric VARTYPE.
[[noreturn]] void ThrowBadType(const char* function, VARTYPE vt) {
  ThrowComError(DISP_E_BADVARTYPE, "%s unexpected VARTYPE %d.", function, static_cast<int>(vt));
}

// These are the same six blanks Atol32 skips: space, and tab through carriage return.
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads text that is exactly one floating-point number as the C library reads
// it (leading blanks, a sign, decimal or "0x" hexadecimal forms, inf and nan),
// independently of the process's locale. Out-of-range values become infinite
// or zero, as the C library gives them.
bool ParseWholeDouble(const std::string& text, double& result) {
  std::string_view rest(text);
  while (!rest.empty() && IsBlank(rest.front()))
    rest.remove_prefix(1);
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  // std::from_chars takes no leading blanks, no '+' and no "0x" prefix, so those are stripped by
  // hand first. For example, "0x1p4" is read in hex format as "1p4", giving 16.
  std::chars_format format = std::chars_format::general;
  // The size must be above 2, so a bare "0x" stays in general format. There "0" is read and the
  // 'x' is left over, so the text is rejected.
  if (rest.size() > 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    format = std::chars_format::hex;
    rest.remove_prefix(2);
  }
  // from_chars would accept a '-' of its own, so a second sign (as in "+-3" or "--3") is rejected
  // here, along with a text that is only a sign.
  if (rest.empty() || rest.front() == '+' || rest.front() == '-')
    return false;
  const char* end = rest.data() + rest.size();
  double value = 0.0;
  auto [ptr, error] = std::from_chars(rest.data(), end, value, format);
  // Whole-text rule: any leftover character rejects the text, a trailing blank included. An
  // invalid argument also lands here, because ptr then stays at the start of a non-empty rest.
  if (ptr != end)
    return false;
  // from_chars leaves value untouched when the result is out of range. A long double may still
  // hold it, and the narrowing cast then gives infinity or zero. Otherwise the sign of the
  // exponent decides: "1e-400" gives 0.0 and "1e400" gives infinity.
  if (error == std::errc::result_out_of_range) {
    long double wide = 0.0L;
    auto [widePtr, wideError] = std::from_chars(rest.data(), end, wide, format);
    if (wideError == std::errc()) {
      value = static_cast<double>(wide);
    } else {
      const size_t exponent = rest.find_last_of(format == std::chars_format::hex ? "pP" : "eE");
      const bool tiny = exponent != std::string_view::npos && exponent + 1 < rest.size() && rest[exponent + 1] == '-';
      value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    }
  } else if (error != std::errc()) {
    return false;
  }
  // The sign is applied last, so "-0" yields negative zero and "-inf" yields negative infinity.
  result = negative ? -value : value;
  return true;
}

// printf's "%.<precision>g" in the C locale's form, whatever the process locale.
std::string GeneralNumber(double value, int precision) {
  char buffer[64];
  // to_chars with a precision follows printf's %.*g. The 64-byte buffer holds any double at the
  // precisions used here, and on failure the result is empty.
  auto [ptr, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
  return error == std::errc() ? std::string(buffer, ptr) : std::string();
}

std::string Unsigned(uint64_t value) { return FormatString("%" PRIu64, value); }
std::string Signed(int64_t value) { return FormatString("%" PRId64, value); }

// The hexadecimal text of an array's first-dimension elements, or empty when
// its data cannot be reached.
std::string ArrayToHex(SAFEARRAY* array, const std::string& prefix) {
  void* data = nullptr;
  // Unlike BytesToHex, an unreachable array gives an empty text, not the prefix. Only the first
  // dimension's element count is used, each element read as one byte. Access and unaccess are
  // paired.
  if (!array || array->cDims == 0 || FAILED(SafeArrayAccessData(array, &data)))
    return std::string();
  std::string text = BytesToHex(static_cast<const BYTE*>(data), array->rgsabound[0].cElements, prefix);
  SafeArrayUnaccessData(array);
  return text;
}

}  // namespace

bool VarBool(const VARIANT& value, bool defaultValue) {
  switch (value.vt) {
    case VT_NULL:
      return defaultValue;
    case VT_BOOL:
      // Any non-zero boolVal counts as true, not only VARIANT_TRUE.
      return value.boolVal != 0;
    default:
      ThrowBadType("VarBool", value.vt);
  }
}

std::string VarString(const VARIANT& value) {
  if (value.vt != VT_BSTR)
    ThrowBadType("VarString", value.vt);
  return value.bstrVal;
}

VARIANT GetFieldValue(Recordset* recordset, const char* fieldName) {
  // A null field name becomes an empty name; the name is copied so it can appear in the error
  // text.
  const std::string name = fieldName ? fieldName : "";
  if (!recordset)
    _com_raise_error(E_POINTER);
  VARIANT value;
  const HRESULT hr = recordset->get_Collect(name, &value);
  // The not-found code is tested before FAILED so that its message names the field. Every other
  // failure carries the recordset's own last error info.
  if (hr == adErrItemNotFound)
    ThrowComError(adErrItemNotFound,
                  "`%s`: Item cannot be found in the collection corresponding to the requested name or ordinal.",
                  name.c_str());
  if (FAILED(hr))
    _com_raise_error(hr, recordset->GetLastErrorInfo());
  return value;
}

LONG VarLong(Recordset* recordset, const char* fieldName) {
  const VARIANT value = GetFieldValue(recordset, fieldName);
  if (value.vt != VT_I4 && value.vt != VT_INT)
    ThrowBadType("VarLong", value.vt);
  return value.lVal;
}

COleDateTime VarDateTime(Recordset* recordset, const char* fieldName) {
  const VARIANT value = GetFieldValue(recordset, fieldName);
  if (value.vt != VT_DATE)
    ThrowBadType("VarDateTime", value.vt);
  return COleDateTime(value.date);
}

LONG AsLong(const VARIANT& value) {
  switch (value.vt) {
    case VT_EMPTY:
    case VT_NULL:
      return 0;
    case VT_I2:
      return value.iVal;
    case VT_UI1:
      return value.bVal;
    case VT_UI2:
      return value.uiVal;
    case VT_I4:
    case VT_INT:
    case VT_UI4:
      return value.lVal;
    case VT_R4:
    case VT_R8: {
      const double number = value.vt == VT_R4 ? value.fltVal : value.dblVal;
      // Also false for NaN: a value with no 32-bit truncation is an overflow.
      if (!(number > -2147483649.0 && number < 2147483648.0))
        ThrowComError(DISP_E_OVERFLOW, "AsLong value %s overflows", GeneralNumber(number, 17).c_str());
      return static_cast<LONG>(number);
    }
    case VT_BSTR:
      // Text never overflows here: Atol32 reads only the leading digits and clamps, so "12abc"
      // gives 12 and "99999999999" gives INT32_MAX.
      return Atol32(value.bstrVal);
    case VT_BOOL:
      return value.boolVal != 0 ? 1 : 0;
    case VT_DECIMAL: {
      const DECIMAL& d = value.decVal;
      // The 96-bit mantissa is Hi32 followed by Lo64. Any high bits count as overflow even when
      // the scale would bring the value into range.
      if (d.Hi32 != 0)
        ThrowComError(DISP_E_OVERFLOW, "AsLong high value %u overflows", d.Hi32);
      // Keeping Lo64 below 2^63 makes the cast to int64_t and the negation that follows well
      // defined.
      if (d.Lo64 >= (uint64_t{1} << 63))
        ThrowComError(DISP_E_OVERFLOW, "AsLong low value %s overflows", Unsigned(d.Lo64).c_str());
      int64_t number = static_cast<int64_t>(d.Lo64);
      if (d.sign & DECIMAL::kNegative)
        number = -number;
      // Each scale step divides by ten, truncating toward zero, so Lo64 12345 with scale 2 gives
      // 123. The loop stops early once nothing is left.
      for (BYTE i = 0; i < d.scale && number != 0; ++i)
        number /= 10;
      if (number < std::numeric_limits<LONG>::min() || number > std::numeric_limits<LONG>::max())
        ThrowComError(DISP_E_OVERFLOW, "AsLong value %s overflows", Unsigned(d.Lo64).c_str());
      return static_cast<LONG>(number);
    }
    case VT_I8:
      if (value.llVal < std::numeric_limits<LONG>::min() || value.llVal > std::numeric_limits<LONG>::max())
        ThrowComError(DISP_E_OVERFLOW, "AsLong value %s overflows", Signed(value.llVal).c_str());
      return static_cast<LONG>(value.llVal);
    case VT_UI8:
      // Only values below 2^32 pass; the low 32 bits are then cast through ULONG.
      if ((value.ullVal >> 32) != 0)
        ThrowComError(DISP_E_OVERFLOW, "AsLong value %s overflows", Unsigned(value.ullVal).c_str());
      return static_cast<LONG>(static_cast<ULONG>(value.ullVal));
    default:
      ThrowBadType("AsLong", value.vt);
  }
}

double AsDouble(const VARIANT& value) {
  switch (value.vt) {
    case VT_NULL:
      return 0.0;
    case VT_I2:
      return value.iVal;
    case VT_I4:
    case VT_INT:
      return value.lVal;
    case VT_R4:
      return value.fltVal;
    case VT_I1:
      return value.cVal;
    case VT_UI1:
      return value.bVal;
    case VT_UI2:
      return value.uiVal;
    case VT_I8:
      return static_cast<double>(value.llVal);
    case VT_UI8:
      return static_cast<double>(value.ullVal);
    case VT_UI4:
    case VT_UINT:
      return value.ulVal;
    case VT_R8:
      return value.dblVal;
    case VT_DATE:
      // A date gives its OLE serial: whole days plus the time of day as a fraction.
      return value.date;
    case VT_BSTR: {
      // Empty text reads as 0. Any other text must be exactly one number, read the same way
      // whatever the process locale is.
      if (value.bstrVal.empty())
        return 0.0;
      double number = 0.0;
      if (!ParseWholeDouble(value.bstrVal, number))
        ThrowComError(DISP_E_TYPEMISMATCH, "AsDouble invalid double '%s'", value.bstrVal.c_str());
      return number;
    }
    case VT_BOOL:
      return value.boolVal != 0 ? 1.0 : 0.0;
    case VT_DECIMAL: {
      double number = 0.0;
      const HRESULT hr = DecimalToDouble(value.decVal, &number);
      if (FAILED(hr))
        ThrowComError(hr, "DECIMAL conversion to double");
      return number;
    }
    default:
      ThrowBadType("AsDouble", value.vt);
  }
}

void AsString(const VARIANT& value, std::string& result) {
  switch (value.vt) {
    case VT_EMPTY:
    case VT_NULL:
      result.clear();
      return;
    case VT_I2:
      result = FormatString("%d", value.iVal);
      return;
    case VT_I4:
    case VT_INT:
      result = FormatString("%d", value.lVal);
      return;
    case VT_UI1:
      result = FormatString("%u", value.bVal);
      return;
    case VT_UI2:
      result = FormatString("%u", value.uiVal);
      return;
    case VT_UI4:
    case VT_UINT:
      result = FormatString("%u", value.ulVal);
      return;
    case VT_I8:
      result = Signed(value.llVal);
      return;
    case VT_UI8:
      result = Unsigned(value.ullVal);
      return;
    case VT_R4:
      // Display precision is 6 significant digits for float and 10 for double. AsStringForSql uses
      // 9 and 17, which are enough to read the same value back.
      result = GeneralNumber(value.fltVal, 6);
      return;
    case VT_R8:
      result = GeneralNumber(value.dblVal, 10);
      return;
    case VT_BOOL:
      result = value.boolVal != 0 ? "1" : "0";
      return;
    case VT_CY:
      result = FormatCurrency(COleCurrency(value.cyVal), true);
      return;
    case VT_DATE:
      result = FormatDateTime(COleDateTime(value.date), dtfNoSeconds, dtkAutomatic, true);
      return;
    case VT_BSTR:
      result = value.bstrVal;
      return;
    case VT_DECIMAL:
      // Unlike AsStringForSql, a failed DECIMAL conversion gives empty text instead of raising.
      if (FAILED(DecimalToText(value.decVal, &result)))
        result.clear();
      return;
    case kByteArray:
      result = ArrayToHex(value.parray, "0x");
      return;
    default:
      ThrowBadType("AsString", value.vt);
  }
}

std::string AsString(const VARIANT& value) {
  std::string result;
  AsString(value, result);
  return result;
}

std::string AsStringForSql(const VARIANT& value) {
  switch (value.vt) {
    case VT_NULL:
      return "NULL";
    case VT_ERROR:
      // Only the "missing parameter" marker is accepted; any other VT_ERROR raises, and since
      // ThrowBadType never returns, control never falls into VT_I2.
      if (value.scode == DISP_E_PARAMNOTFOUND)
        return "NULL";
      ThrowBadType("AsStringForSql", value.vt);
    case VT_I2:
      return FormatString("%d", value.iVal);
    case VT_I4:
    case VT_INT:
      return FormatString("%d", value.lVal);
    case VT_UI1:
      return FormatString("%u", value.bVal);
    case VT_UI2:
      return FormatString("%u", value.uiVal);
    case VT_UI4:
      return FormatString("%u", value.ulVal);
    case VT_I8:
      return Signed(value.llVal);
    case VT_UI8:
      return Unsigned(value.ullVal);
    case VT_BOOL:
      return value.boolVal != 0 ? "1" : "0";
    case VT_R4:
      return GeneralNumber(value.fltVal, 9);
    case VT_R8:
      return GeneralNumber(value.dblVal, 17);
    case VT_CY:
      // Plain COleCurrency text, with no currency sign or separators, unlike the text AsString
      // gives.
      return COleCurrency(value.cyVal).Format();
    case VT_DATE: {
      const double wholeDays = std::trunc(value.date);
      const double fraction = value.date - wholeDays;
      std::string picture;
      // A date of whole days only (fraction within ±0.00001 day, under a second) keeps just the
      // date: 45000.0 gives "%Y-%m-%d " trimmed to "%Y-%m-%d". A time with day 0, such as 0.25,
      // gives just the time. A fractional date like 45000.5 gets both parts.
      if (wholeDays != 0)
        picture = "%Y-%m-%d ";
      if (!(-0.00001 < fraction && fraction < 0.00001))
        picture += "%H:%M:%S:000";
      while (!picture.empty() && picture.back() == ' ')
        picture.pop_back();
      // Both parts empty means the value is day 0 at midnight, which still gets the full picture
      // rather than an empty text.
      if (picture.empty())
        picture = "%Y-%m-%d %H:%M:%S:000";
      return COleDateTime(value.date).Format(picture.c_str());
    }
    case VT_BSTR:
      return value.bstrVal;
    case VT_DECIMAL: {
      std::string text;
      const HRESULT hr = DecimalToText(value.decVal, &text);
      if (FAILED(hr))
        ThrowComError(hr, "DECIMAL conversion to string");
      return text;
    }
    case kByteArray:
      return ArrayToHex(value.parray, "0x");
    default:
      ThrowBadType("AsStringForSql", value.vt);
  }
}

std::string AsQuotedStringForSql(const VARIANT& value) {
  std::string text = AsStringForSql(value);
  // Only dates and texts are quoted; numbers and "NULL" come back bare.
  if (value.vt != VT_DATE && value.vt != VT_BSTR)
    return text;
  // Quotes are doubled first, so It's becomes 'It''s'.
  ZqAscii::ReplaceAll(text, "'", "''");
  // SQL Server drops a backslash that ends a line inside a literal (with the
  // line break); doubling both keeps the text as it was.
  ZqAscii::ReplaceAll(text, "\\\r\n", "\\\\\r\n\r\n");
  // For example, a backslash followed by a line feed becomes two backslashes and two line feeds.
  ZqAscii::ReplaceAll(text, "\\\n", "\\\\\n\n");
  return "'" + text + "'";
}

namespace {

// The bytes AppendEscapedHtml does not copy as they are.
struct HtmlSpecialTable {
  // Indexed by byte value; the constexpr constructor zero-fills the table, then marks the eight
  // special bytes.
  bool entries[256];
  constexpr HtmlSpecialTable() : entries() {
    for (const unsigned char c : {'\0', '\r', '\n', '&', '<', '>', '\'', '"'})
      entries[c] = true;
  }
  // The cast to unsigned char keeps bytes 0x80 and above from indexing below zero.
  constexpr bool operator[](char c) const { return entries[static_cast<unsigned char>(c)]; }
};
constexpr HtmlSpecialTable kHtmlSpecial;

}  // namespace

ZQ_UNCOVERED_BYTE_SCAN void AppendEscapedHtml(std::string& out, std::string_view text, bool dropLineBreaks) {
  // Runs of plain bytes are copied whole.
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!kHtmlSpecial[c])
      continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '\0':
        // A NUL ends the text. The bytes before it are already flushed, and the final append is
        // skipped.
        return;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\r':
        // A CR LF pair is one line end; a lone CR is kept as it is.
        if (!dropLineBreaks && (i + 1 == text.size() || text[i + 1] != '\n'))
          out += '\r';
        break;
      default:  // '\n'
        if (!dropLineBreaks)
          out += "<br/>";
        break;
    }
  }
  out.append(text.substr(run));
}

std::string EscapeHtml(const char* text) {
  std::string result;
  // Passing a const char* measures the text up to its first NUL; a null text gives an empty
  // result.
  if (text)
    AppendEscapedHtml(result, text, false);
  return result;
}

std::string FormatCurrency(COleCurrency amount, bool thousandsSeparators) {
  // The text of the amount's magnitude: COleCurrency writes even the smallest
  // amount, whose magnitude has no positive currency value, so the sign is
  // taken off the text rather than off the amount.
  const bool negative = amount.GetStatus() == COleCurrency::valid && amount.m_cur.int64 < 0;
  std::string text = amount.Format();
  if (negative)
    text.erase(0, 1);
  const size_t point = text.find('.');
  // Padded to at least two decimals: "12" becomes "12.00" and "12.5" becomes "12.50".
  if (point == std::string::npos)
    text += ".00";
  else if (point + 2 == text.size())
    text += "0";
  if (thousandsSeparators) {
    // Commas are inserted from the point leftward, so earlier insertions never shift later
    // positions, and at >= 1 keeps a comma off the front. For example, "1234567.50" gives
    // "1234,567.50" and then "1,234,567.50".
    for (ptrdiff_t at = static_cast<ptrdiff_t>(text.find('.')) - 3; at >= 1; at -= 3)
      text.insert(static_cast<size_t>(at), ",");
  }
  const char* sign = GetLocaleSource().GetUserDefaultLcid() == kLcidEnglishUnitedStates ? "$" : "\x80";
  return (negative ? "-" : "") + std::string(sign) + text;
}

std::string BytesToHex(const BYTE* bytes, DWORD count, const std::string& prefix) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text = prefix;
  // A null byte pointer, like a zero count, gives just the prefix.
  if (!bytes)
    return text;
  // The count is widened to size_t before doubling, so the reservation cannot wrap in 32 bits. For
  // example, {0x0A, 0xFF} with "0x" gives "0x0AFF".
  text.reserve(prefix.size() + size_t{count} * 2);
  for (DWORD i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

std::string SafeArrayToHex(COleSafeArray& array, const std::string& prefix) {
  void* data = nullptr;
  // An array whose data cannot be reached gives an empty text, not the prefix. AccessData is
  // always matched by UnaccessData once BytesToHex has read the bytes.
  if (FAILED(array.AccessData(&data)))
    return std::string();
  std::string text = BytesToHex(static_cast<const BYTE*>(data), array.GetOneDimSize(), prefix);
  array.UnaccessData();
  return text;
}
