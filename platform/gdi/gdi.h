// The graphics device interface the system draws with: bitmaps, palettes, memory and screen device contexts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/wintypes/wintypes.h"

// Handles are 32-bit values from a counter (never 0 or all ones), so a deleted
// handle is not soon handed out again; they are never dereferenced.
struct HGDIOBJ__;
using HGDIOBJ = HGDIOBJ__*;
using HBITMAP = HGDIOBJ;
using HPALETTE = HGDIOBJ;
struct HDC__;
using HDC = HDC__*;

// The largest bitmap (in pixels) this layer makes. Bigger requests, like a side
// of zero or below, are refused, so a forged size never becomes an allocation.
inline constexpr int64_t kMaxBitmapPixels = 100'000'000;

inline constexpr DWORD BI_RGB = 0;
inline constexpr UINT DIB_RGB_COLORS = 0;
inline constexpr DWORD SRCCOPY = 0x00CC0020;
inline constexpr int BLACKONWHITE = 1;
inline constexpr int COLORONCOLOR = 3;
inline constexpr int HALFTONE = 4;
// GetDeviceCaps indexes and the raster capability that marks a palette device.
inline constexpr int BITSPIXEL = 12;
inline constexpr int PLANES = 14;
inline constexpr int RASTERCAPS = 38;
inline constexpr int RC_PALETTE = 0x0100;
inline constexpr int RC_BITBLT = 0x0001;
inline constexpr int RC_STRETCHBLT = 0x0800;
inline constexpr int RC_DI_BITMAP = 0x0080;
// GetStockObject indexes.
inline constexpr int DEFAULT_PALETTE = 15;

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};

// Room for the largest colour table, so no caller over-allocates a header.
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[256];
};

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  void* bmBits;  // the pixel rows of a DIB section; null for other bitmaps
};

// Bytes in one stored row: bits rounded up to whole 32-bit words. Computed in
// 64 bits; callers check the result against their own limits.
inline int64_t DibStride(int64_t width, int bitCount) { return ((width * bitCount + 31) / 32) * 4; }

// Bitmaps. Depths 1, 4, 8 (with a colour table), 16 (5-5-5), 24 and 32; rows
// bottom-up, each padded to 4 bytes. Null when the size or format is refused.
// A colour table shorter than the depth allows (biClrUsed) leaves the rest black.
[[nodiscard]] HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits);
// A bitmap in the device context's format: the selected bitmap's for a memory
// context (a fresh one holds a 1x1 monochrome bitmap), 32 bits for the screen.
[[nodiscard]] HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// Fills a BITMAP for a bitmap handle; returns the bytes written, 0 on failure.
int GetObject(HGDIOBJ object, int size, void* buffer);
// Rows [start, start + lines) of the bitmap in the format of info's header
// (the bitmap's own depth, or 16/24/32 bits from any depth). With bits null
// only the header (biSizeImage; everything when biBitCount is 0) and the colour
// table are filled. Returns the rows given, 0 on failure.
int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage);
// FALSE, changing nothing, for an unknown, dead or selected object.
BOOL DeleteObject(HGDIOBJ object);
HGDIOBJ GetStockObject(int index);

// Palettes. This layer's devices never use one; they exist for callers that
// select them where a device would.
[[nodiscard]] HPALETTE CreateHalftonePalette(HDC dc);
HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL forceBackground);
UINT RealizePalette(HDC dc);
BOOL GdiFlush();

// Device contexts: the screen (32 bits, never palette-based) and memory contexts.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
[[nodiscard]] HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
// Selecting a bitmap into a memory context returns the previous one; a bitmap
// is selected into one context at a time. Null on failure.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
int GetDeviceCaps(HDC dc, int index);
int SetStretchBltMode(HDC dc, int mode);
int GetStretchBltMode(HDC dc);
// Copies a rectangle between the bitmaps selected into two contexts,
// converting formats and clipping to both bitmaps.
BOOL BitBlt(HDC target, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop);
// Stretches a source rectangle into a target rectangle. In HALFTONE mode each
// target pixel is the area-weighted mean of the source pixels it covers; other
// modes take the nearest source pixel. Empty rectangles draw nothing.
BOOL StretchBlt(HDC target, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, int sourceWidth,
                int sourceHeight, DWORD rop);

// GDI objects and device contexts alive now (stock objects not counted).
size_t GdiLiveHandleCount();
