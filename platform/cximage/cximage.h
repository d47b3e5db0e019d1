// The imaging kit: loading BMP, GIF, JPEG, PNG, TIFF and PCX files into an image and making a bitmap of it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/wintypes/wintypes.h"

// The kit's format numbers.
enum : DWORD {
  CXIMAGE_FORMAT_UNKNOWN = 0,  // detect from the file's first bytes
  CXIMAGE_FORMAT_BMP = 1,
  CXIMAGE_FORMAT_GIF = 2,
  CXIMAGE_FORMAT_JPG = 3,
  CXIMAGE_FORMAT_PNG = 4,
  CXIMAGE_FORMAT_TIF = 6,
  CXIMAGE_FORMAT_PCX = 8,
};

// Files larger than this are refused before a byte of them is read. Only
// regular files (or links to them) are read; FIFOs, devices and folders are
// refused without being opened.
inline constexpr size_t kMaxImageFileBytes = size_t{256} << 20;

class CxImage {
 public:
  // Loads the first frame or page of the file in the given format (0: the
  // format its first bytes show). False, leaving the image empty, for a
  // missing, unreadable, refused (over kMaxBitmapPixels), truncated or corrupt
  // file; the libraries' messages go to the debugger output.
  [[nodiscard]] bool Load(const std::string& path, DWORD format);
  // Load, and when that fails with a format other than 0, the same bytes
  // decoded once more in the format they show: the file is read once.
  [[nodiscard]] bool LoadOrDetect(const std::string& path, DWORD format);
  // The same from bytes in memory.
  [[nodiscard]] bool Decode(const BYTE* data, size_t size, DWORD format);

  bool IsValid() const { return m_width > 0; }
  DWORD GetWidth() const { return static_cast<DWORD>(m_width); }
  DWORD GetHeight() const { return static_cast<DWORD>(m_height); }
  // The format of the loaded image.
  DWORD GetType() const { return m_type; }
  // The colour at (x, y), counted from the top left; alpha in rgbReserved
  // (255 where the file has none). Black outside the image.
  RGBQUAD GetPixelColor(int x, int y) const;
  // A new 24-bit DIB section of the picture, owned by the caller; null when empty.
  [[nodiscard]] HBITMAP MakeBitmap(HDC dc) const;
  // Takes the picture of a bitmap handle (any depth the bitmap layer reads),
  // leaving the bitmap as it was. False, leaving the image empty, for a null,
  // dead or unreadable handle. palette is not used: colours come from the
  // bitmap itself.
  [[nodiscard]] bool CreateFromHBITMAP(HBITMAP bitmap, HPALETTE palette = nullptr);
  // Writes the picture to path in the given format; only CXIMAGE_FORMAT_BMP
  // (24 bits, rows bottom-up, alpha dropped) is written. The file is created
  // or emptied, never reached through a symbolic link, and made readable and
  // writable by the user only. False for an empty image, another format or a
  // failed write (a partly written file is left as it is for the caller).
  bool Save(const std::string& path, DWORD format) const;
  // The same BMP file as bytes in memory; false for an empty image.
  bool EncodeBmp(std::vector<BYTE>& out) const;
  const std::string& GetLastError() const { return m_lastError; }

  // The format that data's first bytes show, CXIMAGE_FORMAT_UNKNOWN if none.
  static DWORD DetectFormat(const BYTE* data, size_t size);

 private:
  int m_width = 0;
  int m_height = 0;
  DWORD m_type = CXIMAGE_FORMAT_UNKNOWN;
  std::vector<BYTE> m_pixels;  // blue, green, red, alpha; rows top-down
  std::string m_lastError;
};
