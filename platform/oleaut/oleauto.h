// The OLE Automation value types the system passes around: VARIANT, DECIMAL, CY, DATE and SAFEARRAY.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/wintypes/wintypes.h"

using VARTYPE = uint16_t;
using DATE = double;  // days since 30 December 1899; the fraction is the time of day
using VARIANT_BOOL = int16_t;
using SCODE = int32_t;
using USHORT = uint16_t;

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_ARRAY = 0x2000,
};

// A currency amount in units of 1/10000.
struct CY {
  int64_t int64;
};

// A 96-bit unsigned mantissa with a sign and a power-of-ten scale (0 to 28).
struct DECIMAL {
  static constexpr BYTE kNegative = 0x80;
  uint16_t wReserved;
  BYTE scale;
  BYTE sign;
  uint32_t Hi32;
  uint64_t Lo64;
};

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

// An array of fixed-size elements with one or more dimensions. Created and
// destroyed only through the SafeArray functions below, which own pvData.
struct SAFEARRAY {
  USHORT cDims = 0;
  USHORT fFeatures = 0;
  ULONG cbElements = 0;
  ULONG cLocks = 0;
  void* pvData = nullptr;
  std::vector<SAFEARRAYBOUND> rgsabound;  // dimension 1 first
};

// An array of elements of type vt (VT_UI1, VT_I2, VT_I4, VT_R8, ... scalars
// only) with the given dimensions, zero-filled; null when vt is not a scalar
// type, there are no dimensions, or the size does not fit in 32 bits.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements);
// Fails with DISP_E_ARRAYISLOCKED while the data is locked; a null array is fine.
HRESULT SafeArrayDestroy(SAFEARRAY* array);
// A copy with the same shape and contents (not locked), into *copy.
HRESULT SafeArrayCopy(const SAFEARRAY* array, SAFEARRAY** copy);
// Locks the data and hands out its address; every success needs one unlock.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
UINT SafeArrayGetDim(const SAFEARRAY* array);
UINT SafeArrayGetElemsize(const SAFEARRAY* array);
// Bounds of a 1-based dimension.
HRESULT SafeArrayGetLBound(const SAFEARRAY* array, UINT dim, LONG* bound);
HRESULT SafeArrayGetUBound(const SAFEARRAY* array, UINT dim, LONG* bound);

// A self-typed value. VT_BSTR texts are held as 8-bit (Windows-1252) text;
// a VT_ARRAY value owns its array and copies of the value copy the array.
// The union members match the Automation names; only the one that vt selects
// is meaningful.
struct VARIANT {
  VARTYPE vt = VT_EMPTY;
  union {
    int8_t cVal;
    BYTE bVal;
    int16_t iVal;
    uint16_t uiVal;
    LONG lVal;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    int64_t llVal;
    uint64_t ullVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    CY cyVal;
    DATE date;
    DECIMAL decVal;
    SAFEARRAY* parray;
  };
  std::string bstrVal;

  VARIANT() : decVal{} {}
  VARIANT(const VARIANT& other);
  VARIANT(VARIANT&& other) noexcept;
  VARIANT& operator=(const VARIANT& other);
  VARIANT& operator=(VARIANT&& other) noexcept;
  ~VARIANT();
};

// Frees what the value owns (its text or array) and makes it VT_EMPTY. An
// array that is still locked is freed all the same, as the value owns it.
void VariantClear(VARIANT* value);

// Small builders for values of one type.
VARIANT MakeVariantShort(int16_t value);           // VT_I2
VARIANT MakeVariantInt(INT value);                 // VT_INT
VARIANT MakeVariantLong(LONG value);               // VT_I4
VARIANT MakeVariantBool(bool value);               // VT_BOOL: VARIANT_TRUE or VARIANT_FALSE
VARIANT MakeVariantFloat(float value);             // VT_R4
VARIANT MakeVariantDouble(double value);           // VT_R8
VARIANT MakeVariantDate(DATE date);                // VT_DATE
VARIANT MakeVariantText(const std::string& text);  // VT_BSTR
VARIANT MakeVariantNull();                         // VT_NULL
// VT_ERROR DISP_E_PARAMNOTFOUND: the value of an optional argument left out.
VARIANT MakeVariantMissing();
// A copy of size bytes at data (null only when size is 0) as a VT_ARRAY |
// VT_UI1 vector whose first index is lowerBound; VT_EMPTY when no array of
// that size can be made (4 GB or more).
VARIANT MakeVariantBytes(const void* data, size_t size, LONG lowerBound = 0);
// Takes over array; vt becomes VT_ARRAY | elementType.
VARIANT MakeVariantArray(SAFEARRAY* array, VARTYPE elementType);

// A value as the stand-ins' journals show an argument, on one line:
// "VT_EMPTY", "VT_BOOL:true", "VT_I2:0", "VT_I4:1", "VT_INT:5",
// "VT_DATE:45000.5", "VT_BSTR:\"text\"" (line ends as "\r" and "\n"),
// "omitted" (VT_ERROR DISP_E_PARAMNOTFOUND), "VT_ERROR:0x...", else "VT_<n>".
std::string JournalText(const VARIANT& value);

// The decimal's value as a double (the nearest one); E_INVALIDARG for a
// scale above 28.
HRESULT DecimalToDouble(const DECIMAL& value, double* result);
// The decimal as text in the invariant form: "-" for a negative non-zero value,
// the digits, and "." with the fraction digits when the fraction is not zero
// (trailing zeros dropped: 1.50 gives "1.5"). E_INVALIDARG for a scale above 28.
HRESULT DecimalToText(const DECIMAL& value, std::string* text);
