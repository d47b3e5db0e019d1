// Tests' helpers: a patterned bitmap, and a bitmap's packed form as a byte vector.
#pragma once

#include <cstddef>
#include <vector>

#include "libraries/zqsystemutilitieslib/bitmaputils.h"

// PackBitmap's buffer for bitmap, copied out and freed.
inline std::vector<BYTE> PackedBitmapBytes(HBITMAP bitmap) {
  BYTE* buffer = nullptr;
  const DWORD length = PackBitmap(nullptr, bitmap, &buffer);
  std::vector<BYTE> result(buffer, buffer + length);
  delete[] buffer;
  return result;
}

// A bitmap of width x height pixels at bitCount bits, with a colour table
// (used below 16 bits) whose entry i is blue i, green 255 - i, red 7 * i, and
// pixel bytes that differ from row to row and byte to byte, shifted by seed so
// that two bitmaps of one size can differ; each row's padding stays zero. Null
// when the bitmap cannot be made.
inline HBITMAP MakePatternedBitmap(int width, int height, int bitCount, int seed = 0) {
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, static_cast<WORD>(bitCount), BI_RGB, 0, 0, 0, 0, 0};
  for (int i = 0; i < 256; ++i)
    info.bmiColors[i] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(255 - i), static_cast<BYTE>(i * 7), 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits);
  if (bitmap == nullptr)
    return nullptr;
  const size_t stride = static_cast<size_t>(DibStride(width, bitCount));
  const size_t used = (static_cast<size_t>(width) * bitCount + 7) / 8;
  for (int y = 0; y < height; ++y)
    for (size_t b = 0; b < used; ++b)
      static_cast<BYTE*>(bits)[y * stride + b] = static_cast<BYTE>(y * 13 + b * 29 + 5 + seed);
  return bitmap;
}
