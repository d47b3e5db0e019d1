// Files carried as VARIANT byte arrays: checking and locking the array, loading and writing files.
#include "libraries/zqsystemutilitieslib/safearrayfileutils.h"

#include <memory>
#include <utility>

#include "libraries/errors/zqexception.h"
#include "libraries/zqsystemutilitieslib/fileutils.h"
#include "platform/com/comerror.h"

namespace {

// Unlocks an array's data when the scope ends.
class DataLock {
 public:
  explicit DataLock(SAFEARRAY* array) : array_(array) {}
  ~DataLock() {
    if (array_)
      SafeArrayUnaccessData(array_);
  }
  DataLock(const DataLock&) = delete;
  DataLock& operator=(const DataLock&) = delete;
  SAFEARRAY* Release() { return std::exchange(array_, nullptr); }

 private:
  SAFEARRAY* array_;
};

}  // namespace

DWORD AccessDataFromSafeArrayOfBytes(VARIANT& array, void** data) {
  // A value of another type holds no array, whatever its other fields say.
  SAFEARRAY* bytes = (array.vt & VT_ARRAY) ? array.parray : nullptr;
  if (!bytes)
    ZQ_THROW("AccessDataFromSafeArrayOfBytes: The given Safe Array does not exist");
  if (SafeArrayGetDim(bytes) != 1)
    ZQ_THROW(
        "AccessDataFromSafeArrayOfBytes: The given Safe Array has the wrong number of dimensions (expected 1 "
        "dimension)");
  if (SafeArrayGetElemsize(bytes) != 1)
    ZQ_THROW(
        "AccessDataFromSafeArrayOfBytes: The given Safe Array was an array of the wrong type elements "
        "(expected 1-byte elements)");
  LONG lower = 0, upper = 0;
  SafeArrayGetLBound(bytes, 1, &lower);
  SafeArrayGetUBound(bytes, 1, &upper);
  const DWORD min = static_cast<DWORD>(lower);
  const DWORD max = static_cast<DWORD>(upper);
  if (max < min)
    ZQ_THROW("AccessDataFromSafeArrayOfBytes: Invalid bounds (min: %u, max: %u) for Safe Array", min, max);
  const HRESULT hr = SafeArrayAccessData(bytes, data);
  if (FAILED(hr))
    _com_raise_error(hr);
  // Unsigned arithmetic: an empty array (upper bound -1 at lower bound 0) counts 0.
  return max - min + 1;
}

namespace FileUtils {

VARIANT LoadFileIntoSafeArrayOfBytes(CFile& file, BOOL withFileInfo, const FILETIME* modified) {
  std::unique_ptr<SAFEARRAY, HRESULT (*)(SAFEARRAY*)> array(nullptr, SafeArrayDestroy);
  std::unique_ptr<DataLock> lock;
  ReadFileForByteArray(file, withFileInfo, modified, [&](DWORD total) {
    array.reset(SafeArrayCreateVector(VT_UI1, 0, total));
    void* data = nullptr;
    if (!array || FAILED(SafeArrayAccessData(array.get(), &data)))
      ZQ_THROW("LoadFileIntoSafeArrayOfBytes: Could not access data from SafeArray");
    lock = std::make_unique<DataLock>(array.get());
    return static_cast<BYTE*>(data);
  });
  lock.reset();  // unlocked before the array can be handed on (or destroyed)
  return MakeVariantArray(array.release(), VT_UI1);
}

VARIANT LoadFileIntoSafeArrayOfBytes(const std::string& path, BOOL withFileInfo) {
  CFile file(path, CFile::modeRead | CFile::shareDenyNone);
  return LoadFileIntoSafeArrayOfBytes(file, withFileInfo, nullptr);
}

void CreateFileFromSafeArrayOfBytes(VARIANT& array, const std::string& path, BOOL withFileInfo) {
  void* data = nullptr;
  const DWORD size = AccessDataFromSafeArrayOfBytes(array, &data);
  DataLock lock(array.parray);
  CreateFileFromMemory(path, static_cast<const BYTE*>(data), size, withFileInfo);
}

}  // namespace FileUtils
