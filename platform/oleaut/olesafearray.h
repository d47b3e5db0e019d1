// COleSafeArray: a VARIANT that holds a SAFEARRAY, with one-dimensional helpers.
#pragma once

#include "platform/oleaut/oleauto.h"

class COleSafeArray : public VARIANT {
 public:
  COleSafeArray() = default;
  // A copy of value (its array is copied when it holds one).
  explicit COleSafeArray(const VARIANT& value) : VARIANT(value) {}

  // Replaces the contents with a new one-dimensional array of elements of vt,
  // copying `elements` of them from source when given. S_OK or a failure code.
  [[nodiscard]] HRESULT CreateOneDim(VARTYPE vt, DWORD elements, const void* source = nullptr, LONG lowerBound = 0);

  // Locks the array's data and hands out its address; each success needs UnaccessData.
  // Fails (E_INVALIDARG) when the value holds no array.
  HRESULT AccessData(void** data);
  HRESULT UnaccessData();

  UINT GetDim() const;
  UINT GetElemSize() const;
  // Number of elements of the first dimension; 0 without an array.
  DWORD GetOneDimSize() const;
};
