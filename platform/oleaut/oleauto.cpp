// The OLE Automation value types: SAFEARRAY storage and locking, VARIANT ownership.
#include "platform/oleaut/oleauto.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

namespace {

// Past this many nested locks SafeArrayAccessData answers E_UNEXPECTED instead of counting
// further.
constexpr ULONG kMaxLocks = 0xFFFF;

// Element size of the scalar types an array may hold; 0 for the others.
ULONG ElementSize(VARTYPE vt) {
  // Only fixed-size scalars are listed; VT_BSTR, VT_VARIANT, VT_DISPATCH and VT_UNKNOWN fall to 0,
  // so SafeArrayCreate refuses them.
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_R4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
      return 4;
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_I8:
    case VT_UI8:
      return 8;
    case VT_DECIMAL:
      return 16;
    default:
      return 0;
  }
}

// Total bytes of the array's data, or false when it exceeds 32 bits.
bool DataSize(const SAFEARRAY& array, uint64_t& size) {
  // The running product stays below 2^32 before each multiply by a 32-bit count, so the 64-bit
  // value cannot wrap; 8-byte elements in 1000 by 1000 give 8000000 bytes.
  size = array.cbElements;
  for (const SAFEARRAYBOUND& bound : array.rgsabound) {
    size *= bound.cElements;
    if (size > 0xFFFFFFFFull)
      return false;
  }
  return true;
}

// Allocates zeroed data; never a null pointer, even for no elements, so that
// callers may hand it to memcpy with a zero length.
void* AllocateData(uint64_t size) { return std::calloc(size == 0 ? 1 : static_cast<size_t>(size), 1); }

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* bounds) {
  const ULONG elementSize = ElementSize(vt);
  // cDims is stored in a USHORT, hence the 0xFFFF cap; bounds must hold cDims entries.
  if (elementSize == 0 || cDims == 0 || cDims > 0xFFFF || !bounds)
    return nullptr;
  auto* array = new SAFEARRAY;
  array->cDims = static_cast<USHORT>(cDims);
  array->cbElements = elementSize;
  array->rgsabound.assign(bounds, bounds + cDims);
  uint64_t size = 0;
  // A zero-length dimension gives size 0 and still a one-byte buffer; on either failure the
  // half-built array is deleted.
  if (!DataSize(*array, size) || !(array->pvData = AllocateData(size))) {
    delete array;
    return nullptr;
  }
  return array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
  // Brace order follows SAFEARRAYBOUND: the count first, then the lower bound.
  const SAFEARRAYBOUND bound{elements, lowerBound};
  return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (!array)
    return S_OK;
  // A locked array is left intact and stays the caller's.
  if (array->cLocks != 0)
    return DISP_E_ARRAYISLOCKED;
  std::free(array->pvData);
  delete array;
  return S_OK;
}

HRESULT SafeArrayCopy(const SAFEARRAY* array, SAFEARRAY** copy) {
  if (!copy)
    return E_INVALIDARG;
  *copy = nullptr;
  if (!array)
    return S_OK;
  uint64_t size = 0;
  if (!DataSize(*array, size))
    return E_INVALIDARG;
  // Shape, element size and bounds come from the source; the lock count and data pointer are
  // replaced next, so the copy starts unlocked and owns its own buffer.
  auto* result = new SAFEARRAY(*array);
  result->cLocks = 0;
  result->pvData = AllocateData(size);
  if (!result->pvData) {
    delete result;
    return E_OUTOFMEMORY;
  }
  if (size != 0)
    std::memcpy(result->pvData, array->pvData, static_cast<size_t>(size));
  *copy = result;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (!array || !data)
    return E_INVALIDARG;
  // Each success raises cLocks, which SafeArrayDestroy checks, so every access must be paired with
  // one unaccess.
  if (array->cLocks >= kMaxLocks)
    return E_UNEXPECTED;
  ++array->cLocks;
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) {
  if (!array)
    return E_INVALIDARG;
  // An unlock with no matching lock is reported rather than wrapping the count below zero.
  if (array->cLocks == 0)
    return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

UINT SafeArrayGetDim(const SAFEARRAY* array) { return array ? array->cDims : 0; }

UINT SafeArrayGetElemsize(const SAFEARRAY* array) { return array ? array->cbElements : 0; }

HRESULT SafeArrayGetLBound(const SAFEARRAY* array, UINT dim, LONG* bound) {
  if (!array || !bound)
    return E_INVALIDARG;
  // Dimensions are 1-based here but rgsabound is 0-based, hence dim - 1.
  if (dim < 1 || dim > array->cDims)
    return DISP_E_BADINDEX;
  *bound = array->rgsabound[dim - 1].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(const SAFEARRAY* array, UINT dim, LONG* bound) {
  if (!array || !bound)
    return E_INVALIDARG;
  if (dim < 1 || dim > array->cDims)
    return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& b = array->rgsabound[dim - 1];
  // Unsigned arithmetic: an empty array at lower bound 0 has the upper bound -1.
  *bound = static_cast<LONG>(static_cast<ULONG>(b.lLbound) + b.cElements - 1u);
  return S_OK;
}

// The 16-byte decVal spans every union member, so scalars and the array pointer come along; an
// array pointer is then replaced by a deep copy, and a failed copy throws std::bad_alloc.
VARIANT::VARIANT(const VARIANT& other) : vt(other.vt), decVal(other.decVal), bstrVal(other.bstrVal) {
  if (vt & VT_ARRAY) {
    SAFEARRAY* copy = nullptr;
    if (SafeArrayCopy(other.parray, &copy) != S_OK)
      throw std::bad_alloc();
    parray = copy;
  }
}

// The source is left VT_EMPTY so its destructor cannot free the array pointer now held here.
VARIANT::VARIANT(VARIANT&& other) noexcept : vt(other.vt), decVal(other.decVal), bstrVal(std::move(other.bstrVal)) {
  other.vt = VT_EMPTY;
  other.decVal = DECIMAL{};
}

VARIANT& VARIANT::operator=(const VARIANT& other) {
  if (this != &other) {
    // Copy first, then move in: if copying the array throws, this value is untouched.
    VARIANT copy(other);
    *this = std::move(copy);
  }
  return *this;
}

VARIANT& VARIANT::operator=(VARIANT&& other) noexcept {
  if (this != &other) {
    // This value's own array is freed before the other's is taken over.
    VariantClear(this);
    vt = other.vt;
    decVal = other.decVal;
    bstrVal = std::move(other.bstrVal);
    other.vt = VT_EMPTY;
    other.decVal = DECIMAL{};
    other.bstrVal.clear();
  }
  return *this;
}

VARIANT::~VARIANT() { VariantClear(this); }

void VariantClear(VARIANT* value) {
  if (!value)
    return;
  if ((value->vt & VT_ARRAY) && value->parray) {
    // Zeroing the count is what lets SafeArrayDestroy get past its lock check.
    value->parray->cLocks = 0;
    SafeArrayDestroy(value->parray);
  }
  value->vt = VT_EMPTY;
  value->decVal = DECIMAL{};
  value->bstrVal.clear();
}

namespace {

// A value of type vt whose union member holds value.
template <typename T>
VARIANT MakeTyped(VARTYPE vt, T VARIANT::*member, std::type_identity_t<T> value) {
  VARIANT v;
  v.vt = vt;
  // type_identity_t keeps value out of deduction, so T comes from the member pointer alone and an
  // argument of another type converts to it.
  v.*member = value;
  return v;
}

}  // namespace

VARIANT MakeVariantShort(int16_t value) { return MakeTyped(VT_I2, &VARIANT::iVal, value); }
VARIANT MakeVariantInt(INT value) { return MakeTyped(VT_INT, &VARIANT::intVal, value); }
VARIANT MakeVariantLong(LONG value) { return MakeTyped(VT_I4, &VARIANT::lVal, value); }
VARIANT MakeVariantBool(bool value) {
  return MakeTyped(VT_BOOL, &VARIANT::boolVal, value ? VARIANT_TRUE : VARIANT_FALSE);
}
VARIANT MakeVariantFloat(float value) { return MakeTyped(VT_R4, &VARIANT::fltVal, value); }
VARIANT MakeVariantDouble(double value) { return MakeTyped(VT_R8, &VARIANT::dblVal, value); }
VARIANT MakeVariantDate(DATE date) { return MakeTyped(VT_DATE, &VARIANT::date, date); }
VARIANT MakeVariantMissing() { return MakeTyped(VT_ERROR, &VARIANT::scode, DISP_E_PARAMNOTFOUND); }

std::string JournalText(const VARIANT& v) {
  char buffer[64];
  switch (v.vt) {
    case VT_EMPTY:
      return "VT_EMPTY";
    case VT_BOOL:
      // Any non-zero boolVal prints as true, not only VARIANT_TRUE.
      return v.boolVal ? "VT_BOOL:true" : "VT_BOOL:false";
    case VT_I2:
      return "VT_I2:" + std::to_string(v.iVal);
    case VT_I4:
      return "VT_I4:" + std::to_string(v.lVal);
    case VT_INT:
      return "VT_INT:" + std::to_string(v.intVal);
    case VT_DATE:
      // %.17g gives enough significant digits to read back the same double.
      snprintf(buffer, sizeof buffer, "VT_DATE:%.17g", v.date);
      return buffer;
    case VT_BSTR: {
      // Each entry stays one line of a journal file.
      std::string text = "VT_BSTR:\"";
      for (char c : v.bstrVal)
        text += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
      return text + "\"";
    }
    case VT_ERROR:
      if (v.scode == DISP_E_PARAMNOTFOUND)
        return "omitted";
      snprintf(buffer, sizeof buffer, "VT_ERROR:0x%08X", static_cast<unsigned>(v.scode));
      return buffer;
    default:
      // Any other type, arrays included, prints only its number: VT_ARRAY | VT_UI1 gives VT_8209.
      snprintf(buffer, sizeof buffer, "VT_%u", static_cast<unsigned>(v.vt));
      return buffer;
  }
}

VARIANT MakeVariantText(const std::string& text) {
  VARIANT value;
  value.vt = VT_BSTR;
  value.bstrVal = text;
  return value;
}

VARIANT MakeVariantNull() {
  VARIANT v;
  v.vt = VT_NULL;
  return v;
}

VARIANT MakeVariantBytes(const void* data, size_t size, LONG lowerBound) {
  // SAFEARRAYBOUND counts elements in a ULONG, so a larger size gives VT_EMPTY instead of a
  // truncated count.
  if (size > std::numeric_limits<ULONG>::max())
    return VARIANT();
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, lowerBound, static_cast<ULONG>(size));
  if (array == nullptr)
    return VARIANT();
  // The copy is skipped for no bytes, where data may be null.
  if (size > 0)
    std::memcpy(array->pvData, data, size);
  // The returned value owns the array from here and frees it when cleared.
  return MakeVariantArray(array, VT_UI1);
}

VARIANT MakeVariantArray(SAFEARRAY* array, VARTYPE elementType) {
  VARIANT value;
  // A null array is accepted; VariantClear then skips it.
  value.vt = static_cast<VARTYPE>(VT_ARRAY | elementType);
  value.parray = array;
  return value;
}

namespace {

constexpr BYTE kMaxDecimalScale = 28;

unsigned __int128 DecimalMantissa(const DECIMAL& value) {
  // Hi32 holds bits 64 to 95 of the mantissa and Lo64 bits 0 to 63.
  return (static_cast<unsigned __int128>(value.Hi32) << 64) | value.Lo64;
}

}  // namespace

HRESULT DecimalToDouble(const DECIMAL& value, double* result) {
  if (!result || value.scale > kMaxDecimalScale)
    return E_INVALIDARG;
  // 18446744073709551616 is 2^64, the weight of Hi32.
  double number = static_cast<double>(value.Hi32) * 18446744073709551616.0 + static_cast<double>(value.Lo64);
  // One division per scale step: mantissa 12345 with scale 2 gives 123.45, within double rounding.
  for (BYTE i = 0; i < value.scale; ++i)
    number /= 10.0;
  *result = (value.sign & DECIMAL::kNegative) ? -number : number;
  return S_OK;
}

HRESULT DecimalToText(const DECIMAL& value, std::string* text) {
  if (!text || value.scale > kMaxDecimalScale)
    return E_INVALIDARG;
  unsigned __int128 mantissa = DecimalMantissa(value);
  std::string digits;
  do {
    // Digits are built from the least significant; the do-while makes a zero mantissa still yield
    // "0".
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(mantissa % 10)));
    mantissa /= 10;
  } while (mantissa != 0);
  // Pads so at least one digit precedes the point: mantissa 5, scale 3 gives "5", padded to
  // "0005", whole "0", fraction "005", text "0.005".
  if (digits.size() <= value.scale)
    digits.insert(0, value.scale + 1 - digits.size(), '0');
  const std::string whole = digits.substr(0, digits.size() - value.scale);
  std::string fraction = digits.substr(digits.size() - value.scale);
  // An all-zero fraction vanishes entirely, so mantissa 300 with scale 2 gives "3".
  while (!fraction.empty() && fraction.back() == '0')
    fraction.pop_back();
  std::string result;
  // No minus sign for a negative zero, such as mantissa 0 with the sign bit set.
  if ((value.sign & DECIMAL::kNegative) && (whole != "0" || !fraction.empty()))
    result = "-";
  result += whole;
  if (!fraction.empty())
    result += "." + fraction;
  *text = result;
  return S_OK;
}
