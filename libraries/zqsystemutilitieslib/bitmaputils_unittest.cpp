// Tests of the bitmap helpers: the packed form and its hostile forms, drawing, scaled copies and image loading.
#include "libraries/zqsystemutilitieslib/bitmaputils.h"
#include "libraries/zqsystemutilitieslib/bitmaputils_testing.h"
#include "libraries/zqsystemutilitieslib/imagefile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/file/scratchfolder_testing.h"
#include "platform/process/processrunner_testing.h"

namespace {

// Reads the little-endian 32-bit field at byte offset at, in the order PackBitmap writes it.
uint32_t Field(const std::vector<BYTE>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24;
}
// Writes v as a little-endian 32-bit field at offset at.
void SetField(std::vector<BYTE>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + i] = static_cast<BYTE>(v >> (8 * i));
}

// For each depth, a 5x3 bitmap whose rows need padding is packed and each field checked at its
// offset. It is then unpacked and repacked. The handle counts taken before and after show whether
// any GDI object is left behind.
TEST(PackBitmap, RoundTripsEveryDepthWithPaddedRowsAndPalettes) {
  const size_t start = GdiLiveHandleCount();
  for (int bitCount : {1, 4, 8, 16, 24, 32}) {
    SCOPED_TRACE(bitCount);
    HBITMAP bitmap = MakePatternedBitmap(5, 3, bitCount);
    const std::vector<BYTE> packed = PackedBitmapBytes(bitmap);
    // Paletted depths carry 2, 16 or 256 entries; the others carry none.
    const uint32_t n = bitCount <= 8 ? 1u << bitCount : 0;
    const uint32_t size = static_cast<uint32_t>(DibStride(5, bitCount) * 3);
    ASSERT_EQ(packed.size(), 52 + 4 * n + size);
    EXPECT_EQ(Field(packed, 0), 1u);
    EXPECT_EQ(Field(packed, 4), 40u);
    EXPECT_EQ(Field(packed, 8), 5u);
    EXPECT_EQ(Field(packed, 12), 3u);
    // Offset 16 holds planes in its low half and depth in its high half, read as one field. At 24
    // bits that is 0x00180001.
    EXPECT_EQ(Field(packed, 16), 1u | static_cast<uint32_t>(bitCount) << 16);
    // Offset 20 is the compression field, and BI_RGB is 0.
    EXPECT_EQ(Field(packed, 20), 0u);
    EXPECT_EQ(Field(packed, 24), size);
    EXPECT_EQ(Field(packed, 44), n);
    EXPECT_EQ(Field(packed, 48 + 4 * n), size);
    if (n) {
      EXPECT_EQ(Field(packed, 48 + 4 * 1), 0x0007FE01u);  // entry 1: blue 1, green 254, red 7
    }

    HBITMAP unpacked = UnpackBitmap(nullptr, packed.data(), packed.size());
    ASSERT_NE(unpacked, nullptr);
    // Repacking the unpacked bitmap must give every byte back, palette and stored size included.
    EXPECT_EQ(PackedBitmapBytes(unpacked), packed);
    DeleteObject(unpacked);
    DeleteObject(bitmap);
  }
  EXPECT_EQ(GdiLiveHandleCount(), start);
}

TEST(PackBitmap, SizesAreComputedInSixtyFourBitsAndSaturate) {
  struct {
    int64_t width, height;
    int bitCount;
    DWORD expected;
  } cases[] = {
      {3, 2, 24, 76},
      {3, 2, 8, 52 + 1024 + 8},
      {3, 2, 1, 52 + 8 + 8},
      {1, 1, 32, 56},
      {100000, 100000, 32, 0xFFFFFFFFu},
      {0x7FFFFFFF, 0x7FFFFFFF, 32, 0xFFFFFFFFu},
      {0, 2, 24, 0},
      {3, 2, 2, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PackedBitmapBufferSize(c.width, c.height, c.bitCount), c.expected) << c.width << "x" << c.height;

  // buffer starts non-null, pointing at itself, so the check below shows PackBitmap clearing it on
  // failure.
  BYTE* buffer = reinterpret_cast<BYTE*>(&buffer);
  EXPECT_EQ(PackBitmap(nullptr, nullptr, &buffer), 0u);
  EXPECT_EQ(buffer, nullptr);
}

// Every field PackBitmap writes is checked; each row breaks one of them.
TEST(UnpackBitmap, RefusesForgedBuffers) {
  HBITMAP bitmap = MakePatternedBitmap(5, 3, 8);
  const std::vector<BYTE> good = PackedBitmapBytes(bitmap);
  DeleteObject(bitmap);
  // The stored-size field of the 8-bit base buffer, which comes after 256 four-byte palette
  // entries.
  const size_t sizeAt = 48 + 1024;
  using Forge = std::function<void(std::vector<BYTE>&)>;
  struct Case {
    const char* what;
    Forge forge;
  } cases[] = {
      {"version 2", [](auto& b) { SetField(b, 0, 2); }},
      {"version 0", [](auto& b) { SetField(b, 0, 0); }},
      {"header size 41", [](auto& b) { SetField(b, 4, 41); }},
      {"width 0", [](auto& b) { SetField(b, 8, 0); }},
      {"width -5", [](auto& b) { SetField(b, 8, static_cast<uint32_t>(-5)); }},
      {"height 0", [](auto& b) { SetField(b, 12, 0); }},
      {"top-down height", [](auto& b) { SetField(b, 12, static_cast<uint32_t>(-3)); }},
      {"two planes", [](auto& b) { b[16] = 2; }},
      {"2 bits", [](auto& b) { b[18] = 2; }},
      {"compressed", [](auto& b) { SetField(b, 20, 1); }},
      {"image size differs", [](auto& b) { SetField(b, 24, 16); }},
      {"257 palette entries", [](auto& b) { SetField(b, 44, 257); }},
      {"huge palette count", [](auto& b) { SetField(b, 44, 0xFFFFFFFFu); }},
      {"stored size one more", [=](auto& b) { SetField(b, sizeAt, 16); }},
      {"stored size one less", [=](auto& b) { SetField(b, sizeAt, 14); }},
      {"size past the end", [](auto& b) { b.pop_back(); }},
      {"shorter than the fixed part", [](auto& b) { b.resize(51); }},
      {"palette past the end", [](auto& b) { b.resize(60); }},
      {"pixels over the maximum",
       [=](auto& b) {
         // The 32-bit product written as the stored size wraps, so it cannot equal the 64-bit
         // expected size. The header image size is zeroed so that field does not refuse it first.
         SetField(b, 8, 100000), SetField(b, 12, 100000), SetField(b, 24, 0), SetField(b, sizeAt, 100000u * 100000u);
       }},
      {"stored size wraps 32 bits",
       [=](auto& b) { SetField(b, 8, 65536), SetField(b, 12, 65536), SetField(b, 24, 0), SetField(b, sizeAt, 0); }},
  };
  // Counted after the base bitmap is deleted, so only objects made by refused unpacks would change
  // it.
  const size_t start = GdiLiveHandleCount();
  for (const Case& c : cases) {
    std::vector<BYTE> forged = good;
    c.forge(forged);
    // Each forged buffer must give null, and the handle count check below shows that nothing was
    // created on the way.
    EXPECT_EQ(UnpackBitmap(nullptr, forged.data(), forged.size()), nullptr) << c.what;
  }
  // A null buffer is refused whatever length is claimed.
  EXPECT_EQ(UnpackBitmap(nullptr, nullptr, 100), nullptr);
  EXPECT_EQ(GdiLiveHandleCount(), start);
}

// Fields the packer writes but the reader does not need are not held against a buffer.
TEST(UnpackBitmap, AcceptsWhatItDoesNotNeed) {
  // Each case rebuilds a buffer from the packer's output with image size 0, a resolution and a
  // chosen palette count n. It then checks that the rows survive and what the last allowed palette
  // entry holds.
  struct Case {
    const char* what;
    int bitCount;
    uint32_t n;
    uint32_t expectedLastEntry;  // of the entries the depth allows
  } cases[] = {
      {"no image size, resolution set", 4, 16, 0x0069F00Fu},  // blue 15, green 240, red 105
      {"more entries than 4 bits allow", 4, 20, 0x0069F00Fu},
      {"fewer entries: the rest black", 8, 2, 0},
      {"entries before 24-bit pixels are skipped", 24, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HBITMAP bitmap = MakePatternedBitmap(5, 3, c.bitCount);
    std::vector<BYTE> packed = PackedBitmapBytes(bitmap);
    // n0 is the packer's own count. The rows are the final size bytes of the packed form.
    const uint32_t n0 = Field(packed, 44);
    const size_t size = Field(packed, 48 + 4 * n0);
    std::vector<BYTE> bits(packed.end() - size, packed.end());
    std::vector<BYTE> forged(packed.begin(), packed.begin() + 48);
    SetField(forged, 24, 0);
    SetField(forged, 28, 3780);
    SetField(forged, 44, c.n);
    for (uint32_t i = 0; i < c.n; ++i)
      for (int k = 0; k < 4; ++k)
        forged.push_back(i < n0 ? packed[48 + 4 * i + k] : static_cast<BYTE>(i * 3 + 1));
    // Room for the stored-size field, which goes right after the palette.
    forged.resize(forged.size() + 4);
    SetField(forged, forged.size() - 4, static_cast<uint32_t>(size));
    forged.insert(forged.end(), bits.begin(), bits.end());
    HBITMAP unpacked = UnpackBitmap(nullptr, forged.data(), forged.size());
    ASSERT_NE(unpacked, nullptr);
    const std::vector<BYTE> again = PackedBitmapBytes(unpacked);
    // The pixel rows must come back unchanged, whatever the palette count was.
    EXPECT_TRUE(std::equal(bits.begin(), bits.end(), again.end() - size));
    const uint32_t n = Field(again, 44);
    if (n) {
      // At 4 bits, entry 15 must hold the pattern's value, whether n was 16 or 20. At 8 bits with
      // n of 2, entry 255 must be black. A 24-bit repack has n of 0, so nothing is checked.
      EXPECT_EQ(Field(again, 48 + 4 * (n - 1)), c.expectedLastEntry);
    }
    DeleteObject(unpacked);
    DeleteObject(bitmap);
  }
}

// y counts from the top, so the row is flipped, because the section's rows are stored bottom-up.
uint32_t PixelAt(HBITMAP bitmap, int x, int y) {
  BITMAP d{};
  GetObject(bitmap, sizeof d, &d);
  uint32_t v;
  std::memcpy(&v, static_cast<BYTE*>(d.bmBits) + (d.bmHeight - 1 - y) * d.bmWidthBytes + x * 4, 4);
  return v;
}

// Makes a 32-bit section with each pixel set by colour(x, y), y counted from the top. Rows need no
// padding at 4 bytes per pixel.
HBITMAP Solid32(int width, int height, std::function<uint32_t(int, int)> colour) {
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      static_cast<uint32_t*>(bits)[(height - 1 - y) * width + x] = colour(x, y);
  return bitmap;
}

TEST(DrawBitmapScaled, KeepsTheAspectCentredAndLeavesEmptyRectanglesAlone) {
  constexpr uint32_t kRed = 0x00FF0000, kBlue = 0x000000FF, kGreen = 0x0000FF00;
  const size_t start = GdiLiveHandleCount();
  // Left half red, right half blue, so a stretched result shows whether the whole source was
  // drawn.
  HBITMAP source = Solid32(200, 100, [](int x, int) { return x < 100 ? kRed : kBlue; });
  struct Case {
    CRect target, sourceRect;
    BOOL keepAspect;
    CRect drawn;
  } cases[] = {
      {{0, 0, 100, 100}, {0, 0, 200, 100}, TRUE, {0, 25, 100, 75}},
      {{0, 0, 100, 200}, {0, 0, 200, 100}, TRUE, {0, 75, 100, 125}},
      {{0, 0, 100, 200}, {0, 0, 100, 200}, TRUE, {0, 0, 100, 200}},
      {{0, 0, 100, 100}, {0, 0, 200, 100}, FALSE, {0, 0, 100, 100}},
      {{10, 10, 10, 50}, {0, 0, 200, 100}, TRUE, {10, 10, 10, 50}},  // empty target
      {{0, 0, 100, 100}, {0, 0, 0, 100}, TRUE, {0, 0, 100, 100}},    // empty source
      {{0, 0, 100, 100}, {5, 5, 5, 5}, TRUE, {0, 0, 100, 100}},
      {{0, 0, 100, -100}, {0, 0, 200, 100}, FALSE, {0, 0, 100, -100}},
  };
  for (const Case& c : cases) {
    HBITMAP target = Solid32(100, 200, [](int, int) { return kGreen; });
    CDC dc;
    ASSERT_TRUE(dc.CreateCompatibleDC(nullptr));
    HGDIOBJ old = dc.SelectObject(target);
    EXPECT_EQ(DrawBitmapScaled(&dc, c.target, source, c.sourceRect, c.keepAspect), c.drawn);
    dc.SelectObject(old);
    const bool empty = c.target.IsRectEmpty() || c.sourceRect.IsRectEmpty();
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 100; x += 33) {
        // Every 33rd column, in every row outside the drawn rectangle (or everywhere when nothing
        // is drawn), must keep the green fill.
        const bool inside = !empty && x >= c.drawn.left && x < c.drawn.right && y >= c.drawn.top && y < c.drawn.bottom;
        if (!inside) {
          ASSERT_EQ(PixelAt(target, x, y), kGreen) << x << "," << y;
        }
      }
    // In the letterboxed case, red on the left and blue on the right show the whole 200x100 source
    // was squeezed in, not cropped.
    if (c.drawn == CRect(0, 25, 100, 75)) {
      EXPECT_EQ(PixelAt(target, 10, 30), kRed);
      EXPECT_EQ(PixelAt(target, 90, 70), kBlue);
    }
    DeleteObject(target);
  }
  DeleteObject(source);
  EXPECT_EQ(GdiLiveHandleCount(), start);
}

TEST(CreateScaledBitmap, RefusesEmptySizes) {
  HBITMAP source = Solid32(4, 4, [](int, int) { return 0u; });
  // A sentinel value that every refused call must leave unchanged.
  HBITMAP result = reinterpret_cast<HBITMAP>(intptr_t{1234});
  for (auto [w, h] : {std::pair{0, 10}, {10, 0}, {-1, 10}, {10, -5}})
    EXPECT_FALSE(CreateScaledBitmap(&source, &result, w, h));
  EXPECT_EQ(result, reinterpret_cast<HBITMAP>(intptr_t{1234}));
  // A made-up handle value, for which the call is expected to fail.
  HBITMAP dead = reinterpret_cast<HBITMAP>(intptr_t{0x7FFFFFF0});
  EXPECT_FALSE(CreateScaledBitmap(&dead, &result, 10, 10));
  DeleteObject(source);
}

// A script makes big.png and a 640x480 RGBA reference resize. The scaled 32-bit bitmap must match
// it within 2 levels per colour channel.
TEST(CreateScaledBitmap, MatchesPillowsBoxResize) {
  ScratchFolder folder;
  const std::string script =
      std::string(std::getenv("ZQ_SOURCE_DIR")) + "/platform/cximage/testdata/make_references.py";
  const ZqTesting::ProcessEnd made = ZqTesting::RunCommand({ZQ_PYTHON, script, "big", folder.Path()});
  ASSERT_EQ(made.Code(), 0) << made.errors;
  CxImage image;
  ASSERT_TRUE(LoadImageFile(image, folder / "big.png"));
  const size_t start = GdiLiveHandleCount();
  HBITMAP source = image.MakeBitmap(nullptr);
  HBITMAP scaled = nullptr;
  ASSERT_TRUE(CreateScaledBitmap(&source, &scaled, 640, 480));
  BITMAP d{};
  ASSERT_TRUE(GetObject(scaled, sizeof d, &d));
  EXPECT_EQ(d.bmWidth, 640);
  EXPECT_EQ(d.bmHeight, 480);
  EXPECT_EQ(d.bmBitsPixel, 32);
  std::vector<BYTE> pixels(640 * 480 * 4);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 640, 480, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  HDC screen = GetDC(nullptr);
  ASSERT_EQ(GetDIBits(screen, scaled, 0, 480, pixels.data(), &info, DIB_RGB_COLORS), 480);
  ReleaseDC(nullptr, screen);
  const std::string reference = ScratchFolder::Read(folder / "big_640x480.rgba");
  ASSERT_EQ(reference.size(), pixels.size());
  int worst = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      // Our rows are bottom-up and stored blue, green, red, hence 479 - y and 2 - c against the
      // reference's top-down red, green, blue.
      const BYTE* ours = &pixels[((479 - y) * 640 + x) * 4];
      const BYTE* pillow = reinterpret_cast<const BYTE*>(&reference[(y * 640 + x) * 4]);
      for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(ours[2 - c] - pillow[c]));
    }
  EXPECT_LE(worst, 2);
  DeleteObject(source);
  DeleteObject(scaled);
  EXPECT_EQ(GdiLiveHandleCount(), start);
}

// The content decides the type when the extension disagrees, as for PNG bytes named x.jpg. Text
// and an empty file fail to load.
TEST(LoadImageFile, ChoosesTheFormatByExtensionThenDetects) {
  ScratchFolder folder;
  const std::string script =
      std::string(std::getenv("ZQ_SOURCE_DIR")) + "/platform/cximage/testdata/make_references.py";
  const ZqTesting::ProcessEnd made = ZqTesting::RunCommand({ZQ_PYTHON, script, "write", folder.Path()});
  ASSERT_EQ(made.Code(), 0) << made.errors;
  const std::string png = ScratchFolder::Read(folder / "rgb.png");
  const std::string jpeg = ScratchFolder::Read(folder / "baseline.jpg");
  // A directory with an image extension in the path; the file inside it has no extension, and its
  // JPEG content must still be detected.
  std::filesystem::create_directory(folder / "dir.gif");
  struct {
    std::string name, content;
    bool loads;
    DWORD type;
  } cases[] = {
      {"x.jpg", png, true, CXIMAGE_FORMAT_PNG},
      {"x.JPEG", jpeg, true, CXIMAGE_FORMAT_JPG},
      {"x.jfif", jpeg, true, CXIMAGE_FORMAT_JPG},
      {"noextension", png, true, CXIMAGE_FORMAT_PNG},
      {"dir.gif/picture", jpeg, true, CXIMAGE_FORMAT_JPG},
      {"x.txt", "not an image", false, 0},
      {"x.png", "", false, 0},
  };
  for (const auto& c : cases) {
    CxImage image;
    const std::string path = folder.Write(c.name, c.content);
    EXPECT_EQ(LoadImageFile(image, path), c.loads) << c.name;
    if (c.loads) {
      EXPECT_EQ(image.GetType(), c.type) << c.name;
    }
  }
}

}  // namespace
