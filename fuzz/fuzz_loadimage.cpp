// Fuzz target: every image loader; the first byte picks the format (0 detects it from the content).
#include <cstddef>
#include <cstdint>

#include "platform/cximage/cximage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  static const DWORD formats[] = {CXIMAGE_FORMAT_UNKNOWN, CXIMAGE_FORMAT_BMP, CXIMAGE_FORMAT_GIF, CXIMAGE_FORMAT_JPG,
                                  CXIMAGE_FORMAT_PNG,     CXIMAGE_FORMAT_TIF, CXIMAGE_FORMAT_PCX};
  CxImage image;
  if (image.Decode(data + 1, size - 1, formats[data[0] % 7])) {
    if (!image.IsValid() || static_cast<uint64_t>(image.GetWidth()) * image.GetHeight() > kMaxBitmapPixels)
      __builtin_trap();
    image.GetPixelColor(static_cast<int>(image.GetWidth()) - 1, static_cast<int>(image.GetHeight()) - 1);
  }
  return 0;
}
