// Bitmap helpers: packing and unpacking, halftone drawing, scaled copies and image-file loading.
#include "libraries/zqsystemutilitieslib/bitmaputils.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Stores value low byte first, so the packed form has one byte order on every host; Get32 and
// Get16 read it back the same way.
void Put32(BYTE* p, uint32_t value) {
  p[0] = static_cast<BYTE>(value);
  p[1] = static_cast<BYTE>(value >> 8);
  p[2] = static_cast<BYTE>(value >> 16);
  p[3] = static_cast<BYTE>(value >> 24);
}
void Put16(BYTE* p, uint16_t value) {
  p[0] = static_cast<BYTE>(value);
  p[1] = static_cast<BYTE>(value >> 8);
}
uint32_t Get32(const BYTE* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
// The two bytes promote to int before the shift, and the cast keeps the low 16 bits.
uint16_t Get16(const BYTE* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Palette entries the packed form carries for a depth: 2^depth for 1, 4 and 8 bits, and 0 for 16,
// 24, 32 or any other value. Both the size computation and PackBitmap lay out the palette area
// with it.
uint32_t PaletteCount(int bitCount) {
  switch (bitCount) {
    case 1:
      return 2;
    case 4:
      return 16;
    case 8:
      return 256;
    default:
      return 0;
  }
}

// The depths accepted by sizing and by unpacking. A depth such as 2 returns false, so
// PackedBitmapBufferSize gives 0 and UnpackBitmap refuses the header.
bool ValidDepth(int bitCount) {
  return bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 16 || bitCount == 24 || bitCount == 32;
}

// The caller's context, or the screen's for as long as this object lives.
class ContextOrScreen {
 public:
  // With a null dc, or one whose GetSafeHdc gives null, the screen's DC is borrowed and also kept
  // in m_screen. Only that borrowed DC is released by the destructor; a caller's DC is left alone.
  explicit ContextOrScreen(CDC* dc) : m_dc(dc ? dc->GetSafeHdc() : nullptr) {
    if (!m_dc)
      m_dc = m_screen = GetDC(nullptr);
  }
  ~ContextOrScreen() {
    if (m_screen)
      ReleaseDC(nullptr, m_screen);
  }
  // Copying is deleted so a borrowed screen DC can never be released twice.
  ContextOrScreen(const ContextOrScreen&) = delete;
  ContextOrScreen& operator=(const ContextOrScreen&) = delete;
  HDC Get() const { return m_dc; }

 private:
  // m_dc is the DC in use; m_screen is non-null only when that DC was borrowed from the screen.
  HDC m_dc = nullptr;
  HDC m_screen = nullptr;
};

// An uncompressed DIB header of the bitmap's size and depth, room for a full
// palette behind it, for GetDIBits to complete.
std::unique_ptr<BITMAPINFO> DibInfoOf(const BITMAP& description) {
  // make_unique value-initialises BITMAPINFO, so the fields not set here, such as biSizeImage, the
  // resolutions and the colour table, start at zero.
  auto info = std::make_unique<BITMAPINFO>();
  BITMAPINFOHEADER& header = info->bmiHeader;
  header.biSize = sizeof(BITMAPINFOHEADER);
  header.biWidth = description.bmWidth;
  header.biHeight = description.bmHeight;
  header.biPlanes = 1;
  header.biBitCount = description.bmBitsPixel;
  header.biCompression = BI_RGB;
  return info;
}

}  // namespace

// Worked example, as the tests expect for 3x2 at 24 bits: 24 bytes of padded rows, no palette,
// plus 52 fixed bytes, giving 76.
DWORD PackedBitmapBufferSize(int64_t width, int64_t height, int bitCount) {
  // 0 means no valid form; callers treat it as a refusal.
  if (width <= 0 || height <= 0 || !ValidDepth(bitCount))
    return 0;
  // Sides are at most 2^31, so stride x height stays far inside 64 bits.
  const uint64_t bits = static_cast<uint64_t>(DibStride(width, bitCount)) * static_cast<uint64_t>(height);
  // Each palette entry is a 4-byte RGBQUAD.
  const uint64_t total = bits + 4 * uint64_t{PaletteCount(bitCount)} + kPackedBitmapFixedBytes;
  // The result saturates instead of truncating, so a huge form can never wrap to a small,
  // plausible length. For example, 100000x100000 at 32 bits is about 4e10 bytes and gives
  // 0xFFFFFFFF, which PackBitmap refuses.
  return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(total);
}

// Calls GetDIBits twice. The first call completes the header and colour table in info. The second
// writes the rows straight to their packed offset in the new buffer. The fixed fields and palette
// are then filled in ahead of the rows from info.
DWORD PackBitmap(CDC* dc, HBITMAP bitmap, BYTE** buffer) {
  if (!buffer)
    return 0;
  *buffer = nullptr;
  BITMAP description{};
  if (!GetObject(bitmap, sizeof description, &description))
    return 0;
  const DWORD total = PackedBitmapBufferSize(description.bmWidth, description.bmHeight, description.bmBitsPixel);
  if (total == 0 || total == 0xFFFFFFFFu)
    return 0;
  ContextOrScreen context(dc);
  auto info = DibInfoOf(description);
  BITMAPINFOHEADER& header = info->bmiHeader;
  // This first pass passes no bits pointer, so GDI only fills biSizeImage and the colour table; no
  // pixels are copied.
  if (!GetDIBits(context.Get(), bitmap, 0, description.bmHeight, nullptr, info.get(), DIB_RGB_COLORS))
    return 0;
  const uint32_t n = PaletteCount(header.biBitCount);
  const DWORD size = header.biSizeImage;
  // GDI's image size must match the size computed from the bitmap's dimensions; otherwise the
  // layout written below would not add up to total.
  if (size_t{size} + 4 * n + kPackedBitmapFixedBytes != total)
    return 0;
  BYTE* out = new (std::nothrow) BYTE[total];
  if (!out)
    return 0;
  // The rows start after the 52 fixed bytes and the n palette entries, that is, after the trailing
  // size field at 48 + 4n.
  BYTE* bits = out + kPackedBitmapFixedBytes + 4 * n;
  // Unless every row is copied, the buffer is freed and nothing is handed out.
  if (GetDIBits(context.Get(), bitmap, 0, description.bmHeight, bits, info.get(), DIB_RGB_COLORS) !=
      description.bmHeight) {
    delete[] out;
    return 0;
  }
  Put32(out, kPackedBitmapVersion);
  BYTE* h = out + 4;
  // 40 is the stored header size, and UnpackBitmap insists on it.
  Put32(h, 40);
  Put32(h + 4, static_cast<uint32_t>(header.biWidth));
  Put32(h + 8, static_cast<uint32_t>(header.biHeight));
  Put16(h + 12, 1);
  Put16(h + 14, header.biBitCount);
  Put32(h + 16, BI_RGB);
  Put32(h + 20, size);
  // Zeroed whatever the source holds, so bitmaps with equal pixels and palettes pack to equal
  // bytes.
  std::memset(h + 24, 0, 16);  // resolution and colour counts
  // The palette count sits at offset 44, right after the 40-byte header that starts at offset 4.
  Put32(out + 44, n);
  for (uint32_t i = 0; i < n; ++i) {
    // Entries are stored in RGBQUAD order: blue, green, red, reserved.
    BYTE* entry = out + 48 + 4 * i;
    entry[0] = info->bmiColors[i].rgbBlue;
    entry[1] = info->bmiColors[i].rgbGreen;
    entry[2] = info->bmiColors[i].rgbRed;
    entry[3] = info->bmiColors[i].rgbReserved;
  }
  // The image size appears twice: at offset 24 in the header and again just before the rows.
  // UnpackBitmap checks that they agree.
  Put32(out + 48 + 4 * n, size);
  *buffer = out;
  // The caller now owns out and must free it with delete[].
  return total;
}

// Every field is validated before any GDI call is made. Only then is a DIB section of the stored
// depth created and its pixel memory filled from the buffer.
HBITMAP UnpackBitmap(CDC* dc, const BYTE* buffer, size_t length) {
  // The length check comes first, so reads of the fixed fields (offsets 0 to 51) stay inside the
  // buffer.
  if (!buffer || length < kPackedBitmapFixedBytes || Get32(buffer) != kPackedBitmapVersion)
    return nullptr;
  const BYTE* h = buffer + 4;
  // The sides are read as signed 32-bit values, so a negative (top-down) height or a negative
  // width fails the positive check below.
  const int64_t width = static_cast<int32_t>(Get32(h + 4));
  const int64_t height = static_cast<int32_t>(Get32(h + 8));
  const int bitCount = Get16(h + 14);
  const uint32_t imageSize = Get32(h + 20);
  // width * height is computed in int64_t, so the pixel limit holds even for sides near 2^31 - 1.
  if (Get32(h) != 40 || width <= 0 || height <= 0 || width * height > kMaxBitmapPixels || Get16(h + 12) != 1 ||
      !ValidDepth(bitCount) || Get32(h + 16) != BI_RGB)
    return nullptr;
  const uint64_t n = Get32(buffer + 44);
  // Capping n at 256 keeps 4n at most 1024, so the offset arithmetic below cannot overflow.
  if (n > 256)
    return nullptr;
  const uint64_t expected = static_cast<uint64_t>(DibStride(width, bitCount)) * static_cast<uint64_t>(height);
  // This must hold before the stored-size field at 48 + 4n is read, since that field ends at 52 +
  // 4n.
  if (length < kPackedBitmapFixedBytes + 4 * n)
    return nullptr;
  const uint64_t stored = Get32(buffer + 48 + 4 * n);
  // The stored size must equal the padded rows' size, computed in 64 bits, so a value that wrapped
  // 32 bits cannot match. A header image size of 0 is allowed. Finally, the whole form must fit in
  // length.
  if (stored != expected || (imageSize != 0 && imageSize != stored) ||
      kPackedBitmapFixedBytes + 4 * n + stored > length)
    return nullptr;

  auto info = std::make_unique<BITMAPINFO>();  // a zeroed colour table: missing entries stay black
  info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info->bmiHeader.biWidth = static_cast<LONG>(width);
  info->bmiHeader.biHeight = static_cast<LONG>(height);
  info->bmiHeader.biPlanes = 1;
  info->bmiHeader.biBitCount = static_cast<WORD>(bitCount);
  info->bmiHeader.biCompression = BI_RGB;
  info->bmiHeader.biSizeImage = static_cast<DWORD>(stored);
  // The resolutions are carried over from the buffer without checks.
  info->bmiHeader.biXPelsPerMeter = static_cast<LONG>(Get32(h + 24));
  info->bmiHeader.biYPelsPerMeter = static_cast<LONG>(Get32(h + 28));
  if (bitCount <= 8) {
    // At most 2^depth entries are taken. For example, n of 20 at 4 bits takes 16 and ignores the
    // last 4.
    const uint64_t taken = std::min<uint64_t>(n, uint64_t{1} << bitCount);
    for (uint64_t i = 0; i < taken; ++i) {
      const BYTE* entry = buffer + 48 + 4 * i;
      info->bmiColors[i] = RGBQUAD{entry[0], entry[1], entry[2], entry[3]};
    }
  }
  ContextOrScreen context(dc);
  void* bits = nullptr;
  // bits receives the section's own pixel memory, sized by the header.
  HBITMAP bitmap = CreateDIBSection(context.Get(), info.get(), DIB_RGB_COLORS, &bits);
  if (!bitmap)
    return nullptr;
  // stored was checked both to fit in length and to equal the section's padded row size, so the
  // copy stays inside both.
  std::memcpy(bits, buffer + kPackedBitmapFixedBytes + 4 * n, static_cast<size_t>(stored));
  return bitmap;
}

// First copies the source rectangle into a DIB section of the bitmap's own size and depth. Then it
// stretches that copy into dc in HALFTONE mode, using a halftone palette on palette devices. Every
// temporary DC, palette and bitmap is released before returning.
CRect DrawBitmapScaled(CDC* dc, CRect target, HBITMAP bitmap, CRect source, BOOL keepAspect) {
  // An empty rectangle on either side has no scale: nothing is drawn.
  if (!dc || target.IsRectEmpty() || source.IsRectEmpty())
    return target;
  CRect drawn = target;
  const int64_t sw = source.Width(), sh = source.Height(), tw = target.Width(), th = target.Height();
  // With keepAspect, the side whose ratio binds fills the target and the other side is inset
  // equally. For a 200x100 source into a 100x100 target, 2 > 1, so height = 100 * 0.5 = 50, inset
  // = (100 - 50) / 2 = 25, and drawn is 0,25,100,75.
  if (keepAspect) {
    if (static_cast<float>(sw) / static_cast<float>(tw) > static_cast<float>(sh) / static_cast<float>(th)) {
      const float height = static_cast<float>(sh) * (static_cast<float>(tw) / static_cast<float>(sw));
      // The min keeps the inset from going negative when the scaled height exceeds the target.
      const int64_t inset = (th - static_cast<int64_t>(std::min<float>(height, static_cast<float>(th)))) / 2;
      drawn.top = static_cast<LONG>(drawn.top + inset);
      drawn.bottom = static_cast<LONG>(drawn.bottom - inset);
    } else {
      // Equal ratios land here too. For a 100x200 source into 100x200, width is 100 and the inset
      // is 0.
      const float width = static_cast<float>(sw) * (static_cast<float>(th) / static_cast<float>(sh));
      const int64_t inset = (tw - static_cast<int64_t>(std::min<float>(width, static_cast<float>(tw)))) / 2;
      drawn.left = static_cast<LONG>(drawn.left + inset);
      drawn.right = static_cast<LONG>(drawn.right - inset);
    }
  }
  BITMAP description{};
  // For an invalid bitmap, or a side beyond int, the computed rectangle is returned and nothing is
  // drawn.
  if (!GetObject(bitmap, sizeof description, &description) || sw > INT32_MAX || sh > INT32_MAX ||
      drawn.Width() > INT32_MAX || drawn.Height() > INT32_MAX)
    return drawn;
  HDC target_dc = dc->GetSafeHdc();
  auto info = DibInfoOf(description);
  BITMAPINFOHEADER& header = info->bmiHeader;
  // With no bits pointer, the GetDIBits call below only fills the colour table and header for the
  // section created from info.
  header.biSizeImage =
      static_cast<DWORD>(DibStride(description.bmWidth, description.bmBitsPixel) * description.bmHeight);
  GetDIBits(target_dc, bitmap, 0, description.bmHeight, nullptr, info.get(), DIB_RGB_COLORS);

  HPALETTE halftone = CreateHalftonePalette(target_dc);
  HPALETTE previousPalette = nullptr;
  // The halftone palette goes into the target only on a palette device. Otherwise previousPalette
  // stays null and no restore happens at the end.
  if (halftone && (GetDeviceCaps(target_dc, RASTERCAPS) & RC_PALETTE)) {
    previousPalette = SelectPalette(target_dc, halftone, FALSE);
    RealizePalette(target_dc);
  }
  HBITMAP dib = CreateDIBSection(target_dc, info.get(), DIB_RGB_COLORS, nullptr);
  HDC sourceDc = CreateCompatibleDC(target_dc);
  HDC dibDc = CreateCompatibleDC(target_dc);
  if (halftone) {
    SelectPalette(sourceDc, halftone, FALSE);
    RealizePalette(sourceDc);
    SelectPalette(dibDc, halftone, FALSE);
    RealizePalette(dibDc);
  }
  // Flushes batched GDI calls, so earlier drawing to bitmap is complete before it is read.
  GdiFlush();
  HGDIOBJ oldSource = SelectObject(sourceDc, bitmap);
  HGDIOBJ oldDib = SelectObject(dibDc, dib);
  // The source rectangle lands at 0,0 of the section, which is why the stretch below reads from
  // 0,0 with the source's width and height.
  BitBlt(dibDc, 0, 0, static_cast<int>(sw), static_cast<int>(sh), sourceDc, source.left, source.top, SRCCOPY);
  SetStretchBltMode(target_dc, HALFTONE);
  StretchBlt(target_dc, drawn.left, drawn.top, static_cast<int>(drawn.Width()), static_cast<int>(drawn.Height()), dibDc,
             0, 0, static_cast<int>(sw), static_cast<int>(sh), SRCCOPY);

  // The original objects are restored before DeleteDC, so bitmap and dib are no longer selected
  // anywhere when dib is deleted.
  if (oldSource)
    SelectObject(sourceDc, oldSource);
  if (oldDib)
    SelectObject(dibDc, oldDib);
  // The stock palette replaces halftone in both memory DCs, so halftone is selected nowhere when
  // it is deleted below.
  HPALETTE defaultPalette = GetStockObject(DEFAULT_PALETTE);
  SelectPalette(sourceDc, defaultPalette, FALSE);
  SelectPalette(dibDc, defaultPalette, FALSE);
  DeleteDC(sourceDc);
  DeleteDC(dibDc);
  if (previousPalette) {
    SelectPalette(target_dc, previousPalette, FALSE);
    RealizePalette(target_dc);
  }
  DeleteObject(dib);
  DeleteObject(halftone);
  return drawn;
}

// Selects a 32-bit DIB section into a memory DC so that CreateCompatibleBitmap on that DC makes a
// bitmap of the section's format. The whole source is then stretched into that bitmap.
bool CreateScaledBitmap(HBITMAP* source, HBITMAP* result, int width, int height) {
  if (!source || !result || width <= 0 || height <= 0)
    return false;
  BITMAP description{};
  if (!GetObject(*source, sizeof description, &description))
    return false;
  CScreenDC screen;
  CDC memory;
  if (!memory.CreateCompatibleDC(&screen))
    return false;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HBITMAP dib = CreateDIBSection(screen.GetSafeHdc(), &info, DIB_RGB_COLORS, nullptr);
  if (!dib)
    return false;
  // old is kept so the DC can be restored before dib is deleted.
  HGDIOBJ old = memory.SelectObject(dib);
  HBITMAP scaled = CreateCompatibleBitmap(memory.GetSafeHdc(), width, height);
  if (scaled) {
    memory.SelectObject(scaled);
    // With keepAspect FALSE, the source fills all width x height, whatever its proportions.
    DrawBitmapScaled(&memory, CRect(0, 0, width, height), *source,
                     CRect(0, 0, description.bmWidth, description.bmHeight), FALSE);
  }
  // After the restore, neither dib nor scaled is selected, so dib can be deleted and scaled handed
  // out.
  memory.SelectObject(old);
  DeleteObject(dib);
  // When no bitmap was made, *result is left unchanged.
  if (!scaled)
    return false;
  *result = scaled;
  return true;
}
