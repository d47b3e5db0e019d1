// COleSafeArray: creation of one-dimensional arrays and data access.
#include "platform/oleaut/olesafearray.h"

#include <cstring>

// Acts on the VARIANT that COleSafeArray derives from. CreateOneDim builds a vector and copies
// source into it, and only then clears the old contents and installs the array with VT_ARRAY added
// to vt, so a failed creation leaves the old value in place. The other methods test vt for
// VT_ARRAY, and some also test parray, before calling the SAFEARRAY functions. Each successful
// AccessData needs a matching UnaccessData.
HRESULT COleSafeArray::CreateOneDim(VARTYPE vt, DWORD elements, const void* source, LONG lowerBound) {
  SAFEARRAY* array = SafeArrayCreateVector(vt, lowerBound, elements);
  if (!array)
    return E_OUTOFMEMORY;
  if (source && elements != 0)
    std::memcpy(array->pvData, source, static_cast<size_t>(elements) * array->cbElements);
  VariantClear(this);
  this->vt = static_cast<VARTYPE>(VT_ARRAY | vt);
  parray = array;
  return S_OK;
}

HRESULT COleSafeArray::AccessData(void** data) {
  if (!(vt & VT_ARRAY) || !parray)
    return E_INVALIDARG;
  return SafeArrayAccessData(parray, data);
}

HRESULT COleSafeArray::UnaccessData() {
  if (!(vt & VT_ARRAY) || !parray)
    return E_INVALIDARG;
  return SafeArrayUnaccessData(parray);
}

UINT COleSafeArray::GetDim() const { return (vt & VT_ARRAY) ? SafeArrayGetDim(parray) : 0; }

UINT COleSafeArray::GetElemSize() const { return (vt & VT_ARRAY) ? SafeArrayGetElemsize(parray) : 0; }

DWORD COleSafeArray::GetOneDimSize() const {
  if (!(vt & VT_ARRAY) || !parray || parray->cDims == 0)
    return 0;
  return parray->rgsabound[0].cElements;
}
