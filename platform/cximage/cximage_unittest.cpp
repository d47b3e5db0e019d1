// Tests of the imaging kit against Pillow's pixels of the same files, and its refusal of hostile ones.
#include "platform/cximage/cximage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <tuple>

#include <unistd.h>

#include "platform/debugoutput/debugoutput.h"
#include "platform/debugoutput/debugoutput_testing.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/process/processrunner_testing.h"

namespace {

// Path of the Python script that writes the reference files, under the source tree that the
// ZQ_SOURCE_DIR environment variable names.
std::string Script() {
  return std::string(std::getenv("ZQ_SOURCE_DIR")) + "/platform/cximage/testdata/make_references.py";
}

// Pillow writes every variant into one scratch folder, once for the suite.
class CxImageFiles : public ::testing::Test {
 protected:
  // Runs the script's "write" step and then its "decode" step on the one folder that every test of
  // the suite reads; a nonzero exit fails setup and shows the script's error output.
  static void SetUpTestSuite() {
    // The folder is made once per suite and deleted in TearDownTestSuite, so all tests share the
    // generated files.
    folder = new ScratchFolder;
    for (const char* step : {"write", "decode"}) {
      const ZqTesting::ProcessEnd made = ZqTesting::RunCommand({ZQ_PYTHON, Script(), step, folder->Path()});
      ASSERT_EQ(made.Code(), 0) << "Pillow (python3-pil) is needed for the reference files\n" << made.errors;
    }
  }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }
  // Reads a generated file whole, by name, from the suite's folder.
  static std::string Bytes(const std::string& name) { return ScratchFolder::Read(*folder / name); }

  static ScratchFolder* folder;
};
// Null outside the suite; SetUpTestSuite sets it and TearDownTestSuite clears it.
ScratchFolder* CxImageFiles::folder = nullptr;

// Maps a file name to the format its extension names, with anything unlisted falling to PCX:
// "rgb.tif" gives "tif" and so CXIMAGE_FORMAT_TIF. With no dot, rfind gives npos, npos + 1 wraps
// to 0, the whole name is taken as the extension, and the result is PCX.
DWORD FormatOf(const std::string& name) {
  const std::string extension = name.substr(name.rfind('.') + 1);
  if (extension == "bmp")
    return CXIMAGE_FORMAT_BMP;
  if (extension == "gif")
    return CXIMAGE_FORMAT_GIF;
  if (extension == "jpg")
    return CXIMAGE_FORMAT_JPG;
  if (extension == "png")
    return CXIMAGE_FORMAT_PNG;
  if (extension == "tif")
    return CXIMAGE_FORMAT_TIF;
  return CXIMAGE_FORMAT_PCX;
}

// Each manifest line gives a file name, its width, its height, the largest channel difference
// allowed and whether alpha is compared. Every file is decoded twice, once with its format named
// and once detected, and both decodes must match the reference bytes.
TEST_F(CxImageFiles, DecodesToPillowsPixels) {
  std::istringstream manifest(Bytes("manifest.txt"));
  std::string name;
  int width, height, tolerance, alpha, files = 0;
  // The loop stops at the first line that does not parse as five fields.
  while (manifest >> name >> width >> height >> tolerance >> alpha) {
    SCOPED_TRACE(name);
    ++files;
    const std::string reference = Bytes(name + ".rgba");
    // The reference holds four bytes per pixel (red, green, blue, alpha) with rows top-down, so a
    // 3 x 2 image has 24 bytes.
    ASSERT_EQ(reference.size(), static_cast<size_t>(width) * height * 4);
    // The pass with format 0 tests detection, and GetType must still report the format that the
    // extension names.
    for (DWORD format : {FormatOf(name), DWORD{CXIMAGE_FORMAT_UNKNOWN}}) {
      CxImage image;
      ASSERT_TRUE(image.Load(*folder / name, format)) << image.GetLastError();
      EXPECT_EQ(image.GetType(), FormatOf(name));
      ASSERT_EQ(image.GetWidth(), static_cast<DWORD>(width));
      ASSERT_EQ(image.GetHeight(), static_cast<DWORD>(height));
      // Only the largest difference and its position are kept, so a failure reports one place
      // instead of every pixel.
      int worst = 0, worstX = 0, worstY = 0;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          const RGBQUAD c = image.GetPixelColor(x, y);
          const unsigned char* r = reinterpret_cast<const unsigned char*>(reference.data()) + (y * width + x) * 4;
          // The largest channel difference of this pixel, with alpha counted only when the
          // manifest flag is nonzero: reference (10, 20, 30) decoded as (12, 20, 27) gives 3.
          int difference = std::max({std::abs(c.rgbRed - r[0]), std::abs(c.rgbGreen - r[1]), std::abs(c.rgbBlue - r[2]),
                                     alpha ? std::abs(c.rgbReserved - r[3]) : 0});
          if (difference > worst)
            worst = difference, worstX = x, worstY = y;
        }
      EXPECT_LE(worst, tolerance) << "at " << worstX << "," << worstY;
    }
  }
  // A missing or short manifest would otherwise pass without checking anything.
  EXPECT_GE(files, 40);
}

// Each refused input must leave a nonempty error other than "out of memory", which shows the size
// check refused it before any allocation was tried.
TEST_F(CxImageFiles, RefusesHugeTruncatedAndMislabelledFiles) {
  // 65535 x 65535 and 100000 x 100000 headers are refused before any pixel memory exists.
  const std::string gifHeader = std::string("GIF89a\xFF\xFF\xFF\xFF\x00\x00\x00", 13) +
                                std::string("\x2C\0\0\0\0\xFF\xFF\xFF\xFF\x00\x02\x02\x44\x01\x00\x3B", 16);
  std::string bmpHeader = std::string("BM\0\0\0\0\0\0\0\0\x36\0\0\0", 14) +
                          std::string("\x28\0\0\0\xA0\x86\x01\0\xA0\x86\x01\0\x01\0\x18\0", 16) + std::string(24, '\0');
  std::string pcxHeader(128, '\0');
  pcxHeader[0] = 0x0A, pcxHeader[1] = 5, pcxHeader[2] = 1, pcxHeader[3] = 8, pcxHeader[65] = 3;
  pcxHeader[8] = pcxHeader[9] = pcxHeader[10] = pcxHeader[11] = '\xFF', pcxHeader[66] = pcxHeader[67] = '\xFF';
  const std::string huge[] = {Bytes("huge.png"), Bytes("huge.jpg"), Bytes("huge.tif"), gifHeader, bmpHeader, pcxHeader};
  for (const std::string& bytes : huge) {
    CxImage image;
    EXPECT_FALSE(image.Decode(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), CXIMAGE_FORMAT_UNKNOWN));
    EXPECT_FALSE(image.IsValid());
    EXPECT_NE(image.GetLastError(), "out of memory");
    EXPECT_NE(image.GetLastError(), "");
  }
  // Every format cut short is refused, not padded.
  for (const char* name : {"rgb.png", "baseline.jpg", "progressive.jpg", "rgb.tif", "lzw.tif", "interlaced.gif",
                           "rgb.bmp", "rle8.bmp", "rgb.pcx", "palette.pcx"}) {
    SCOPED_TRACE(name);
    const std::string bytes = Bytes(name);
    // Most files are cut to two thirds of their length; palette.pcx instead loses a fixed 800
    // bytes from its end.
    const size_t cut = std::string(name) == "palette.pcx" ? bytes.size() - 800 : bytes.size() * 2 / 3;
    CxImage image;
    EXPECT_FALSE(image.Decode(reinterpret_cast<const BYTE*>(bytes.data()), cut, FormatOf(name)));
  }
  // A PNG announced as JPEG fails; detection finds it.
  CxImage image;
  // Naming the wrong format fails, because Load does not fall back to detection the way
  // LoadOrDetect does.
  EXPECT_FALSE(image.Load(*folder / "rgb.png", CXIMAGE_FORMAT_JPG));
  EXPECT_TRUE(image.Load(*folder / "rgb.png", CXIMAGE_FORMAT_UNKNOWN));
  EXPECT_FALSE(image.Load(*folder / "missing.png", CXIMAGE_FORMAT_PNG));
  // A null pointer with size 0 is refused and never read.
  EXPECT_FALSE(image.Decode(nullptr, 0, CXIMAGE_FORMAT_UNKNOWN));
}

// A cut LZW TIFF makes libtiff report an error, and at least one captured text must begin with
// "libtiff".
TEST_F(CxImageFiles, LibraryMessagesGoToTheDebuggerOutput) {
  ScopedDebugOutputCapture capture;
  std::string bytes = Bytes("lzw.tif");
  bytes.resize(bytes.size() - 600);
  CxImage image;
  EXPECT_FALSE(image.Decode(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), CXIMAGE_FORMAT_TIF));
  bool logged = false;
  for (const std::string& text : capture.Texts())
    logged = logged || text.rfind("libtiff", 0) == 0;
  EXPECT_TRUE(logged);
}

// The file stores its rows top-down, while MakeBitmap's DIB is bottom-up, so the first row in the
// bitmap's memory is the picture's last row.
TEST_F(CxImageFiles, MakesABottomUpBitmap) {
  CxImage image;
  ASSERT_TRUE(image.Load(*folder / "topdown24.bmp", CXIMAGE_FORMAT_BMP));
  // Counting live GDI handles before MakeBitmap and after DeleteObject shows that the bitmap is
  // the only handle made and that none is left behind.
  const size_t start = GdiLiveHandleCount();
  HBITMAP bitmap = image.MakeBitmap(nullptr);
  BITMAP description{};
  ASSERT_EQ(GetObject(bitmap, sizeof description, &description), static_cast<int>(sizeof description));
  EXPECT_EQ(description.bmBitsPixel, 24);
  const BYTE* bottomRow = static_cast<const BYTE*>(description.bmBits);
  EXPECT_EQ(bottomRow[0], 7);  // the file's second (lower) row
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_EQ(GdiLiveHandleCount(), start);
  EXPECT_EQ(CxImage().MakeBitmap(nullptr), nullptr);
}

// A bitmap handle back into an image and out as a BMP file: the pixels
// survive both ways, the handle stays the caller's, and what cannot be an
// image is refused.
TEST_F(CxImageFiles, BitmapHandleToImageToBmpFileKeepsThePixels) {
  CxImage source;
  ASSERT_TRUE(source.Load(*folder / "topdown24.bmp", CXIMAGE_FORMAT_BMP));
  HBITMAP bitmap = source.MakeBitmap(nullptr);
  ASSERT_NE(bitmap, nullptr);
  CxImage image;
  ASSERT_TRUE(image.CreateFromHBITMAP(bitmap));
  EXPECT_TRUE(DeleteObject(bitmap));  // still the caller's to delete
  ASSERT_EQ(image.GetWidth(), source.GetWidth());
  ASSERT_EQ(image.GetHeight(), source.GetHeight());

  ScratchFolder scratch;
  const std::string path = scratch / "saved.bmp";
  // The round trip through a BMP file compares red, green and blue only, because Save drops alpha.
  ASSERT_TRUE(image.Save(path, CXIMAGE_FORMAT_BMP));
  CxImage reloaded;
  ASSERT_TRUE(reloaded.Load(path, CXIMAGE_FORMAT_BMP));
  ASSERT_EQ(reloaded.GetWidth(), source.GetWidth());
  ASSERT_EQ(reloaded.GetHeight(), source.GetHeight());
  for (int y = 0; y < static_cast<int>(source.GetHeight()); ++y)
    for (int x = 0; x < static_cast<int>(source.GetWidth()); ++x) {
      const RGBQUAD a = source.GetPixelColor(x, y);
      const RGBQUAD b = reloaded.GetPixelColor(x, y);
      EXPECT_EQ(std::make_tuple(a.rgbRed, a.rgbGreen, a.rgbBlue), std::make_tuple(b.rgbRed, b.rgbGreen, b.rgbBlue))
          << x << "," << y;
    }

  // Save writes only BMP, so a PNG request fails.
  EXPECT_FALSE(image.Save(scratch / "saved.png", CXIMAGE_FORMAT_PNG));
  EXPECT_FALSE(CxImage().Save(scratch / "empty.bmp", CXIMAGE_FORMAT_BMP));
  // A symbolic link in the file's place is never written through.
  const std::string target = scratch.Write("target.txt", "keep");
  // link.bmp points at target.txt, so Save must refuse the path and the target must keep its text.
  ASSERT_EQ(symlink(target.c_str(), (scratch / "link.bmp").c_str()), 0);
  EXPECT_FALSE(image.Save(scratch / "link.bmp", CXIMAGE_FORMAT_BMP));
  EXPECT_EQ(ScratchFolder::Read(target), "keep");

  EXPECT_FALSE(CxImage().CreateFromHBITMAP(nullptr));
  // A handle made and then deleted is dead; CreateFromHBITMAP must fail on it and also empty the
  // image, which held a picture until then.
  HBITMAP dead = source.MakeBitmap(nullptr);
  DeleteObject(dead);
  EXPECT_FALSE(image.CreateFromHBITMAP(dead));
  EXPECT_FALSE(image.IsValid());
}

}  // namespace
