// Tests of SAFEARRAY storage and locking, VARIANT ownership, DECIMAL and currency texts.
#include "platform/oleaut/oleauto.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/oleaut/olecurrency.h"
#include "platform/oleaut/olesafearray.h"

namespace {

// Checks the automation layer through its public calls, mostly with tables of cases run in loops.
// The SAFEARRAY tests cover the bounds of vectors, including an empty one whose upper bound is
// lower - 1, and element sizes. They also check that unsupported element types and sizes over 4 GB
// yield null, and that a locked array refuses destruction until it is unlocked once. The VARIANT
// tests check that copies get their own array, that a move leaves VT_EMPTY behind, and that each
// builder sets type and payload. Other tests cover DECIMAL text and doubles up to the 96-bit
// maximum and scale 28, currency text at both int64 extremes, and the one-line journal text of
// each variant type.
TEST(SafeArrayTest, BoundsOfVectors) {
  struct Case {
    LONG lower;
    ULONG count;
    LONG upper;
  };
  const Case cases[] = {{0, 3, 2}, {0, 0, -1}, {1, 1, 1}, {-3, 2, -2}};
  for (const Case& c : cases) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, c.lower, c.count);
    ASSERT_NE(array, nullptr);
    LONG lower = 99, upper = 99;
    EXPECT_EQ(SafeArrayGetLBound(array, 1, &lower), 0);
    EXPECT_EQ(SafeArrayGetUBound(array, 1, &upper), 0);
    EXPECT_EQ(lower, c.lower);
    EXPECT_EQ(upper, c.upper) << c.lower << " " << c.count;
    EXPECT_EQ(SafeArrayGetUBound(array, 2, &upper), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayDestroy(array), 0);
  }
}

TEST(SafeArrayTest, ElementSizesAndUnsupportedTypes) {
  const std::pair<VARTYPE, UINT> sizes[] = {{VT_UI1, 1}, {VT_I2, 2}, {VT_I4, 4}, {VT_R8, 8}, {VT_DECIMAL, 16}};
  for (auto [vt, size] : sizes) {
    SAFEARRAY* array = SafeArrayCreateVector(vt, 0, 2);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(SafeArrayGetElemsize(array), size);
    EXPECT_EQ(SafeArrayGetDim(array), 1u);
    SafeArrayDestroy(array);
  }
  EXPECT_EQ(SafeArrayCreateVector(VT_BSTR, 0, 2), nullptr);
  EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 2), nullptr);
  // More than 4 GB of data cannot be described.
  const SAFEARRAYBOUND huge[] = {{0x10000, 0}, {0x10000, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_I2, 2, huge), nullptr);
}

TEST(SafeArrayTest, LockedArrayCannotBeDestroyed) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 4);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(array, &data), 0);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(array), 0);
  EXPECT_NE(SafeArrayUnaccessData(array), 0);  // not locked any more
  EXPECT_EQ(SafeArrayDestroy(array), 0);
  EXPECT_NE(SafeArrayAccessData(nullptr, &data), 0);
}

TEST(VariantTest, CopiesOwnTheirArrayAndText) {
  COleSafeArray bytes;
  const BYTE source[] = {1, 2, 3};
  ASSERT_EQ(bytes.CreateOneDim(VT_UI1, 3, source), 0);
  VARIANT copy = bytes;
  ASSERT_NE(copy.parray, bytes.parray);
  static_cast<BYTE*>(copy.parray->pvData)[0] = 9;
  EXPECT_EQ(static_cast<BYTE*>(bytes.parray->pvData)[0], 1);
  EXPECT_EQ(copy.vt, VT_ARRAY | VT_UI1);

  VARIANT moved = std::move(copy);
  EXPECT_EQ(copy.vt, VT_EMPTY);
  EXPECT_EQ(static_cast<BYTE*>(moved.parray->pvData)[0], 9);

  moved = MakeVariantText("abc");  // frees the array (checked by the sanitizers)
  EXPECT_EQ(moved.vt, VT_BSTR);
  EXPECT_EQ(moved.bstrVal, "abc");
  VariantClear(&moved);
  EXPECT_EQ(moved.vt, VT_EMPTY);
  EXPECT_TRUE(moved.bstrVal.empty());
}

TEST(VariantTest, BuildersSetTypeAndValue) {
  EXPECT_EQ(MakeVariantShort(-2).vt, VT_I2);
  EXPECT_EQ(MakeVariantShort(-2).iVal, -2);
  EXPECT_EQ(MakeVariantInt(INT32_MIN).vt, VT_INT);
  EXPECT_EQ(MakeVariantInt(INT32_MIN).intVal, INT32_MIN);
  EXPECT_EQ(MakeVariantLong(INT32_MAX).vt, VT_I4);
  EXPECT_EQ(MakeVariantLong(INT32_MAX).lVal, INT32_MAX);
  EXPECT_EQ(MakeVariantFloat(1.5f).vt, VT_R4);
  EXPECT_EQ(MakeVariantFloat(1.5f).fltVal, 1.5f);
  EXPECT_EQ(MakeVariantDouble(-0.5).vt, VT_R8);
  EXPECT_EQ(MakeVariantDouble(-0.5).dblVal, -0.5);
  EXPECT_EQ(MakeVariantDate(2.25).vt, VT_DATE);
  EXPECT_EQ(MakeVariantDate(2.25).date, 2.25);
  EXPECT_EQ(MakeVariantText("a\x80").vt, VT_BSTR);
  EXPECT_EQ(MakeVariantText("a\x80").bstrVal, "a\x80");
  EXPECT_EQ(MakeVariantNull().vt, VT_NULL);
  // Automation's true is all bits set, not 1.
  EXPECT_EQ(MakeVariantBool(true).vt, VT_BOOL);
  EXPECT_EQ(MakeVariantBool(true).boolVal, VARIANT_TRUE);
  EXPECT_EQ(MakeVariantBool(false).boolVal, VARIANT_FALSE);
  const VARIANT missing = MakeVariantMissing();
  EXPECT_EQ(missing.vt, VT_ERROR);
  EXPECT_EQ(missing.scode, DISP_E_PARAMNOTFOUND);
}

TEST(VariantTest, BytesAreCopiedIntoAVector) {
  const BYTE source[] = {7, 0, 255};
  const VARIANT bytes = MakeVariantBytes(source, sizeof source, -2);
  ASSERT_EQ(bytes.vt, VT_ARRAY | VT_UI1);
  ASSERT_NE(bytes.parray, nullptr);
  LONG lower = 0, upper = 0;
  EXPECT_EQ(SafeArrayGetLBound(bytes.parray, 1, &lower), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(bytes.parray, 1, &upper), S_OK);
  EXPECT_EQ(lower, -2);
  EXPECT_EQ(upper, 0);
  EXPECT_EQ(std::memcmp(bytes.parray->pvData, source, sizeof source), 0);

  const VARIANT none = MakeVariantBytes(nullptr, 0);
  ASSERT_EQ(none.vt, VT_ARRAY | VT_UI1);
  EXPECT_EQ(none.parray->rgsabound.at(0).cElements, 0u);
  // No array describes 4 GB; the size is refused before anything is read.
  EXPECT_EQ(MakeVariantBytes(source, size_t{1} << 32).vt, VT_EMPTY);
}

TEST(OleSafeArrayTest, OneDimensionalAccess) {
  COleSafeArray array;
  EXPECT_EQ(array.GetOneDimSize(), 0u);
  void* data = nullptr;
  EXPECT_NE(array.AccessData(&data), 0);  // no array yet
  ASSERT_EQ(array.CreateOneDim(VT_UI1, 5), 0);
  EXPECT_EQ(array.GetOneDimSize(), 5u);
  EXPECT_EQ(array.GetElemSize(), 1u);
  ASSERT_EQ(array.AccessData(&data), 0);
  EXPECT_EQ(std::memcmp(data, "\0\0\0\0\0", 5), 0);
  EXPECT_EQ(array.UnaccessData(), 0);
}

DECIMAL Decimal(bool negative, BYTE scale, uint32_t hi, uint64_t lo) {
  DECIMAL d{};
  d.sign = negative ? DECIMAL::kNegative : 0;
  d.scale = scale;
  d.Hi32 = hi;
  d.Lo64 = lo;
  return d;
}

TEST(DecimalTest, TextAndDouble) {
  struct Case {
    DECIMAL value;
    const char* text;
    double number;
  };
  const Case cases[] = {
      {Decimal(false, 0, 0, 0), "0", 0.0},
      {Decimal(true, 0, 0, 0), "0", 0.0},
      {Decimal(false, 2, 0, 150), "1.5", 1.5},
      {Decimal(true, 3, 0, 5), "-0.005", -0.005},
      {Decimal(false, 0, 0, 42), "42", 42.0},
      {Decimal(true, 2, 0, 12300), "-123", -123.0},
      {Decimal(false, 0, 1, 0), "18446744073709551616", 18446744073709551616.0},
      {Decimal(false, 0, 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF), "79228162514264337593543950335", 7.922816251426434e28},
      {Decimal(false, 28, 0, 1), "0.0000000000000000000000000001", 1e-28},
  };
  for (const Case& c : cases) {
    std::string text;
    double number = -1;
    ASSERT_EQ(DecimalToText(c.value, &text), 0);
    ASSERT_EQ(DecimalToDouble(c.value, &number), 0);
    EXPECT_EQ(text, c.text);
    EXPECT_DOUBLE_EQ(number, c.number) << c.text;
  }
  std::string text;
  double number = 0;
  EXPECT_NE(DecimalToText(Decimal(false, 29, 0, 1), &text), 0);
  EXPECT_NE(DecimalToDouble(Decimal(false, 29, 0, 1), &number), 0);
}

TEST(OleCurrencyTest, Format) {
  struct Case {
    int64_t units;  // in ten-thousandths
    const char* text;
  };
  const Case cases[] = {
      {120000, "12"},
      {5000, "0.5"},
      {12345, "1.2345"},
      {-12345675000, "-1234567.5"},
      {0, "0"},
      {INT64_MAX, "922337203685477.5807"},
      {INT64_MIN, "-922337203685477.5808"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(COleCurrency(CY{c.units}).Format(), c.text);
  COleCurrency status;
  status.SetStatus(COleCurrency::null);
  EXPECT_EQ(status.Format(), "");
  EXPECT_EQ(COleCurrency(12, 3400).m_cur.int64, 123400);
}

TEST(JournalTextTest, EachValueStaysOneLineAndShowsItsType) {
  struct Case {
    VARIANT value;
    const char* text;
  };
  VARIANT failure = MakeVariantMissing();
  failure.scode = E_FAIL;
  const Case cases[] = {
      {VARIANT(), "VT_EMPTY"},
      {MakeVariantBool(true), "VT_BOOL:true"},
      {MakeVariantShort(-1), "VT_I2:-1"},
      {MakeVariantLong(90), "VT_I4:90"},
      {MakeVariantInt(5), "VT_INT:5"},
      {MakeVariantDate(45000.5), "VT_DATE:45000.5"},
      {MakeVariantText("a\r\nb"), "VT_BSTR:\"a\\r\\nb\""},
      {MakeVariantMissing(), "omitted"},
      {failure, "VT_ERROR:0x80004005"},
      {MakeVariantNull(), "VT_1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(JournalText(c.value), c.text);
}

}  // namespace
