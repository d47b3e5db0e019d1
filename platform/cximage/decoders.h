// The image decoders behind CxImage, one per format, each writing 4-byte pixels top-down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/wintypes/wintypes.h"

namespace cximage {

struct DecodedImage {
  int width = 0;
  int height = 0;
  std::vector<BYTE> pixels;  // blue, green, red, alpha; rows top-down

  // Sizes the image after checking each side and the pixel count against
  // kMaxBitmapPixels; every decoder calls it before it touches pixel memory.
  bool Allocate(int64_t width, int64_t height, std::string& error);
  BYTE* Pixel(int x, int y) { return pixels.data() + (static_cast<size_t>(y) * width + x) * 4; }
};

// Each returns false with a message in error for a refused, truncated or corrupt file.
[[nodiscard]] bool DecodeBmp(const BYTE* data, size_t size, DecodedImage& image, std::string& error);
[[nodiscard]] bool DecodePcx(const BYTE* data, size_t size, DecodedImage& image, std::string& error);
[[nodiscard]] bool DecodePng(const BYTE* data, size_t size, DecodedImage& image, std::string& error);
[[nodiscard]] bool DecodeJpeg(const BYTE* data, size_t size, DecodedImage& image, std::string& error);
[[nodiscard]] bool DecodeTiff(const BYTE* data, size_t size, DecodedImage& image, std::string& error);
[[nodiscard]] bool DecodeGif(const BYTE* data, size_t size, DecodedImage& image, std::string& error);

// Whether compressed data of dataBytes bytes can make pixelCount pixels when
// each byte makes at most pixelsPerByte of them. Decoders ask it before they
// allocate, so a few bytes that declare a huge picture are refused at once
// rather than after the whole picture was allocated and zeroed.
inline bool DataCanHold(int64_t pixelCount, size_t dataBytes, int64_t pixelsPerByte) {
  return pixelCount / pixelsPerByte <= static_cast<int64_t>(dataBytes);
}

// Library messages that are not failures of their own go to the debugger output.
void LogLibraryMessage(const char* library, const char* text);

// Little-endian reads; callers check the length first.
inline uint16_t Read16(const BYTE* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Read32(const BYTE* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace cximage
