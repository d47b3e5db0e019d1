// The imaging kit's image: reading the file, choosing the decoder and making a bitmap.
#include "platform/cximage/cximage.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/cximage/decoders.h"
#include "platform/debugoutput/debugoutput.h"

namespace cximage {

bool DecodedImage::Allocate(int64_t newWidth, int64_t newHeight, std::string& error) {
  if (newWidth <= 0 || newHeight <= 0) {
    error = "image has no pixels";
    return false;
  }
  if (newWidth > kMaxBitmapPixels || newHeight > kMaxBitmapPixels || newWidth * newHeight > kMaxBitmapPixels) {
    error = "image is larger than the pixel maximum";
    return false;
  }
  try {
    pixels.assign(static_cast<size_t>(newWidth * newHeight) * 4, 0);
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    return false;
  }
  width = static_cast<int>(newWidth);
  height = static_cast<int>(newHeight);
  return true;
}

void LogLibraryMessage(const char* library, const char* text) {
  const std::string line = std::string(library) + ": " + (text ? text : "") + "\n";
  OutputDebugStringA(line.c_str());
}

}  // namespace cximage

namespace {

bool ReadWholeFile(const std::string& path, std::vector<BYTE>& data, std::string& error) {
  struct Close {
    void operator()(FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<FILE, Close> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    error = "cannot open the file";
    return false;
  }
  try {
    BYTE chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
      if (data.size() + got > kMaxImageFileBytes) {
        error = "file is too large";
        return false;
      }
      data.insert(data.end(), chunk, chunk + got);
    }
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    return false;
  }
  if (std::ferror(file.get())) {
    error = "cannot read the file";
    return false;
  }
  return true;
}

}  // namespace

DWORD CxImage::DetectFormat(const BYTE* data, size_t size) {
  auto starts = [&](const char* magic, size_t length) {
    return size >= length && std::memcmp(data, magic, length) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n", 8))
    return CXIMAGE_FORMAT_PNG;
  if (starts("\xFF\xD8\xFF", 3))
    return CXIMAGE_FORMAT_JPG;
  if (starts("GIF87a", 6) || starts("GIF89a", 6))
    return CXIMAGE_FORMAT_GIF;
  if (starts("II*\0", 4) || starts("MM\0*", 4))
    return CXIMAGE_FORMAT_TIF;
  if (starts("BM", 2))
    return CXIMAGE_FORMAT_BMP;
  if (size >= 128 && data[0] == 0x0A && data[1] <= 5 && data[2] == 1)
    return CXIMAGE_FORMAT_PCX;
  return CXIMAGE_FORMAT_UNKNOWN;
}

bool CxImage::Load(const std::string& path, DWORD format) {
  *this = CxImage();
  std::vector<BYTE> data;
  if (!ReadWholeFile(path, data, m_lastError))
    return false;
  return Decode(data.data(), data.size(), format);
}

bool CxImage::Decode(const BYTE* data, size_t size, DWORD format) {
  *this = CxImage();
  if (!data)
    size = 0;
  if (format == CXIMAGE_FORMAT_UNKNOWN)
    format = DetectFormat(data, size);
  using Decoder = bool (*)(const BYTE*, size_t, cximage::DecodedImage&, std::string&);
  Decoder decoder = nullptr;
  switch (format) {
    case CXIMAGE_FORMAT_BMP:
      decoder = cximage::DecodeBmp;
      break;
    case CXIMAGE_FORMAT_GIF:
      decoder = cximage::DecodeGif;
      break;
    case CXIMAGE_FORMAT_JPG:
      decoder = cximage::DecodeJpeg;
      break;
    case CXIMAGE_FORMAT_PNG:
      decoder = cximage::DecodePng;
      break;
    case CXIMAGE_FORMAT_TIF:
      decoder = cximage::DecodeTiff;
      break;
    case CXIMAGE_FORMAT_PCX:
      decoder = cximage::DecodePcx;
      break;
    default:
      m_lastError = "unknown image format";
      return false;
  }
  cximage::DecodedImage image;
  std::string error;
  if (!decoder(data, size, image, error) || image.width <= 0) {
    m_lastError = error.empty() ? "cannot decode the image" : error;
    return false;
  }
  m_width = image.width;
  m_height = image.height;
  m_pixels = std::move(image.pixels);
  m_type = format;
  return true;
}

RGBQUAD CxImage::GetPixelColor(int x, int y) const {
  if (x < 0 || y < 0 || x >= m_width || y >= m_height)
    return RGBQUAD{0, 0, 0, 0};
  const BYTE* p = m_pixels.data() + (static_cast<size_t>(y) * m_width + x) * 4;
  return RGBQUAD{p[0], p[1], p[2], p[3]};
}

HBITMAP CxImage::MakeBitmap(HDC dc) const {
  if (!IsValid())
    return nullptr;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = m_width;
  info.bmiHeader.biHeight = m_height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits);
  if (!bitmap)
    return nullptr;
  const size_t stride = static_cast<size_t>(DibStride(m_width, 24));
  for (int y = 0; y < m_height; ++y) {
    BYTE* row = static_cast<BYTE*>(bits) + static_cast<size_t>(m_height - 1 - y) * stride;
    const BYTE* in = m_pixels.data() + static_cast<size_t>(y) * m_width * 4;
    for (int x = 0; x < m_width; ++x)
      std::memcpy(row + x * 3, in + x * 4, 3);
  }
  return bitmap;
}
