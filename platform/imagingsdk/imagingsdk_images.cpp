// The imaging SDK stand-in's thumbnails and high-quality images, and the bitmaps they make.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/imagingsdk/imagingsdk.h"
#include "platform/imagingsdk/imagingsdk_internal.h"

namespace ImagingSdk {

namespace {

// Both flag types are checked before either value is read, so a wrongly typed second flag fails
// even when the first is 0. Any nonzero value counts as -1: (-1, omitted) gives Palettised, (5, 2)
// gives Greyscale and (0, -1) gives FullColour.
ColourForm ReadColourForm(const VARIANT& first, const VARIANT& second) {
  CheckType(IsOmitted(first) || first.vt == VT_I2);
  CheckType(IsOmitted(second) || second.vt == VT_I2);
  if (IsOmitted(first) || first.iVal == 0)
    return ColourForm::FullColour;
  if (IsOmitted(second) || second.iVal == 0)
    return ColourForm::Palettised;
  return ColourForm::Greyscale;
}

// The fixed pattern: red runs across, green down, blue along the diagonal.
BYTE PatternRed(LONG x, LONG width) { return static_cast<BYTE>(width > 1 ? int64_t{x} * 255 / (width - 1) : 0); }
// The value scales linearly from 0 to 255 across the size, and a size of 1 gives 0 instead of
// dividing by zero. int64_t keeps x * 255 from overflowing. For width 64, x 63 gives 255 and x 32
// gives 8160 / 63 = 129.
BYTE PatternGreen(LONG y, LONG height) { return static_cast<BYTE>(height > 1 ? int64_t{y} * 255 / (height - 1) : 0); }
// Blue wraps every 256 steps of x + y.
BYTE PatternBlue(LONG x, LONG y) { return static_cast<BYTE>((x + y) & 0xFF); }

HBITMAP MakeBitmap(const ThumbnailData& data, ColourForm form) {
  // The palettised and greyscale forms are 8 bits whatever depth the thumbnail has.
  const int depth = form == ColourForm::FullColour ? data.depth : 8;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = data.width;
  info.bmiHeader.biHeight = data.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = static_cast<WORD>(depth);
  info.bmiHeader.biCompression = BI_RGB;
  if (depth == 8) {
    info.bmiHeader.biClrUsed = 256;
    for (int i = 0; i < 256; ++i) {
      RGBQUAD& entry = info.bmiColors[i];
      if (form == ColourForm::Greyscale) {
        entry.rgbRed = entry.rgbGreen = entry.rgbBlue = static_cast<BYTE>(i);
      } else {
        // Index bits 7-5 pick red, 4-2 green and 1-0 blue, each scaled to 0..255. For example,
        // 0xF1 gives red 7 → 255, green 4 → 145 and blue 1 → 85.
        entry.rgbRed = static_cast<BYTE>(((i >> 5) & 7) * 255 / 7);
        entry.rgbGreen = static_cast<BYTE>(((i >> 2) & 7) * 255 / 7);
        entry.rgbBlue = static_cast<BYTE>((i & 3) * 255 / 3);
      }
      entry.rgbReserved = 0;
    }
  }
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits);
  // A failed creation answers null, which BitmapOrFail turns into E_OUTOFMEMORY.
  if (!bitmap || !bits)
    return nullptr;
  const int64_t stride = DibStride(data.width, depth);
  // Red depends only on the column, so it is computed once per column rather than once per pixel.
  std::vector<BYTE> reds(static_cast<size_t>(data.width));
  for (LONG x = 0; x < data.width; ++x)
    reds[static_cast<size_t>(x)] = PatternRed(x, data.width);
  for (LONG row = 0; row < data.height; ++row) {
    const BYTE green = PatternGreen(row, data.height);
    // Rows are stored bottom-up: row 0 of the pattern is the top row.
    BYTE* line = static_cast<BYTE*>(bits) + stride * (data.height - 1 - row);
    for (LONG x = 0; x < data.width; ++x) {
      const BYTE red = reds[static_cast<size_t>(x)];
      const BYTE blue = PatternBlue(x, row);
      switch (depth) {
        case 8:
          // Greyscale is a weighted sum whose weights total 1000; pure red 255 gives 76.
          // Palettised keeps the top 3 bits of red, 3 of green and 2 of blue to match the table,
          // so (255, 128, 64) gives 0xE0 | 0x10 | 0x01 = 0xF1.
          line[x] = form == ColourForm::Greyscale
                        ? static_cast<BYTE>((red * 299 + green * 587 + blue * 114) / 1000)
                        : static_cast<BYTE>((red & 0xE0) | ((green >> 3) & 0x1C) | (blue >> 6));
          break;
        case 16: {
          // Each channel keeps 5 bits, with red in bits 14-10 and bit 15 zero. The value is
          // written low byte first.
          const uint16_t value = static_cast<uint16_t>(((red >> 3) << 10) | ((green >> 3) << 5) | (blue >> 3));
          line[2 * x] = static_cast<BYTE>(value & 0xFF);
          line[2 * x + 1] = static_cast<BYTE>(value >> 8);
          break;
        }
        case 24:
          // Pixels are stored blue, green, red.
          line[3 * x] = blue;
          line[3 * x + 1] = green;
          line[3 * x + 2] = red;
          break;
        // The 32-bit case, with the fourth byte set to 0, also serves any depth other than 8, 16
        // or 24.
        default:
          line[4 * x] = blue;
          line[4 * x + 1] = green;
          line[4 * x + 2] = red;
          line[4 * x + 3] = 0;
          break;
      }
    }
  }
  return bitmap;
}

HBITMAP BitmapOrFail(const ThumbnailData& data, ColourForm form) {
  HBITMAP bitmap = MakeBitmap(data, form);
  if (!bitmap)
    Raise(E_OUTOFMEMORY, "Not enough memory for the bitmap.", kSource);
  return bitmap;
}

}  // namespace

// --- Thumbnail and high-quality image ---

Thumbnail::Thumbnail(std::shared_ptr<Server> server, ThumbnailData data)
    : Unknown(std::move(server), "Thumbnail"), m_data(std::move(data)) {}

bool Thumbnail::Supports(const IID& iid) const { return iid == kIid || Unknown::Supports(iid); }

std::string Thumbnail::GetId() {
  Enter("Id", JournalEntry::Kind::Get);
  return m_data.id;
}

HBITMAP Thumbnail::GetBitmap(const VARIANT& first, const VARIANT& second) {
  Enter("Bitmap", JournalEntry::Kind::Method, {first, second});
  // The flags are read after Enter, so a malformed flag is journaled and then thrown.
  return BitmapOrFail(m_data, ReadColourForm(first, second));
}

HighQualityImage::HighQualityImage(std::shared_ptr<Server> server) : Unknown(std::move(server), "HighQualityImage") {}

bool HighQualityImage::Supports(const IID& iid) const { return iid == kIid || Unknown::Supports(iid); }

void HighQualityImage::PutImageId(const std::string& imageId) {
  Enter("ImageId", JournalEntry::Kind::Put, {Text(imageId)});
  m_imageId = imageId;
}

HBITMAP HighQualityImage::GetBitmap(const VARIANT& first, const VARIANT& second) {
  Enter("Bitmap", JournalEntry::Kind::Method, {first, second});
  const ColourForm form = ReadColourForm(first, second);
  std::optional<ThumbnailData> found;
  // An empty image id is never searched and goes straight to BadIndex.
  if (!m_imageId.empty()) {
    std::lock_guard<std::mutex> lock(m_server->m_mutex);
    for (const auto& patient : m_server->m_patients) {
      for (const ThumbnailData& thumbnail : patient->thumbnails) {
        // The image id is compared with each thumbnail id from its fourth character on, so ids of
        // three or fewer characters never match; for example, "TH_123" matches "123". The first
        // match, in stored-patient then thumbnail order, wins.
        if (thumbnail.id.size() > 3 && thumbnail.id.compare(3, std::string::npos, m_imageId) == 0) {
          // A copy is taken so the bitmap can be built after the lock is released.
          found = thumbnail;
          break;
        }
      }
      // Stops the outer loop as soon as the inner one has found a match.
      if (found)
        break;
    }
  }
  if (!found)
    BadIndex();
  // The image takes the size and full-colour depth of the thumbnail it matched.
  return BitmapOrFail(*found, form);
}

}  // namespace ImagingSdk
