// Tests of PostgreSQL's value forms, the marker numbering and the connection-string translation, without a server.
#include "platform/ado/postgresql/pgvalues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/oleaut/oledatetime.h"

namespace ZqPg {
namespace {

// Sets only vt; each helper below then writes the one member its type is read through, so every
// case carries exactly the value it names.
VARIANT Make(VARTYPE vt) {
  VARIANT v;
  v.vt = vt;
  return v;
}
VARIANT I4(LONG x) { return MakeVariantLong(x); }
// The VT_I8 value is built by hand in llVal, the member VT_I8 is read through.
VARIANT I8(int64_t x) {
  VARIANT v = Make(VT_I8);
  v.llVal = x;
  return v;
}
VARIANT R8(double x) { return MakeVariantDouble(x); }
VARIANT R4(float x) { return MakeVariantFloat(x); }
VARIANT Bool(bool x) { return MakeVariantBool(x); }
// Units are ten-thousandths: Cy(-12345678) is -1234.5678 and Cy(5) is 0.0005, which is why those
// cases expect four fraction digits.
VARIANT Cy(int64_t units) {
  VARIANT v = Make(VT_CY);
  v.cyVal.int64 = units;
  return v;
}
VARIANT Bytes(const std::string& bytes) { return MakeVariantBytes(bytes.data(), bytes.size()); }
// Only the low 64 bits of the 96-bit mantissa are set, and the value is mantissa / 10^scale with
// the sign applied: Decimal(123400, 4, true) is -12.3400, expected as the text "-12.34".
VARIANT Decimal(uint64_t mantissa, BYTE scale, bool negative) {
  VARIANT v = Make(VT_DECIMAL);
  v.decVal = DECIMAL{};
  v.decVal.Lo64 = mantissa;
  v.decVal.scale = scale;
  v.decVal.sign = negative ? DECIMAL::kNegative : 0;
  return v;
}

// Each case pairs a VARIANT with the type OID, NULL flag and text VariantToParam must produce; the
// three NULL forms carry kUnknownOid and empty text, leaving the type to the server.
TEST(PgValuesTest, ParametersGoByTypeOid) {
  struct Case {
    const char* what;
    VARIANT value;
    Oid type;
    bool isNull;
    std::string text;
  };
  // Dates count days from 1899-12-30, with the time of day as the fraction, so 45000.5 is noon on
  // 2023-03-15. Before day 0 the fraction still runs forward from the whole day: -1.25 is
  // 1899-12-29 plus six hours, 06:00. 1.0 + 1/86400000 is one millisecond past midnight on
  // 1899-12-31. The currency minimum is the one value whose magnitude does not fit an int64.
  const Case cases[] = {
      {"empty", Make(VT_EMPTY), kUnknownOid, true, ""},
      {"null", Make(VT_NULL), kUnknownOid, true, ""},
      {"missing", MakeVariantMissing(), kUnknownOid, true, ""},
      {"int", I4(-2147483647 - 1), kInt4Oid, false, "-2147483648"},
      {"bigint", I8(INT64_MIN), kInt8Oid, false, "-9223372036854775808"},
      {"double", R8(0.1), kFloat8Oid, false, "0.1"},
      {"double nan", R8(std::nan("")), kFloat8Oid, false, "NaN"},
      {"double -inf", R8(-INFINITY), kFloat8Oid, false, "-Infinity"},
      {"single", R4(1.5f), kFloat4Oid, false, "1.5"},
      {"true", Bool(true), kBoolOid, false, "t"},
      {"false", Bool(false), kBoolOid, false, "f"},
      {"currency", Cy(-12345678), kNumericOid, false, "-1234.5678"},
      {"small currency", Cy(5), kNumericOid, false, "0.0005"},
      {"currency minimum", Cy(INT64_MIN), kNumericOid, false, "-922337203685477.5808"},
      {"decimal", Decimal(123400, 4, true), kNumericOid, false, "-12.34"},
      {"date", MakeVariantDate(45000.5), kTimestampOid, false, "2023-03-15 12:00:00.000"},
      {"date before day 0", MakeVariantDate(-1.25), kTimestampOid, false, "1899-12-29 06:00:00.000"},
      {"date millisecond", MakeVariantDate(1.0 + 1.0 / 86400000), kTimestampOid, false, "1899-12-31 00:00:00.001"},
      {"text", MakeVariantText("caf\xe9 \x80"), kTextOid, false, "caf\xc3\xa9 \xe2\x82\xac"},
      {"bytes", Bytes(std::string("\0\xff'", 3)), kByteaOid, false, std::string("\0\xff'", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Param param;
    // ASSERT_EQ returns from the whole test, so a refused value stops the remaining cases instead
    // of checking the fields of a Param that was not filled.
    ASSERT_EQ(VariantToParam(c.value, param), S_OK);
    EXPECT_EQ(param.type, c.type);
    EXPECT_EQ(param.isNull, c.isNull);
    // Only bytea is expected in binary form; every other type, the NULLs included, goes as text.
    EXPECT_EQ(param.binary, c.type == kByteaOid);
    EXPECT_EQ(param.value, c.text);
  }
}

// Each value here must fail with the given HRESULT; the Param is not looked at after the failure.
TEST(PgValuesTest, ParametersTheServerCannotTakeAreRefused) {
  struct Case {
    const char* what;
    VARIANT value;
    HRESULT expected;
  };
  // A VT_ERROR whose scode is not DISP_E_PARAMNOTFOUND is not the missing marker, so it is refused
  // as a bad type rather than sent as NULL.
  VARIANT error = Make(VT_ERROR);
  error.scode = E_FAIL;
  // The NaN date shows that a date that is not a number gets the same answer, DISP_E_OVERFLOW, as
  // a date past the OLE range.
  const Case cases[] = {
      // A text column cannot hold a zero byte; cutting the text there would lose the rest unseen.
      {"zero byte in text", MakeVariantText(std::string("a\0b", 3)), E_INVALIDARG},
      {"dispatch", Make(VT_DISPATCH), DISP_E_BADVARTYPE},
      {"error other than missing", error, DISP_E_BADVARTYPE},
      {"date past 9999", MakeVariantDate(kOleDateUpperLimit), DISP_E_OVERFLOW},
      {"date not a number", MakeVariantDate(std::nan("")), DISP_E_OVERFLOW},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Param param;
    EXPECT_EQ(VariantToParam(c.value, param), c.expected);
  }
}

// Each text is one the server could send for its type; number is the value read back through the
// VARIANT member that vt selects, so one double column checks every type.
TEST(PgValuesTest, ColumnsBecomeTheTypesTheReadersTake) {
  struct Case {
    Oid type;
    const char* text;
    VARTYPE vt;
    double number;  // the value read with the VARIANT's own member, as a double
  };
  // VT_BOOL true reads as -1 because VARIANT_TRUE has all bits set. Money "-$1,234.56" becomes
  // -12345600 ten-thousandths. The 30-digit numeric is past the 29 digits a DECIMAL holds, so it
  // comes back as VT_R8. 1900-01-01 18:00 is day 2 plus 0.75, and the +05:30 offset is dropped, so
  // the timestamptz case gives the same 2.75.
  const Case cases[] = {
      {kBoolOid, "t", VT_BOOL, -1},
      {kBoolOid, "f", VT_BOOL, 0},
      {kInt2Oid, "-32768", VT_I2, -32768},
      {kInt4Oid, "2147483647", VT_I4, 2147483647},
      {kInt8Oid, "-9007199254740993", VT_I8, -9007199254740993.0},
      {kFloat4Oid, "0.25", VT_R4, 0.25},
      {kFloat8Oid, "-1e+300", VT_R8, -1e300},
      {kFloat8Oid, "Infinity", VT_R8, INFINITY},
      {kNumericOid, "NaN", VT_R8, NAN},
      {kNumericOid, "123456789012345678901234567890", VT_R8, 1.2345678901234568e29},
      {kNumericOid, "-0.50", VT_DECIMAL, -0.5},
      {kMoneyOid, "-$1,234.56", VT_CY, -12345600},
      {kDateOid, "1899-12-29", VT_DATE, -1},
      {kTimeOid, "06:00:00", VT_DATE, 0.25},
      {kTimestampOid, "1900-01-01 18:00:00", VT_DATE, 2.75},
      {kTimestamptzOid, "1900-01-01 18:00:00+05:30", VT_DATE, 2.75},
      {kTimestampOid, "1899-12-29 06:00:00", VT_DATE, -1.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.text);
    VARIANT value;
    ASSERT_EQ(TextToVariant(c.type, c.text, value), S_OK);
    ASSERT_EQ(value.vt, c.vt);
    double got = 0;
    // The ASSERT_EQ on vt above guarantees that one of these cases is taken, so got is never left
    // at 0 by an unlisted type.
    switch (value.vt) {
      case VT_BOOL:
        got = value.boolVal;
        break;
      case VT_I2:
        got = value.iVal;
        break;
      case VT_I4:
        got = value.lVal;
        break;
      case VT_I8:
        got = static_cast<double>(value.llVal);
        break;
      case VT_R4:
        got = value.fltVal;
        break;
      case VT_R8:
        got = value.dblVal;
        break;
      case VT_CY:
        got = static_cast<double>(value.cyVal.int64);
        break;
      case VT_DATE:
        got = value.date;
        break;
      case VT_DECIMAL:
        // -0.50 carries scale 2 but converts to the same double as -0.5.
        ASSERT_EQ(DecimalToDouble(value.decVal, &got), S_OK);
        break;
    }
    // NaN compares unequal even to itself, so the NaN cases only check that the result is NaN.
    if (std::isnan(c.number))
      EXPECT_TRUE(std::isnan(got));
    else
      EXPECT_DOUBLE_EQ(got, c.number);
  }
}

// Text converts from UTF-8 to Windows-1252, and a type OID that is not among the constants also
// becomes VT_BSTR rather than an error.
TEST(PgValuesTest, TextAndBytesColumns) {
  VARIANT text;
  ASSERT_EQ(TextToVariant(kTextOid, "caf\xc3\xa9 \xe2\x82\xac \xe2\x98\x83", text), S_OK);
  EXPECT_EQ(text.vt, VT_BSTR);
  EXPECT_EQ(text.bstrVal, "caf\xe9 \x80 ?");  // a snowman has no Windows-1252 form
  VARIANT unknownType;
  ASSERT_EQ(TextToVariant(2950, "0e2b4a4e-2d77-4d6e-9d6c-3a6f4b0e5a11", unknownType), S_OK);
  EXPECT_EQ(unknownType.vt, VT_BSTR);

  VARIANT bytes;
  // The three bytes begin with a zero, which a C-string copy would cut, so the check builds the
  // expected string with an explicit length.
  ASSERT_EQ(TextToVariant(kByteaOid, "\\x00ff27", bytes), S_OK);
  ASSERT_EQ(bytes.vt, VT_ARRAY | VT_UI1);
  ASSERT_EQ(bytes.parray->rgsabound[0].cElements, 3u);
  EXPECT_EQ(std::string(static_cast<const char*>(bytes.parray->pvData), 3), std::string("\0\xff'", 3));
  VARIANT none;
  // An empty bytea, "\\x" alone, is still an array with no elements, not NULL.
  ASSERT_EQ(TextToVariant(kByteaOid, "\\x", none), S_OK);
  EXPECT_EQ(none.vt, VT_ARRAY | VT_UI1);
}

// Each text must give an error, not a value. "true" is not the server's bool form "t", and
// 2147483648 is one past INT4's top. There is no February 29 in 2023. The T separator is refused
// here, though the SQLite reader takes it. "infinity" and year 99 have no DATE form, so they are
// overflows. bytea needs the \x form with an even count of hex digits.
TEST(PgValuesTest, MalformedColumnTextIsAnErrorNotAGuess) {
  struct Case {
    Oid type;
    const char* text;
    HRESULT expected;
  };
  const Case cases[] = {
      {kBoolOid, "true", DISP_E_TYPEMISMATCH},
      {kInt4Oid, "2147483648", DISP_E_TYPEMISMATCH},
      {kInt4Oid, "12x", DISP_E_TYPEMISMATCH},
      {kInt2Oid, "", DISP_E_TYPEMISMATCH},
      {kFloat8Oid, "1e999", DISP_E_OVERFLOW},
      {kNumericOid, "1.2.3", DISP_E_TYPEMISMATCH},
      {kMoneyOid, "$99999999999999999.00", DISP_E_OVERFLOW},
      {kTimestampOid, "2023-02-29 00:00:00", DISP_E_TYPEMISMATCH},
      {kTimestampOid, "2023-01-01 25:00:00", DISP_E_TYPEMISMATCH},
      {kTimestampOid, "2023-01-01T00:00:00", DISP_E_TYPEMISMATCH},
      {kTimestampOid, "infinity", DISP_E_OVERFLOW},
      {kDateOid, "0099-12-31", DISP_E_OVERFLOW},
      {kByteaOid, "\\x0", DISP_E_TYPEMISMATCH},
      {kByteaOid, "\\xzz", DISP_E_TYPEMISMATCH},
      {kByteaOid, "\\001", DISP_E_TYPEMISMATCH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.text);
    VARIANT value;
    EXPECT_EQ(TextToVariant(c.type, c.text, value), c.expected);
  }
}

// Each DATE written as text and read back must land within half a millisecond, the step of the
// text form; the list covers day 0, before day 0, both ends of the OLE range and fractions that
// are not whole milliseconds.
TEST(PgValuesTest, DatesRoundTripToTheMillisecond) {
  const DATE dates[] = {0.0, 1.0, -1.25, 45000.123456789, -657434.5, 2958465.999988426, 36526.0 + 0.999};
  for (DATE date : dates) {
    SCOPED_TRACE(date);
    std::string text;
    ASSERT_TRUE(OleDateToText(date, text));
    DATE back = 0;
    ASSERT_TRUE(TextToOleDate(text, back)) << text;
    EXPECT_NEAR(back, date, 0.5 / 86400000) << text;
  }
  std::string text;
  // The expected text stays on 9999-12-31, the last day a DATE can hold, with .999 as its
  // milliseconds.
  ASSERT_TRUE(OleDateToText(2958465.99999999, text));  // rounds up into the next second, not to a 60th
  EXPECT_EQ(text, "9999-12-31 23:59:59.999");
}

// Each case checks both the text the DECIMAL prints and the scale it keeps: "-12.3400" keeps scale
// 4 though it prints "-12.34", and "-0.000" prints "0" with scale 3.
TEST(PgValuesTest, DecimalsKeepTheirScaleAndRoundOffWhatDoesNotFit) {
  struct Case {
    const char* text;
    bool ok;
    const char* expected;  // DecimalToText of the result
    int scale;
  };
  // 79228162514264337593543950335 is 2^96 - 1, the largest whole part 96 bits hold, so one more is
  // refused. The 29-digit fraction is cut to the scale limit of 28, and because the dropped digit
  // is 9 the last kept digit rounds from 8 to 9. "1." and ".5" take a missing side as no digits,
  // and an exponent is refused.
  const Case cases[] = {
      {"-12.3400", true, "-12.34", 4},
      {"0", true, "0", 0},
      {"-0.000", true, "0", 3},
      {"+7", true, "7", 0},
      {"79228162514264337593543950335", true, "79228162514264337593543950335", 0},
      {"79228162514264337593543950336", false, "", 0},
      {"0.12345678901234567890123456789", true, "0.1234567890123456789012345679", 28},
      {"1.", true, "1", 0},
      {".5", true, "0.5", 1},
      {"", false, "", 0},
      {"-", false, "", 0},
      {"1e5", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DECIMAL decimal{};
    ASSERT_EQ(TextToDecimal(c.text, decimal), c.ok);
    if (!c.ok)
      continue;
    std::string text;
    ASSERT_EQ(DecimalToText(decimal, &text), S_OK);
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(decimal.scale, c.scale);
  }
}

// count is preset to 99 so that each case shows it is written, 0 included.
TEST(PgValuesTest, MarkersOutsideLiteralsAndCommentsAreNumbered) {
  struct Case {
    const char* sql;
    const char* expected;
    size_t count;
  };
  const Case cases[] = {
      {"SELECT 1", "SELECT 1", 0},
      {"SELECT ?, ?", "SELECT $1, $2", 2},
      {"WHERE a = '?' AND b = ?", "WHERE a = '?' AND b = $1", 1},
      {"WHERE \"x?\" = ? -- why?\n AND [c?] = ?", "WHERE \"x?\" = $1 -- why?\n AND [c?] = $2", 2},
      {"/* ? /* ? */ ? */ ?", "/* ? /* ? */ ? */ $1", 1},
      {"'it''s ?' || ?", "'it''s ?' || $1", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    size_t count = 99;
    EXPECT_EQ(NumberMarkers(c.sql, count), c.expected);
    EXPECT_EQ(count, c.count);
  }
}

// The string mixes key case, spacing and three quoting forms: braces and double quotes keep ";"
// and "=" inside a value, and a doubled single quote inside single quotes is one quote.
TEST(PgValuesTest, ConnectionStringsBecomeLibpqKeywords) {
  ConnectParams params;
  std::string error;
  ASSERT_TRUE(TranslateConnectionString(
      "Provider=PostgreSQL; data source = /tmp/sock ;Port=5433;Initial Catalog={my;db};User ID='o''neil';"
      "Password=\"p;w=d\";Application Name=Zq___Snapshot;Server=other;Persist Security Info=False",
      params, error))
      << error;
  // Pairs go into a map so the checks do not depend on keyword order; the size checks below then
  // show that no keyword appears twice.
  std::map<std::string, std::string> got;
  for (size_t i = 0; i < params.keywords.size(); ++i)
    got[params.keywords[i]] = params.values[i];
  EXPECT_EQ(got["host"], "other");  // the last attribute for a keyword wins
  EXPECT_EQ(got["port"], "5433");
  EXPECT_EQ(got["dbname"], "my;db");
  EXPECT_EQ(got["user"], "o'neil");
  EXPECT_EQ(got["password"], "p;w=d");
  EXPECT_EQ(got["application_name"], "Zq___Snapshot");
  // client_encoding is added even though the string names none.
  EXPECT_EQ(got["client_encoding"], "UTF8");
  EXPECT_EQ(got.count("provider") + got.count("Persist Security Info"), 0u);
  EXPECT_EQ(params.keywords.size(), params.values.size());
  EXPECT_EQ(params.keywords.size(), got.size());

  // A value that would be a whole libpq connection string stays one value.
  ASSERT_TRUE(TranslateConnectionString("Database=host=evil port=1", params, error));
  // Everything after the first "=" is the dbname value, and it is not split into further keywords.
  EXPECT_EQ(params.values[0], "host=evil port=1");

  // An unclosed quote fails the parse, and the reason given must not repeat the text that followed
  // the quote.
  ASSERT_FALSE(TranslateConnectionString("Server=x;Password='secret", params, error));
  EXPECT_EQ(error.find("secret"), std::string::npos) << error;
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace ZqPg
