// Tests of the GDI stand-in: the handle table, DIB sections, GetDIBits, copies and the halftone stretch.
#include "platform/gdi/gdi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/gdi/cdc.h"

namespace {

// Tests the graphics layer only through its public calls: handle bookkeeping, size and format
// checks on DIB sections, pixel conversion in GetDIBits, clipping and palette mapping in BitBlt,
// and halftone and nearest-pixel stretching in StretchBlt. The helpers build 32-bit DIB sections
// with chosen pixels, read pixels back through the bmBits pointer GetObject reports, and keep a
// bitmap selected in a memory context for one scope. Pixels are 32-bit little-endian words, so
// blue is the low byte and 0x00RRGGBB reads as red, green, blue. Several tests compare
// GdiLiveHandleCount before and after, so a leaked handle in them fails the test.
BITMAPINFO Info(int width, int height, int bitCount, DWORD colours = 0) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = static_cast<WORD>(bitCount);
  info.bmiHeader.biCompression = BI_RGB;
  info.bmiHeader.biClrUsed = colours;
  return info;
}

// A 32-bit DIB whose pixel (x, y) from the top is colour(x, y).
template <typename Colour>
HBITMAP Make32(int width, int height, Colour colour) {
  BITMAPINFO info = Info(width, height, 32);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint32_t value = colour(x, y);
      // Rows are stored bottom-up, so top row y goes to stored row height - 1 - y; with height 2,
      // y = 0 lands in stored row 1. At 32 bits a row is exactly width * 4 bytes, so no padding
      // term is needed.
      std::memcpy(static_cast<BYTE*>(bits) + ((height - 1 - y) * width + x) * 4, &value, 4);
    }
  return bitmap;
}

// Valid only for DIB sections, because bmBits is null for other bitmaps. The GetObject result is
// not checked.
uint32_t Pixel32(HBITMAP bitmap, int x, int y) {
  BITMAP description{};
  GetObject(bitmap, sizeof description, &description);
  uint32_t value;
  std::memcpy(
      &value,
      static_cast<BYTE*>(description.bmBits) + (description.bmHeight - 1 - y) * description.bmWidthBytes + x * 4, 4);
  return value;
}

// Memory context with a bitmap selected, put back and deleted at the end.
struct Selected {
  // dc must be declared before old, because old's initializer selects into dc and members
  // initialize in declaration order.
  Selected(HBITMAP bitmap) : dc(CreateCompatibleDC(nullptr)), old(SelectObject(dc, bitmap)) {}
  ~Selected() {
    // The previous bitmap is put back before the context is deleted, so the test's bitmap is no
    // longer selected and DeleteObject on it can succeed.
    SelectObject(dc, old);
    DeleteDC(dc);
  }
  HDC dc;
  HGDIOBJ old;
};

TEST(GdiHandles, CountAndRefuseUnknownOrDeadHandles) {
  const size_t start = GdiLiveHandleCount();
  BITMAPINFO info = Info(3, 2, 24);
  HBITMAP first = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr);
  HBITMAP second = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  // All ones is a value the handle counter never hands out, like 0.
  EXPECT_NE(reinterpret_cast<intptr_t>(first), -1);
  EXPECT_EQ(GdiLiveHandleCount(), start + 2);
  EXPECT_TRUE(DeleteObject(first));
  EXPECT_FALSE(DeleteObject(first));  // dead
  EXPECT_FALSE(DeleteObject(nullptr));
  // Both null and all ones are refused without touching the table.
  EXPECT_FALSE(DeleteObject(reinterpret_cast<HGDIOBJ>(intptr_t{-1})));
  EXPECT_EQ(GdiLiveHandleCount(), start + 1);
  HBITMAP third = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr);
  // A deleted handle is not reused at once, because handles come from a counter and not from the
  // freed slot.
  EXPECT_NE(third, first);  // not handed out again at once
  EXPECT_TRUE(DeleteObject(second));
  EXPECT_TRUE(DeleteObject(third));
  EXPECT_EQ(GdiLiveHandleCount(), start);
}

TEST(GdiHandles, SelectedBitmapIsNotDeletedAndContextsCount) {
  const size_t start = GdiLiveHandleCount();
  HBITMAP bitmap = Make32(2, 2, [](int, int) { return 0u; });
  HDC dc = CreateCompatibleDC(nullptr);
  HDC other = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  ASSERT_NE(old, nullptr);
  // A bitmap is already selected in dc, so selecting it into a second context fails and returns
  // null.
  EXPECT_EQ(SelectObject(other, bitmap), nullptr);  // one context at a time
  EXPECT_FALSE(DeleteObject(bitmap));
  // Device contexts are not GDI objects, so DeleteObject refuses them.
  EXPECT_FALSE(DeleteObject(reinterpret_cast<HGDIOBJ>(dc)));  // not a GDI object
  EXPECT_EQ(SelectObject(dc, old), bitmap);
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_TRUE(DeleteDC(other));
  EXPECT_FALSE(DeleteDC(other));
  EXPECT_TRUE(DeleteObject(bitmap));
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 32);
  EXPECT_EQ(GetDeviceCaps(screen, RASTERCAPS) & RC_PALETTE, 0);
  // GetStockObject(-1) is an unknown index, and selecting its result into the screen must fail.
  EXPECT_EQ(SelectObject(screen, GetStockObject(-1)), nullptr);
  HPALETTE palette = CreateHalftonePalette(screen);
  // SelectPalette returns the previous palette, which for the screen is the stock default palette.
  EXPECT_EQ(SelectPalette(screen, palette, FALSE), GetStockObject(DEFAULT_PALETTE));
  EXPECT_TRUE(DeleteObject(palette));
  EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
  EXPECT_EQ(GdiLiveHandleCount(), start);
}

TEST(GdiHandles, TableIsThreadSafe) {
  const size_t start = GdiLiveHandleCount();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      BITMAPINFO info = Info(1, 1, 8);
      // Four threads each create and delete 500 one-pixel bitmaps. Any lost update in the shared
      // table would leave the live count off from start.
      for (int i = 0; i < 500; ++i) {
        HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr);
        EXPECT_TRUE(DeleteObject(bitmap));
      }
    });
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(GdiLiveHandleCount(), start);
}

TEST(GdiBitmaps, RefusedSizesAndFormats) {
  struct Case {
    int width, height, bitCount;
    WORD planes;
    DWORD compression;
  } cases[] = {
      {0, 5, 24, 1, BI_RGB},          {5, 0, 24, 1, BI_RGB}, {-3, 5, 24, 1, BI_RGB}, {5, -3, 24, 1, BI_RGB},
      {5, 5, 2, 1, BI_RGB},           {5, 5, 24, 2, BI_RGB}, {5, 5, 24, 1, 1},       {100000, 100000, 32, 1, BI_RGB},
      {100'000'001, 1, 8, 1, BI_RGB},
  };
  const size_t start = GdiLiveHandleCount();
  // 100000 x 100000 is 1e10 pixels and 100,000,001 x 1 is one over kMaxBitmapPixels, so both are
  // refused before any allocation. A depth of 2, two planes and compression 1 are refused formats.
  // Negative heights are refused too, not read as top-down.
  for (const Case& c : cases) {
    BITMAPINFO info = Info(c.width, c.height, c.bitCount);
    info.bmiHeader.biPlanes = c.planes;
    info.bmiHeader.biCompression = c.compression;
    // bits starts non-null so the test can check that a refused call writes null into it.
    void* bits = &info;
    EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits), nullptr) << c.width << "x" << c.height;
    EXPECT_EQ(bits, nullptr);
  }
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(CreateCompatibleBitmap(screen, 0, 4), nullptr);
  EXPECT_EQ(CreateCompatibleBitmap(screen, 100000, 100000), nullptr);
  ReleaseDC(nullptr, screen);
  EXPECT_EQ(GdiLiveHandleCount(), start);
}

TEST(GdiBitmaps, ShortColourTableLeavesTheRestBlack) {
  BITMAPINFO info = Info(2, 1, 4, 2);
  info.bmiColors[0] = {1, 2, 3, 0};
  info.bmiColors[1] = {4, 5, 6, 0};
  info.bmiColors[2] = {7, 8, 9, 0};  // beyond biClrUsed
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr);
  HDC screen = GetDC(nullptr);
  // biBitCount 0 asks GetDIBits to fill the whole header and colour table from the bitmap itself.
  BITMAPINFO read = Info(0, 0, 0);
  ASSERT_NE(GetDIBits(screen, bitmap, 0, 1, nullptr, &read, DIB_RGB_COLORS), 0);
  EXPECT_EQ(read.bmiHeader.biBitCount, 4);
  // DibStride(2, 4) = ((8 + 31) / 32) * 4 = 4 bytes for the single row.
  EXPECT_EQ(read.bmiHeader.biSizeImage, 4u);
  EXPECT_EQ(read.bmiColors[1].rgbRed, 6);
  // biClrUsed is 2, so entry 2 comes back black even though the caller set it, and so does every
  // entry up to 15.
  EXPECT_EQ(read.bmiColors[2].rgbRed, 0);
  EXPECT_EQ(read.bmiColors[15].rgbBlue, 0);
  ReleaseDC(nullptr, screen);
  DeleteObject(bitmap);
}

TEST(GdiBitmaps, CompatibleBitmapTakesTheContextsFormat) {
  HBITMAP dib = Make32(1, 1, [](int, int) { return 0u; });
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  struct {
    HDC dc;
    int bitCount;
  } cases[] = {{screen, 32}, {memory, 1}};
  // The screen gives 32 bits, and a fresh memory context holds a 1x1 monochrome bitmap, so its
  // compatible bitmap is 1 bit deep. Neither is a DIB section, so bmBits is null.
  for (auto& c : cases) {
    HBITMAP bitmap = CreateCompatibleBitmap(c.dc, 3, 3);
    BITMAP description{};
    ASSERT_EQ(GetObject(bitmap, sizeof description, &description), static_cast<int>(sizeof description));
    EXPECT_EQ(description.bmBitsPixel, c.bitCount);
    EXPECT_EQ(description.bmBits, nullptr);
    DeleteObject(bitmap);
  }
  HGDIOBJ old = SelectObject(memory, dib);
  HBITMAP same = CreateCompatibleBitmap(memory, 3, 3);
  BITMAP description{};
  GetObject(same, sizeof description, &description);
  // With a 32-bit DIB selected, the memory context's format becomes 32 bits.
  EXPECT_EQ(description.bmBitsPixel, 32);
  SelectObject(memory, old);
  DeleteObject(same);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  DeleteObject(dib);
}

// Every depth converts to 32 bits through GetDIBits; 16 bits is 5-5-5.
TEST(GdiBitmaps, GetDIBitsConvertsToTrueColour) {
  struct Case {
    int bitCount;
    std::vector<BYTE> row;  // one stored row
    uint32_t expected[2];
  } cases[] = {
      {1, {0x40, 0, 0, 0}, {0x000A0B0C, 0x00010203}},
      {4, {0x01, 0, 0, 0}, {0x000A0B0C, 0x00010203}},
      {8, {0, 1, 0, 0}, {0x000A0B0C, 0x00010203}},
      {16, {0x1F, 0x00, 0x00, 0x7C}, {0x000000FF, 0x00FF0000}},
      {24, {1, 2, 3, 4, 5, 6, 0, 0}, {0x00030201, 0x00060504}},
      {32, {1, 2, 3, 9, 4, 5, 6, 9}, {0x09030201, 0x09060504}},
  };
  HDC screen = GetDC(nullptr);
  for (const Case& c : cases) {
    // Colour 0 is red 0x0A, green 0x0B, blue 0x0C and colour 1 is red 0x01, green 0x02, blue 0x03.
    // At 1 bit, 0x40 gives pixel 0 bit 7 = 0 and pixel 1 bit 6 = 1. At 4 bits, 0x01 gives nibbles
    // 0 and 1. At 16 bits, 0x001F is full blue and 0x7C00 is full red, each 31 expanding to 0xFF.
    // At 24 bits the row pads from 6 to 8 bytes. At 32 bits the fourth byte, 9, is kept.
    BITMAPINFO info = Info(2, 1, c.bitCount);
    info.bmiColors[0] = {0x0C, 0x0B, 0x0A, 0};
    info.bmiColors[1] = {0x03, 0x02, 0x01, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits);
    std::memcpy(bits, c.row.data(), c.row.size());
    BITMAPINFO read = Info(2, 1, 32);
    uint32_t pixels[2] = {};
    EXPECT_EQ(GetDIBits(screen, bitmap, 0, 1, pixels, &read, DIB_RGB_COLORS), 1);
    EXPECT_EQ(pixels[0], c.expected[0]) << c.bitCount;
    EXPECT_EQ(pixels[1], c.expected[1]) << c.bitCount;
    DeleteObject(bitmap);
  }
  ReleaseDC(nullptr, screen);
}

TEST(GdiDrawing, BitBltClipsToBothBitmaps) {
  HBITMAP source = Make32(4, 4, [](int x, int y) { return static_cast<uint32_t>(y * 16 + x + 1); });
  HBITMAP target = Make32(3, 3, [](int, int) { return 0u; });
  {
    Selected from(source), to(target);
    EXPECT_TRUE(BitBlt(to.dc, -1, 1, 10, 10, from.dc, 0, 0, SRCCOPY));
  }
  // The target starts at x = -1, so target column 0 takes source column 1 and target row 1 takes
  // source row 0: values 2, 3, 4. The next row is 18, 19, 20. Target row 0 is above the copy and
  // stays 0.
  const uint32_t expected[3][3] = {{0, 0, 0}, {2, 3, 4}, {18, 19, 20}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x)
      EXPECT_EQ(Pixel32(target, x, y), expected[y][x]) << x << "," << y;
  DeleteObject(source);
  DeleteObject(target);
}

TEST(GdiDrawing, BitBltConvertsToAPalette) {
  HBITMAP source = Make32(2, 1, [](int x, int) { return x ? 0x00FFFFFFu : 0x00101010u; });
  BITMAPINFO info = Info(2, 1, 1);
  info.bmiColors[1] = {255, 255, 255, 0};
  void* bits = nullptr;
  HBITMAP target = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits);
  {
    Selected from(source), to(target);
    EXPECT_TRUE(BitBlt(to.dc, 0, 0, 2, 1, from.dc, 0, 0, SRCCOPY));
  }
  // 0x40 means pixel 0 has index 0 and pixel 1 has index 1. The dark grey maps to the zeroed black
  // entry and white maps to entry 1.
  EXPECT_EQ(static_cast<BYTE*>(bits)[0], 0x40);
  DeleteObject(source);
  DeleteObject(target);
}

// Each target pixel is the area-weighted mean of the source pixels it covers.
TEST(GdiDrawing, HalftoneStretchIsABoxFilter) {
  struct Case {
    std::vector<int> source;  // one row of grey levels
    std::vector<int> expected;
  } cases[] = {
      {{0, 100, 200, 40}, {50, 120}},     // halving
      {{0, 90, 180}, {30, 150}},          // 3 -> 2: 1.5 pixels each
      {{0, 200}, {0, 0, 100, 200, 200}},  // enlarging 2 -> 5
      {{10, 20, 30, 40}, {25}},           // to one pixel
  };
  for (const Case& c : cases) {
    // For 3 -> 2 each target pixel covers 1.5 source pixels: (0 + 90 * 0.5) / 1.5 = 30 and (90 *
    // 0.5 + 180) / 1.5 = 150. For 2 -> 5 each target covers 0.4 of a source pixel, so the middle
    // target spans [0.8, 1.2) and averages 0 and 200 to 100.
    const int width = static_cast<int>(c.source.size()), out = static_cast<int>(c.expected.size());
    // Multiplying by 0x010101 puts the same grey level in all three channels. The two source rows
    // are equal, so the vertical halving does not change the means.
    HBITMAP source = Make32(width, 2, [&](int x, int) { return static_cast<uint32_t>(c.source[x] * 0x010101); });
    HBITMAP target = Make32(out, 1, [](int, int) { return 0u; });
    {
      Selected from(source), to(target);
      // SetStretchBltMode returns the previous mode, BLACKONWHITE for a new memory context.
      EXPECT_EQ(SetStretchBltMode(to.dc, HALFTONE), BLACKONWHITE);
      EXPECT_TRUE(StretchBlt(to.dc, 0, 0, out, 1, from.dc, 0, 0, width, 2, SRCCOPY));
    }
    for (int x = 0; x < out; ++x)
      EXPECT_EQ(Pixel32(target, x, 0), static_cast<uint32_t>(c.expected[x] * 0x010101)) << width << "->" << out;
    DeleteObject(source);
    DeleteObject(target);
  }
}

TEST(GdiDrawing, StretchClipsTheTargetAndRefusesEmptyOrOutsideRectangles) {
  HBITMAP source = Make32(2, 2, [](int x, int y) { return static_cast<uint32_t>(0x10 * (1 + x + 2 * y)); });
  HBITMAP target = Make32(2, 2, [](int, int) { return 7u; });
  Selected from(source), to(target);
  SetStretchBltMode(to.dc, HALFTONE);
  struct {
    int x, y, width, height, sx, sy, sw, sh;
  } refused[] = {{0, 0, 0, 2, 0, 0, 2, 2},
                 {0, 0, 2, -1, 0, 0, 2, 2},
                 {0, 0, 2, 2, 0, 0, 0, 2},
                 {0, 0, 2, 2, 1, 0, 2, 2},
                 {0, 0, 2, 2, -1, 0, 2, 2}};
  // Refused in order: zero width, negative height, zero source width, a source running to x = 3
  // past a width of 2, and a negative source x. None of them may draw, so every pixel stays 7.
  for (auto& r : refused)
    EXPECT_FALSE(StretchBlt(to.dc, r.x, r.y, r.width, r.height, from.dc, r.sx, r.sy, r.sw, r.sh, SRCCOPY));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      EXPECT_EQ(Pixel32(target, x, y), 7u);
  // Drawn one pixel up and left: only the bottom-right source pixel lands at the origin.
  EXPECT_TRUE(StretchBlt(to.dc, -1, -1, 2, 2, from.dc, 0, 0, 2, 2, SRCCOPY));
  // The source pixel at (1, 1) is 0x10 * (1 + 1 + 2) = 0x40.
  EXPECT_EQ(Pixel32(target, 0, 0), 0x40u);
  EXPECT_EQ(Pixel32(target, 1, 1), 7u);
  SetStretchBltMode(to.dc, COLORONCOLOR);
  // In COLORONCOLOR mode the single source pixel 0x10 is the nearest one for all four target
  // pixels.
  EXPECT_TRUE(StretchBlt(to.dc, 0, 0, 2, 2, from.dc, 0, 0, 1, 1, SRCCOPY));
  EXPECT_EQ(Pixel32(target, 1, 1), 0x10u);
  DeleteObject(source);
}

TEST(GdiDrawing, CdcOwnsWhatItCreates) {
  const size_t start = GdiLiveHandleCount();
  {
    CScreenDC screen;
    CDC memory;
    EXPECT_TRUE(memory.CreateCompatibleDC(&screen));
    EXPECT_EQ(memory.GetDeviceCaps(BITSPIXEL), 32);
    // The test expects the screen and memory contexts of the two wrappers to count as live inside
    // the scope, and their destructors to release both.
    EXPECT_EQ(GdiLiveHandleCount(), start + 2);
  }
  EXPECT_EQ(GdiLiveHandleCount(), start);
}

}  // namespace
