// Tests of the imaging SDK stand-in's images: argument forms of Show, Close and the bitmap flags, and the bitmaps made.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/imagingsdk/imagingsdk_testing.h"
#include "platform/imagingsdk/imagingsdktest_testing.h"

using namespace ImagingSdk;

namespace {

// Reads the header through GetObject and fails the test unless the whole BITMAP was filled. This
// is where the tests get width, height, depth, stride and the pixel pointer.
BITMAP Header(HBITMAP bitmap) {
  BITMAP header{};
  EXPECT_EQ(GetObject(bitmap, sizeof header, &header), static_cast<int>(sizeof header));
  return header;
}

}  // namespace

TEST(ImagingSdkArguments, ShowCloseAndBitmapFlagsCheckTheirForms) {
  // The outcome string that CheckType's DISP_E_TYPEMISMATCH failure produces: the exception, its
  // code, its description, then "|" and its source.
  const std::string mismatch = "_com_error 0x80020005 Type mismatch.|ImagingSdk";
  struct Case {
    VARIANT value;
    bool accepted;
  };
  // Show and Close accept only the short and int forms. Long, bool, text, empty, omitted and
  // double arguments all mismatch.
  const Case shows[] = {{MakeVariantShort(-1), true},   {MakeVariantInt(5), true},      {MakeVariantLong(1), false},
                        {MakeVariantBool(true), false}, {MakeVariantText("1"), false},  {VARIANT(), false},
                        {MakeVariantMissing(), false},  {MakeVariantDouble(1.0), false}};
  ScopedImagingServer server(TwoPatients());
  ComPtr<Application> application = MakeApplication();
  for (const Case& c : shows) {
    SCOPED_TRACE(c.value.vt);
    EXPECT_EQ(Outcome([&] { application->Show(c.value); }), c.accepted ? "ok" : mismatch);
    EXPECT_EQ(Outcome([&] { application->Close(c.value); }), c.accepted ? "ok" : mismatch);
  }

  // Each row gives GetBitmap's two flag arguments and the colour depth expected. The depth is the
  // same for a thumbnail and a high quality image.
  struct Flags {
    VARIANT first;
    VARIANT second;
    int bits;  // 0: refused
  };
  // A first flag of -1 gives 8 bits per pixel, whatever the second flag is. An omitted or 0 first
  // flag keeps the image's own depth, which is 32 here. Long, bool, empty and text flags are
  // refused.
  const Flags flags[] = {
      {MakeVariantMissing(), MakeVariantMissing(), 32}, {MakeVariantShort(-1), MakeVariantShort(0), 8},
      {MakeVariantShort(-1), MakeVariantShort(-1), 8},  {MakeVariantShort(-1), MakeVariantMissing(), 8},
      {MakeVariantShort(0), MakeVariantShort(-1), 32},  {MakeVariantLong(-1), MakeVariantShort(0), 0},
      {MakeVariantShort(-1), MakeVariantBool(true), 0}, {VARIANT(), VARIANT(), 0},
      {MakeVariantText("-1"), MakeVariantMissing(), 0},
  };
  ComPtr<Patient> patient = As<Patient>(application->LoadSinglePatient("17"));
  ComPtr<Thumbnail> thumbnail = As<Thumbnail>(patient->LoadThumbnail(MakeVariantLong(0)));
  ComPtr<HighQualityImage> image;
  ASSERT_EQ(CreateObject(CLSID_HighQualityImage, &image), S_OK);
  // "A" finds thumbnail TH-A, the same index-0 image the thumbnail holds, so both objects are
  // expected to report the same depth.
  image->PutImageId("A");
  // The live GDI handle count is taken before any bitmap is made and checked again at the end.
  // Every bitmap must therefore be a new handle that the caller deletes.
  const size_t handles = GdiLiveHandleCount();
  for (const Flags& f : flags) {
    SCOPED_TRACE(std::to_string(f.first.vt) + "/" + std::to_string(f.second.vt));
    // A value of 0 for which asks the thumbnail, and 1 asks the high quality image.
    for (int which = 0; which < 2; ++which) {
      HBITMAP bitmap = nullptr;
      const std::string outcome = Outcome(
          [&] { bitmap = which == 0 ? thumbnail->GetBitmap(f.first, f.second) : image->GetBitmap(f.first, f.second); });
      if (f.bits == 0) {
        EXPECT_EQ(outcome, mismatch);
        // The call threw before the lambda could assign to bitmap, so the handle stays null.
        EXPECT_FALSE(bitmap);
        continue;
      }
      ASSERT_TRUE(bitmap);
      EXPECT_EQ(Header(bitmap).bmBitsPixel, f.bits);
      EXPECT_TRUE(DeleteObject(bitmap));
    }
  }
  EXPECT_EQ(GdiLiveHandleCount(), handles);
}

TEST(ImagingSdkBitmaps, EachCallMakesANewBitmapWhoseFormShowsTheFlags) {
  ScopedImagingServer server(TwoPatients());
  ComPtr<Patient> patient = As<Patient>(MakeApplication()->LoadSinglePatient("17"));
  struct Case {
    LONG index;
    VARIANT first, second;
    LONG width, height;
    int bits;
    const char* colours;  // "", "grey" ramp or "palette"
  };
  // With both flags omitted, indices 0, 1 and 2 each have their own size and depth. Index 1 with a
  // first flag of -1 turns 8-bit: with a palette when the second flag is 0, and with a grey ramp
  // when it is -1.
  const Case cases[] = {
      {0, MakeVariantMissing(), MakeVariantMissing(), 40, 30, 32, ""},
      {1, MakeVariantMissing(), MakeVariantMissing(), 20, 10, 24, ""},
      {2, MakeVariantMissing(), MakeVariantMissing(), 8, 6, 16, ""},
      {1, MakeVariantShort(-1), MakeVariantShort(0), 20, 10, 8, "palette"},
      {1, MakeVariantShort(-1), MakeVariantShort(-1), 20, 10, 8, "grey"},
  };
  const size_t handles = GdiLiveHandleCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    ComPtr<Thumbnail> thumbnail = As<Thumbnail>(patient->LoadThumbnail(MakeVariantLong(c.index)));
    HBITMAP first = thumbnail->GetBitmap(c.first, c.second);
    HBITMAP second = thumbnail->GetBitmap(c.first, c.second);
    ASSERT_TRUE(first && second);
    // Two calls with the same flags give two distinct handles, so each one must be deleted on its
    // own.
    EXPECT_NE(first, second);
    const BITMAP header = Header(first);
    EXPECT_EQ(header.bmWidth, c.width);
    EXPECT_EQ(header.bmHeight, c.height);
    EXPECT_EQ(header.bmBitsPixel, c.bits);
    // Pixels follow the fixed pattern: both bitmaps hold the same bytes.
    ASSERT_TRUE(header.bmBits);
    // Stride times height covers every row, padding included.
    const size_t size = static_cast<size_t>(header.bmWidthBytes) * static_cast<size_t>(header.bmHeight);
    EXPECT_EQ(memcmp(header.bmBits, Header(second).bmBits, size), 0);
    if (c.bits == 32) {
      // The first stored row is the bottom one: red across, green down, blue along the diagonal.
      const BYTE* bottom = static_cast<const BYTE*>(header.bmBits);
      // Take a 40 by 30 bitmap: y is 29, and the sample at x 20 holds red 20*255/39 = 130, green
      // 255 and blue (20+29)&0xFF = 49. Bytes are stored blue, green, red, so red sits at offset
      // 2.
      const LONG y = c.height - 1;
      for (LONG x : {0, c.width / 2, c.width - 1}) {
        EXPECT_EQ(bottom[4 * x + 2], x * 255 / (c.width - 1)) << x;
        EXPECT_EQ(bottom[4 * x + 1], 255) << x;
        EXPECT_EQ(bottom[4 * x], (x + y) & 0xFF) << x;
      }
    }
    if (*c.colours) {
      BITMAPINFO info{};
      info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
      HDC dc = CreateCompatibleDC(nullptr);
      ASSERT_NE(GetDIBits(dc, first, 0, static_cast<UINT>(c.height), nullptr, &info, DIB_RGB_COLORS), 0);
      DeleteDC(dc);
      // In a grey ramp, entry i equals (i, i, i) for all 256 entries. In the palette, only black
      // and white sit at their own index.
      int greys = 0;
      for (int i = 0; i < 256; ++i) {
        const RGBQUAD& q = info.bmiColors[i];
        greys += q.rgbRed == i && q.rgbGreen == i && q.rgbBlue == i;
      }
      EXPECT_EQ(greys, std::string(c.colours) == "grey" ? 256 : 2);  // black and white are in both tables
    }
    EXPECT_TRUE(DeleteObject(first));
    EXPECT_TRUE(DeleteObject(second));
  }
  EXPECT_EQ(GdiLiveHandleCount(), handles);
}

TEST(ImagingSdkBitmaps, HighQualityImageIsFoundByTheIdWithoutItsFirstThreeCharacters) {
  ScopedImagingServer server(TwoPatients());
  ComPtr<HighQualityImage> image;
  ASSERT_EQ(CreateObject(CLSID_HighQualityImage, &image), S_OK);
  const VARIANT omitted = MakeVariantMissing();
  // With no image id set, the lookup finds nothing and fails as an invalid index.
  EXPECT_EQ(Outcome([&] { image->GetBitmap(omitted, omitted); }), "_com_error 0x8002000B Invalid index.|ImagingSdk");
  image->PutImageId("B");
  HBITMAP bitmap = image->GetBitmap(omitted, omitted);
  ASSERT_TRUE(bitmap);
  // "B" finds thumbnail TH-B at index 1, whose width is 20.
  EXPECT_EQ(Header(bitmap).bmWidth, 20);
  DeleteObject(bitmap);
  image->PutImageId("TH-B");
  // The full thumbnail id is refused, because the lookup works on the id without its first three
  // characters.
  EXPECT_EQ(Outcome([&] { image->GetBitmap(omitted, omitted); }), "_com_error 0x8002000B Invalid index.|ImagingSdk");
  // The put is journaled before the failing GetBitmap call, so it is the second-to-last line.
  EXPECT_EQ(server.Journal()[server.Journal().size() - 2], "HighQualityImage.ImageId put VT_BSTR:\"TH-B\"");
}
