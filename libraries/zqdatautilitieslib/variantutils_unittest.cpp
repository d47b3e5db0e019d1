// Tests of VARIANT access and conversion, SQL literals and the currency, hexadecimal and HTML texts.
#include "libraries/zqdatautilitieslib/variantutils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "platform/ado/ado_testing.h"
#include "platform/com/comerror.h"
#include "platform/locale/locale_testing.h"
#include "platform/locale/userlocale.h"

namespace {

// Builds a VARIANT of type vt and lets set write the union member that this type reads. It is used
// for the types that have no MakeVariant helper. Apart from vt, only what set writes is
// initialized.
template <typename Setter>
VARIANT Make(VARTYPE vt, Setter set) {
  VARIANT value;
  value.vt = vt;
  set(value);
  return value;
}

// VARIANT() zero-initializes, so vt is VT_EMPTY (0). The failure cases expect this value as
// "VARTYPE 0".
VARIANT Empty() { return VARIANT(); }
VARIANT Null() { return MakeVariantNull(); }
VARIANT I2(int16_t x) { return MakeVariantShort(x); }
VARIANT I4(int32_t x) { return MakeVariantLong(x); }
VARIANT Int(int32_t x) { return MakeVariantInt(x); }
VARIANT UI1(uint8_t x) {
  return Make(VT_UI1, [&](VARIANT& v) { v.bVal = x; });
}
VARIANT UI2(uint16_t x) {
  return Make(VT_UI2, [&](VARIANT& v) { v.uiVal = x; });
}
VARIANT UI4(uint32_t x) {
  return Make(VT_UI4, [&](VARIANT& v) { v.ulVal = x; });
}
VARIANT UInt(uint32_t x) {
  return Make(VT_UINT, [&](VARIANT& v) { v.uintVal = x; });
}
VARIANT I1(int8_t x) {
  return Make(VT_I1, [&](VARIANT& v) { v.cVal = x; });
}
VARIANT I8(int64_t x) {
  return Make(VT_I8, [&](VARIANT& v) { v.llVal = x; });
}
VARIANT UI8(uint64_t x) {
  return Make(VT_UI8, [&](VARIANT& v) { v.ullVal = x; });
}
VARIANT R4(float x) {
  return Make(VT_R4, [&](VARIANT& v) { v.fltVal = x; });
}
VARIANT R8(double x) { return MakeVariantDouble(x); }
VARIANT Bool(bool x) { return MakeVariantBool(x); }
// The raw scaled count is the amount times 10000. So Cy(10000) is one unit, and Cy(-12345) is
// -1.2345.
VARIANT Cy(int64_t tenThousandths) {
  return Make(VT_CY, [&](VARIANT& v) { v.cyVal.int64 = tenThousandths; });
}
VARIANT Date(DATE x) { return MakeVariantDate(x); }
VARIANT Text(const char* x) { return MakeVariantText(x); }
VARIANT Error(HRESULT x) {
  return Make(VT_ERROR, [&](VARIANT& v) { v.scode = x; });
}
// The 96-bit magnitude is Hi32 above Lo64, divided by 10 to the power scale. For example,
// Dec(true, 2, 0, 12345) is -123.45.
VARIANT Dec(bool negative, BYTE scale, uint32_t hi, uint64_t lo) {
  return Make(VT_DECIMAL, [&](VARIANT& v) {
    v.decVal.sign = negative ? DECIMAL::kNegative : 0;
    v.decVal.scale = scale;
    v.decVal.Hi32 = hi;
    v.decVal.Lo64 = lo;
  });
}
VARIANT Bytes(std::initializer_list<BYTE> bytes) { return MakeVariantBytes(std::data(bytes), bytes.size()); }

// One expected failure: the input, the HRESULT it must raise and the exact description.
struct ComFailure {
  VARIANT value;
  HRESULT hr;
  const char* text;
};

// Runs call and checks that it raised the COM error hr with the description text.
void ExpectComError(const std::function<void()>& call, HRESULT hr, const std::string& text) {
  try {
    call();
    ADD_FAILURE() << "no error; expected " << text;
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), hr) << text;
    EXPECT_EQ(e.Description(), text);
  }
}

// Both values are DATE serial days. kTime130709 is a fraction of a day: (46800 + 420 + 9) / 86400
// = 47229 / 86400 ≈ 0.5466, which is 13:07:09.
const DATE kMay4 = 46146.0;
const DATE kTime130709 = (13 * 3600 + 7 * 60 + 9) / 86400.0;

// The US English locale, so that dates and the currency sign are known.
class VariantUtilsTest : public testing::Test {
 protected:
  // Every test gets a fake US locale, and TearDown removes it again. Results therefore do not
  // depend on the machine's locale, and no source stays installed after the fixture is gone.
  VariantUtilsTest() : locale_(*FindLocaleEntry("en_US")) {}
  void SetUp() override { SetLocaleSource(&locale_); }
  void TearDown() override { SetLocaleSource(nullptr); }
  FakeLocaleSource locale_;
};

// Empty and null give 0. Unsigned 32-bit and 64-bit values wrap to their signed form, so
// 0xFFFFFFFF gives -1. Doubles truncate toward zero: -2.7 gives -2, and 2147483647.9 gives
// INT32_MAX. Text skips leading blanks, stops at the first non-digit and clamps when out of range.
// Decimals are divided by their scale and truncated: 12345 at scale 2 gives -123, and 21474836479
// at scale 1 gives INT32_MAX. At scale 40 the result is 0.
TEST_F(VariantUtilsTest, AsLongByType) {
  struct Case {
    VARIANT value;
    LONG expected;
  };
  const Case cases[] = {
      {Empty(), 0},
      {Null(), 0},
      {I2(-5), -5},
      {UI1(255), 255},
      {UI2(65535), 65535},
      {I4(-7), -7},
      {Int(8), 8},
      {UI4(0xFFFFFFFF), -1},
      {UI4(0x80000000), INT32_MIN},
      {R8(-2.7), -2},
      {R4(2.9f), 2},
      {R8(2147483647.9), INT32_MAX},
      {R8(-2147483648.9), INT32_MIN},
      {Text(" 42abc"), 42},
      {Text("-17"), -17},
      {Text("abc"), 0},
      {Text(""), 0},
      {Text("99999999999"), INT32_MAX},
      {Text("-99999999999"), INT32_MIN},
      {Bool(true), 1},
      {Bool(false), 0},
      {Dec(false, 0, 0, 42), 42},
      {Dec(true, 2, 0, 12345), -123},
      {Dec(false, 1, 0, 21474836479), INT32_MAX},
      {Dec(false, 40, 0, 5), 0},
      {I8(-2147483648), INT32_MIN},
      {UI8(0xFFFFFFFF), -1},
  };
  // Several cases share an expected value, so the vt in the message tells which one failed.
  for (const Case& c : cases)
    EXPECT_EQ(AsLong(c.value), c.expected) << "vt " << c.value.vt;
}

// Unlike text, 64-bit integers, floating values and decimals out of range throw DISP_E_OVERFLOW
// and name the value. A decimal fails on any Hi32 bit or the top Lo64 bit before scaling. A
// negative magnitude of 2147483649 fails even though the sign would bring it near INT32_MIN. CY,
// DATE, signed byte, UINT, error and byte-array values (VT_ARRAY | VT_UI1 = 8209) throw
// DISP_E_BADVARTYPE with the decimal vt.
TEST_F(VariantUtilsTest, AsLongFailures) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const ComFailure cases[] = {
      {I8(3000000000), DISP_E_OVERFLOW, "AsLong value 3000000000 overflows"},
      {I8(-3000000000), DISP_E_OVERFLOW, "AsLong value -3000000000 overflows"},
      {UI8(0x100000000), DISP_E_OVERFLOW, "AsLong value 4294967296 overflows"},
      {Dec(false, 0, 1, 0), DISP_E_OVERFLOW, "AsLong high value 1 overflows"},
      {Dec(false, 0, 0, 0x8000000000000000), DISP_E_OVERFLOW, "AsLong low value 9223372036854775808 overflows"},
      {Dec(true, 0, 0, 2147483649), DISP_E_OVERFLOW, "AsLong value 2147483649 overflows"},
      {R8(nan), DISP_E_OVERFLOW, "AsLong value nan overflows"},
      {R8(inf), DISP_E_OVERFLOW, "AsLong value inf overflows"},
      {R8(-inf), DISP_E_OVERFLOW, "AsLong value -inf overflows"},
      {R8(2147483648.0), DISP_E_OVERFLOW, "AsLong value 2147483648 overflows"},
      {R4(-3e9f), DISP_E_OVERFLOW, "AsLong value -3000000000 overflows"},
      {Cy(10000), DISP_E_BADVARTYPE, "AsLong unexpected VARTYPE 6."},
      {Date(1.0), DISP_E_BADVARTYPE, "AsLong unexpected VARTYPE 7."},
      {I1(1), DISP_E_BADVARTYPE, "AsLong unexpected VARTYPE 16."},
      {UInt(1), DISP_E_BADVARTYPE, "AsLong unexpected VARTYPE 23."},
      {Error(0), DISP_E_BADVARTYPE, "AsLong unexpected VARTYPE 10."},
      {Bytes({1}), DISP_E_BADVARTYPE, "AsLong unexpected VARTYPE 8209."},
  };
  for (const ComFailure& c : cases)
    ExpectComError([&] { AsLong(c.value); }, c.hr, c.text);
}

// Null gives 0, but empty is refused (see the failures). Signed byte and UINT are accepted here
// though AsLong refuses them. Text may have leading blanks, a sign, a leading dot, an exponent or
// a hexadecimal 0x form. Overflowing text gives ±infinity and underflowing text gives 0 rather
// than an error. UI8 max rounds to 2^64 as a double.
TEST_F(VariantUtilsTest, AsDoubleByType) {
  struct Case {
    VARIANT value;
    double expected;
  };
  const Case cases[] = {
      {Null(), 0.0},
      {I2(-3), -3.0},
      {I4(7), 7.0},
      {Int(-8), -8.0},
      {R4(0.5f), 0.5},
      {I1(-128), -128.0},
      {UI1(200), 200.0},
      {UI2(60000), 60000.0},
      {UI4(0xFFFFFFFF), 4294967295.0},
      {UInt(0x80000000), 2147483648.0},
      {I8(-5000000000), -5000000000.0},
      {UI8(18446744073709551615u), 18446744073709551616.0},
      {R8(1.0 / 3), 1.0 / 3},
      {Date(-1.25), -1.25},
      {Text("1.5"), 1.5},
      {Text("  -2.5e3"), -2500.0},
      {Text("+.5"), 0.5},
      {Text("0x10"), 16.0},
      {Text(""), 0.0},
      {Text("1e400"), std::numeric_limits<double>::infinity()},
      {Text("-1e400"), -std::numeric_limits<double>::infinity()},
      {Text("1e-400"), 0.0},
      {Text("1e99999"), std::numeric_limits<double>::infinity()},
      {Text("1e-99999"), 0.0},
      {Bool(true), 1.0},
      {Dec(true, 2, 0, 150), -1.5},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(AsDouble(c.value), c.expected) << "vt " << c.value.vt << " " << c.value.bstrVal;
}

// The whole text must be consumed, so a trailing blank, a decimal comma, a lone blank, two signs
// or "0x" with no digits throws DISP_E_TYPEMISMATCH quoting the text. A DECIMAL scale of 29, above
// the type's limit of 28, fails in the conversion with E_INVALIDARG.
TEST_F(VariantUtilsTest, AsDoubleFailures) {
  const ComFailure cases[] = {
      {Empty(), DISP_E_BADVARTYPE, "AsDouble unexpected VARTYPE 0."},
      {Cy(1), DISP_E_BADVARTYPE, "AsDouble unexpected VARTYPE 6."},
      {Text("1.5 "), DISP_E_TYPEMISMATCH, "AsDouble invalid double '1.5 '"},
      {Text("1,5"), DISP_E_TYPEMISMATCH, "AsDouble invalid double '1,5'"},
      {Text(" "), DISP_E_TYPEMISMATCH, "AsDouble invalid double ' '"},
      {Text("+-1"), DISP_E_TYPEMISMATCH, "AsDouble invalid double '+-1'"},
      {Text("0x"), DISP_E_TYPEMISMATCH, "AsDouble invalid double '0x'"},
      {Text("abc"), DISP_E_TYPEMISMATCH, "AsDouble invalid double 'abc'"},
      {Dec(false, 29, 0, 1), E_INVALIDARG, "DECIMAL conversion to double"},
  };
  for (const ComFailure& c : cases)
    ExpectComError([&] { AsDouble(c.value); }, c.hr, c.text);
}

// Doubles print ten significant digits and switch to exponent form for large values, and bools
// print 1 and 0. Currency goes through the locale's currency format. A DATE with no fraction
// prints the date alone, and a fraction adds hours and minutes without seconds. A bad decimal
// scale gives "" here instead of throwing. Bytes print as 0x with two uppercase digits per byte.
TEST_F(VariantUtilsTest, AsStringByType) {
  struct Case {
    VARIANT value;
    const char* expected;
  };
  const Case cases[] = {
      {Empty(), ""},
      {Null(), ""},
      {I2(-32768), "-32768"},
      {I4(INT32_MIN), "-2147483648"},
      {Int(5), "5"},
      {UI1(255), "255"},
      {UI2(65535), "65535"},
      {UI4(4294967295u), "4294967295"},
      {UInt(7), "7"},
      {I8(INT64_MIN), "-9223372036854775808"},
      {UI8(UINT64_MAX), "18446744073709551615"},
      {R4(0.1f), "0.1"},
      {R8(1.0 / 3), "0.3333333333"},
      {R8(1e20), "1e+20"},
      {Bool(true), "1"},
      {Bool(false), "0"},
      {Cy(-12345675000), "-$1,234,567.50"},
      {Date(kMay4), "5/4/2026"},
      {Date(kMay4 + kTime130709), "5/4/2026 1:07 PM"},
      {Date(2.0 + kTime130709), "1:07 PM"},  // a time of day stored on 1 January 1900
      {Text("abc"), "abc"},
      {Dec(true, 3, 0, 1500), "-1.5"},
      {Dec(false, 29, 0, 1), ""},
      {Bytes({10, 255}), "0x0AFF"},
      {Bytes({}), "0x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AsString(c.value), c.expected) << "vt " << c.value.vt;
    // The target starts non-empty to show that the out-parameter form replaces the text rather
    // than appending to it.
    std::string into = "old";
    AsString(c.value, into);
    EXPECT_EQ(into, c.expected);
  }
  // AsString refuses error values, even the DISP_E_PARAMNOTFOUND that AsStringForSql writes as
  // NULL.
  ExpectComError([] { AsString(I1(1)); }, DISP_E_BADVARTYPE, "AsString unexpected VARTYPE 16.");
  ExpectComError([] { AsString(Error(DISP_E_PARAMNOTFOUND)); }, DISP_E_BADVARTYPE, "AsString unexpected VARTYPE 10.");
}

// The plain and quoted forms differ only for dates and text. Floats keep enough digits to
// round-trip, and currency keeps four decimals with no sign or grouping. Dates use year-month-day
// and time uses hh:mm:ss:mmm, with a colon before the milliseconds. -1.25 is day -1 with the
// quarter day counted forward, giving 06:00. Quoting doubles single quotes. A backslash is doubled
// only before a line break, CRLF or LF, and that break is then repeated; "a\\b" keeps its single
// backslash.
TEST_F(VariantUtilsTest, SqlLiterals) {
  struct Case {
    VARIANT value;
    const char* plain;
    const char* quoted;
  };
  const Case cases[] = {
      {Null(), "NULL", "NULL"},
      {Error(DISP_E_PARAMNOTFOUND), "NULL", "NULL"},
      {I2(-2), "-2", "-2"},
      {I4(5), "5", "5"},
      {Int(-6), "-6", "-6"},
      {UI1(7), "7", "7"},
      {UI2(8), "8", "8"},
      {UI4(4294967295u), "4294967295", "4294967295"},
      {I8(-9000000000), "-9000000000", "-9000000000"},
      {UI8(9000000000), "9000000000", "9000000000"},
      {Bool(true), "1", "1"},
      {R4(0.1f), "0.100000001", "0.100000001"},
      {R8(0.1), "0.10000000000000001", "0.10000000000000001"},
      {Cy(-12345), "-1.2345", "-1.2345"},
      {Cy(INT64_MIN), "-922337203685477.5808", "-922337203685477.5808"},
      {Date(kMay4), "2026-05-04", "'2026-05-04'"},
      {Date(kTime130709), "13:07:09:000", "'13:07:09:000'"},
      {Date(kMay4 + kTime130709), "2026-05-04 13:07:09:000", "'2026-05-04 13:07:09:000'"},
      {Date(0.0), "1899-12-30 00:00:00:000", "'1899-12-30 00:00:00:000'"},
      {Date(-1.25), "1899-12-29 06:00:00:000", "'1899-12-29 06:00:00:000'"},
      {Text("O'Brien"), "O'Brien", "'O''Brien'"},
      {Text("a\\\r\nb"), "a\\\r\nb", "'a\\\\\r\n\r\nb'"},
      {Text("a\\\nb"), "a\\\nb", "'a\\\\\n\nb'"},
      {Text("a\\b\r\n"), "a\\b\r\n", "'a\\b\r\n'"},
      {Text(""), "", "''"},
      {Dec(true, 2, 0, 150), "-1.5", "-1.5"},
      {Bytes({0, 0xAB}), "0x00AB", "0x00AB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AsStringForSql(c.value), c.plain) << "vt " << c.value.vt;
    EXPECT_EQ(AsQuotedStringForSql(c.value), c.quoted) << "vt " << c.value.vt;
  }
  // Both forms must fail with the description that names AsStringForSql.
  const ComFailure failures[] = {
      {Empty(), DISP_E_BADVARTYPE, "AsStringForSql unexpected VARTYPE 0."},
      {Error(E_FAIL), DISP_E_BADVARTYPE, "AsStringForSql unexpected VARTYPE 10."},
      {UInt(1), DISP_E_BADVARTYPE, "AsStringForSql unexpected VARTYPE 23."},
      {I1(1), DISP_E_BADVARTYPE, "AsStringForSql unexpected VARTYPE 16."},
      {Dec(false, 29, 0, 1), E_INVALIDARG, "DECIMAL conversion to string"},
  };
  for (const ComFailure& c : failures) {
    ExpectComError([&] { AsStringForSql(c.value); }, c.hr, c.text);
    ExpectComError([&] { AsQuotedStringForSql(c.value); }, c.hr, c.text);
  }
}

// VarBool returns its default for null, returns the value for a bool and throws for anything else,
// even an I4. VarString takes only text and, unlike AsString, throws for null.
TEST_F(VariantUtilsTest, StrictAccessors) {
  EXPECT_TRUE(VarBool(Null(), true));
  EXPECT_FALSE(VarBool(Null(), false));
  EXPECT_TRUE(VarBool(Bool(true), false));
  EXPECT_FALSE(VarBool(Bool(false), true));
  EXPECT_EQ(VarString(Text("x")), "x");
  ExpectComError([] { VarBool(I4(1), false); }, DISP_E_BADVARTYPE, "VarBool unexpected VARTYPE 3.");
  ExpectComError([] { VarString(Null()); }, DISP_E_BADVARTYPE, "VarString unexpected VARTYPE 1.");
}

// The field lookup ignores case, since "name" finds "Name". VarLong takes VT_INT as well as I4,
// and VarDateTime returns the stored DATE unchanged with a valid status.
TEST_F(VariantUtilsTest, RecordsetFields) {
  FakeRecordset recordset;
  recordset.SetField("Number", I4(12));
  recordset.SetField("Count", Int(-3));
  recordset.SetField("Stamp", Date(kMay4));
  recordset.SetField("Name", Text("abc"));
  EXPECT_EQ(AsString(GetFieldValue(&recordset, "name")), "abc");
  EXPECT_EQ(VarLong(&recordset, "Number"), 12);
  EXPECT_EQ(VarLong(&recordset, "Count"), -3);
  const COleDateTime stamp = VarDateTime(&recordset, "Stamp");
  EXPECT_EQ(stamp.GetStatus(), COleDateTime::valid);
  EXPECT_EQ(stamp.m_dt, kMay4);

  const HRESULT notFound = MakeHResult(0x800A0CC1u);
  const std::string missing =
      "`Missing`: Item cannot be found in the collection corresponding to the requested name or ordinal.";
  // A missing field raises notFound with a description that starts with the field name in
  // backquotes, whether looked up directly or through VarLong. A wrong type names the accessor and
  // the vt (8 for text, 3 for I4). A null recordset gives E_POINTER with an empty description.
  ExpectComError([&] { GetFieldValue(&recordset, "Missing"); }, notFound, missing);
  ExpectComError([&] { VarLong(&recordset, "Missing"); }, notFound, missing);
  ExpectComError([&] { VarLong(&recordset, "Name"); }, DISP_E_BADVARTYPE, "VarLong unexpected VARTYPE 8.");
  ExpectComError([&] { VarDateTime(&recordset, "Number"); }, DISP_E_BADVARTYPE, "VarDateTime unexpected VARTYPE 3.");
  ExpectComError([&] { GetFieldValue(nullptr, "Number"); }, E_POINTER, "");

  // Any other provider failure comes with the provider's own description.
  recordset.FailWith(E_FAIL, "Connection lost");
  ExpectComError([&] { GetFieldValue(&recordset, "Number"); }, E_FAIL, "Connection lost");
}

// The minus goes before the currency sign. At least two decimals are shown, and up to four are
// kept while they are nonzero: 12345 gives $1.2345 and 5000 gives $0.50. Grouping by thousands is
// optional. For example, -12345675000 / 10000 = -1234567.5, which prints as "-$1,234,567.50". Both
// int64 limits print exactly.
TEST_F(VariantUtilsTest, FormatCurrency) {
  struct Case {
    int64_t tenThousandths;
    bool separators;
    const char* text;
  };
  const Case cases[] = {
      {-12345675000, true, "-$1,234,567.50"},
      {-12345675000, false, "-$1234567.50"},
      {120000, true, "$12.00"},
      {5000, true, "$0.50"},
      {12345, true, "$1.2345"},
      {1000000000, true, "$100,000.00"},
      {10000000, true, "$1,000.00"},
      {9990000, true, "$999.00"},
      {0, true, "$0.00"},
      {INT64_MIN, true, "-$922,337,203,685,477.5808"},
      {INT64_MAX, true, "$922,337,203,685,477.5807"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatCurrency(COleCurrency(CY{c.tenThousandths}), c.separators), c.text);

  // This replaces the fixture's locale for the rest of the test, and TearDown clears it afterward.
  // The expected currency sign comes from that locale.
  FakeLocaleSource german(*FindLocaleEntry("de_DE"));
  SetLocaleSource(&german);
  EXPECT_EQ(FormatCurrency(COleCurrency(CY{-15000}), true),
            "-\x80"
            "1.50");
}

// Each byte becomes two uppercase digits after the prefix, and a count of 0 or null data gives the
// prefix alone. An array with no data gives "" without even the prefix. After a read, cLocks is
// back to 0, so the data was unlocked.
TEST(TextFunctionsTest, BytesToHexAndSafeArrayToHex) {
  const BYTE bytes[] = {10, 255, 0, 0x5A};
  EXPECT_EQ(BytesToHex(bytes, 2, "0x"), "0x0AFF");
  EXPECT_EQ(BytesToHex(bytes, 4, ""), "0AFF005A");
  EXPECT_EQ(BytesToHex(bytes, 0, "pre"), "pre");
  EXPECT_EQ(BytesToHex(nullptr, 5, "0x"), "0x");

  COleSafeArray array;
  EXPECT_EQ(SafeArrayToHex(array, "0x"), "");  // no data to reach
  ASSERT_EQ(array.CreateOneDim(VT_UI1, 3, bytes), S_OK);
  EXPECT_EQ(SafeArrayToHex(array, "x"), "x0AFF00");
  EXPECT_EQ(array.parray->cLocks, 0u);
}

// & is escaped first, so an existing entity is escaped again ("&lt;" becomes "&amp;lt;"). CRLF and
// lone LF become <br/>, a lone CR is kept, and null gives "".
TEST(TextFunctionsTest, EscapeHtml) {
  struct Case {
    const char* text;
    const char* escaped;
  };
  const Case cases[] = {
      {"a & b < c > d", "a &amp; b &lt; c &gt; d"},
      {"it's \"x\"", "it&#39;s &quot;x&quot;"},
      {"&lt;", "&amp;lt;"},
      {"one\r\ntwo\nthree\rfour", "one<br/>two<br/>three\rfour"},
      {"\r\n\r\n", "<br/><br/>"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EscapeHtml(c.text), c.escaped) << c.text;
  EXPECT_EQ(EscapeHtml(nullptr), "");
}

}  // namespace
