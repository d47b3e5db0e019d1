// Tests' helper: a bitmap's packed form as a byte vector.
#pragma once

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
