// Bitmap helpers: the packed byte form of a bitmap, and drawing and making scaled copies.
#pragma once

#include <cstddef>
#include <string>

#include "platform/gdi/cdc.h"
#include "platform/gdi/crect.h"
#include "platform/gdi/gdi.h"

// The packed form (PackedBitmapBuffer), little-endian: version 1; a
// BITMAPINFOHEADER; the palette entry count n (2, 16 or 256 for 1, 4 or 8
// bits per pixel, else 0); n RGBQUADs; the size of the bits; the rows as
// GetDIBits gives them, bottom-up and padded to 4 bytes.
inline constexpr DWORD kPackedBitmapVersion = 1;
inline constexpr size_t kPackedBitmapFixedBytes = 52;  // everything but the palette and the bits

// The total length of the packed form of a width x height bitmap of bitCount
// bits per pixel, computed in 64 bits and saturated at 0xFFFFFFFF (a form that
// long does not fit the length field).
DWORD PackedBitmapBufferSize(int64_t width, int64_t height, int bitCount);

// Writes a new packed buffer of bitmap (allocated with new[], freed by the
// caller with delete[]) and returns its length. dc may be null: the screen's
// is used. 0, and no buffer, for an invalid bitmap or one whose form would
// not fit.
DWORD PackBitmap(CDC* dc, HBITMAP bitmap, BYTE** buffer);

// A new DIB section (owned by the caller) from the length bytes at buffer, or
// null unless every field holds what PackBitmap writes: version 1, a 40-byte
// header, positive sides (bottom-up) within kMaxBitmapPixels, one plane, a
// depth of 1, 4, 8, 16, 24 or 32 bits, no compression, at most 256 palette
// entries, a stored size that is the rows' size (and the header's image size,
// or that is 0) and that fits in length. A paletted depth takes the first
// min(n, 2^depth) entries (the rest black); other depths skip them.
[[nodiscard]] HBITMAP UnpackBitmap(CDC* dc, const BYTE* buffer, size_t length);

// Draws the source rectangle of bitmap into the target rectangle of dc with a
// halftone stretch and returns the rectangle drawn: the target, or with
// keepAspect the largest centred part of it of the source's proportions. An
// empty source or target draws nothing and returns the target as given.
CRect DrawBitmapScaled(CDC* dc, CRect target, HBITMAP bitmap, CRect source, BOOL keepAspect);

// Makes *result a new 32-bit bitmap of width x height holding the whole of
// *source stretched to fill it. False, leaving *result alone, for a size of 0
// or below or when no bitmap can be made.
[[nodiscard]] bool CreateScaledBitmap(HBITMAP* source, HBITMAP* result, int width, int height);
