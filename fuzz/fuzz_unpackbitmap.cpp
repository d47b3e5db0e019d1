// Fuzz target: packed bitmap buffers, raw (first byte even) or as base64 text (first byte odd).
#include <cstddef>
#include <cstdint>
#include <string>

#include "libraries/zqcanfieldlinklib/canfieldrecords.h"
#include "libraries/zqsystemutilitieslib/bitmaputils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const size_t live = GdiLiveHandleCount();
  HBITMAP bitmap = (data[0] & 1) ? Base64ToBitmap(std::string(reinterpret_cast<const char*>(data + 1), size - 1))
                                 : UnpackBitmap(nullptr, data + 1, size - 1);
  if (bitmap) {
    // What was accepted packs again, with the full palette of its depth.
    BITMAP description{};
    GetObject(bitmap, sizeof description, &description);
    BYTE* packed = nullptr;
    const DWORD length = PackBitmap(nullptr, bitmap, &packed);
    if (length == 0 ||
        length != PackedBitmapBufferSize(description.bmWidth, description.bmHeight, description.bmBitsPixel))
      __builtin_trap();
    delete[] packed;
    DeleteObject(bitmap);
  }
  if (GdiLiveHandleCount() != live)
    __builtin_trap();
  return 0;
}
