// Our BMP decoder: core and info headers up to V5; 1, 4, 8, 16, 24 and 32 bits; RGB, bit fields, RLE4 and RLE8.
#include <bit>
#include <cstring>

#include "platform/cximage/decoders.h"
#include "platform/gdi/gdi.h"

namespace cximage {
namespace {

// Values of the info header's compression field.
constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3;
// The densest run-length code makes 255 pixels of 2 bytes; data that would
// need more pixels per byte than this (only skips and an early end make such
// data) is taken as truncated.
constexpr int64_t kRlePixelsPerByte = 128;

// Scales one field of a packed pixel to 8 bits. The value is masked and shifted down by the mask's
// trailing zeros; a field of 8 or more bits keeps its top 8 bits, and a narrower field is
// stretched over 0..255. With mask 0x7C00, field 31 gives 31*255/31 = 255 and field 16 gives
// 4080/31 = 131. A zero mask gives 0.
BYTE Channel(uint32_t value, uint32_t mask) {
  if (mask == 0)
    return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const uint32_t v = (value & mask) >> shift;
  if (bits >= 8)
    return static_cast<BYTE>(v >> (bits - 8));
  return static_cast<BYTE>(v * 255 / ((1u << bits) - 1));
}

// Run-length data into palette indexes, rows bottom-up. Pixels that the
// stream skips stay at index 0.
bool DecodeRle(const BYTE* p, const BYTE* end, bool rle4, int width, int height, std::vector<BYTE>& indexes,
               std::string& error) {
  // x and y are 64-bit, so repeated skips add up without overflowing an int.
  int64_t x = 0, y = 0;
  // Only pixels inside the picture are written; x still advances, so pixels past a row's end or
  // below the last row are dropped.
  auto put = [&](int value) {
    if (x < width && y < height)
      indexes[static_cast<size_t>(y) * width + x] = static_cast<BYTE>(value);
    ++x;
  };
  while (y < height) {
    if (end - p < 2) {
      error = "run-length data is truncated";
      return false;
    }
    // Every record is two bytes: a run count and its value, or a zero count followed by an escape
    // code in value.
    const int count = p[0], value = p[1];
    p += 2;
    // An encoded run repeats one byte. In RLE4 the byte's high and low nibbles alternate, so count
    // 3 with value 0x1A gives 1, 10, 1.
    if (count > 0) {
      for (int i = 0; i < count; ++i)
        put(rle4 ? ((i & 1) ? value & 15 : value >> 4) : value);
    } else if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      // Escape 1 ends the bitmap, and rows not yet reached keep index 0.
      break;
    } else if (value == 2) {
      if (end - p < 2) {
        error = "run-length data is truncated";
        return false;
      }
      x += p[0];
      y += p[1];
      p += 2;
    } else {
      const int bytes = rle4 ? (value + 1) / 2 : value;
      const int padded = (bytes + 1) & ~1;
      if (end - p < padded) {
        error = "run-length data is truncated";
        return false;
      }
      for (int i = 0; i < value; ++i)
        put(rle4 ? ((i & 1) ? p[i / 2] & 15 : p[i / 2] >> 4) : p[i]);
      p += padded;
    }
  }
  return true;
}

}  // namespace

// Checks the file and info headers, depth, compression and size before anything is allocated, then
// reads the colour table. After that, pixels come from run-length data, palette indexes or packed
// values.
bool DecodeBmp(const BYTE* data, size_t size, DecodedImage& image, std::string& error) {
  if (size < 18 || data[0] != 'B' || data[1] != 'M') {
    error = "not a BMP file";
    return false;
  }
  // Offset of the pixel data from the start of the file; 0 falls back to the end of the colour
  // table.
  const uint32_t offBits = Read32(data + 10);
  const uint32_t headerSize = Read32(data + 14);
  // The accepted sizes are the 12-byte core header and the 40-byte info header with its longer
  // versions up to 124.
  if (headerSize != 12 && headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 &&
      headerSize != 124) {
    error = "unsupported BMP header";
    return false;
  }
  if (14 + size_t{headerSize} > size) {
    error = "BMP header is truncated";
    return false;
  }
  const BYTE* h = data + 14;
  int64_t width, height;
  int bitCount;
  uint32_t compression = kRgb, coloursUsed = 0;
  // The core header has 16-bit sizes and no compression or colour-count fields.
  if (headerSize == 12) {
    width = Read16(h + 4);
    height = static_cast<int16_t>(Read16(h + 6));
    bitCount = Read16(h + 10);
  } else {
    width = static_cast<int32_t>(Read32(h + 4));
    height = static_cast<int32_t>(Read32(h + 8));
    bitCount = Read16(h + 14);
    compression = Read32(h + 16);
    coloursUsed = Read32(h + 32);
  }
  // A negative height marks rows stored top-down; run-length compression is accepted only
  // bottom-up.
  const bool topDown = height < 0;
  if (topDown)
    height = -height;
  const bool validDepth =
      bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 16 || bitCount == 24 || bitCount == 32;
  const bool validCompression = compression == kRgb || (compression == kRle8 && bitCount == 8 && !topDown) ||
                                (compression == kRle4 && bitCount == 4 && !topDown) ||
                                (compression == kBitFields && (bitCount == 16 || bitCount == 32));
  if (!validDepth || !validCompression) {
    error = "unsupported BMP format";
    return false;
  }
  // Each side and their product must lie within kMaxBitmapPixels.
  if (width <= 0 || height <= 0 || width > kMaxBitmapPixels || height > kMaxBitmapPixels ||
      width * height > kMaxBitmapPixels) {
    error = "BMP size is refused";
    return false;
  }

  size_t tableStart = 14 + size_t{headerSize};
  // Default masks are 8 bits per channel for 32-bit pixels and 5-5-5 for 16-bit pixels; bit-field
  // compression replaces them with the file's masks.
  uint32_t masks[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};
  if (bitCount == 16)
    masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  if (compression == kBitFields) {
    // After a 40-byte header the three masks follow the header, so the colour table starts 12
    // bytes later; longer headers hold the masks inside.
    if (headerSize == 40)
      tableStart += 12;
    if (14 + 40 + 12 > size) {
      error = "BMP bit fields are truncated";
      return false;
    }
    for (int i = 0; i < 3; ++i)
      masks[i] = Read32(h + 40 + 4 * i);
  }

  RGBQUAD palette[256] = {};
  size_t paletteEnd = tableStart;
  // The table has coloursUsed entries, or 2^bitCount when that field is 0 or too large. Core
  // entries are 3 bytes and all others 4, so a 4-bit file with coloursUsed 0 has 16 x 4 = 64
  // bytes.
  if (bitCount <= 8) {
    const size_t entrySize = headerSize == 12 ? 3 : 4;
    const uint32_t most = 1u << bitCount;
    const uint32_t count = coloursUsed == 0 || coloursUsed > most ? most : coloursUsed;
    paletteEnd = tableStart + count * entrySize;
    if (paletteEnd > size) {
      error = "BMP colour table is truncated";
      return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
      const BYTE* e = data + tableStart + i * entrySize;
      // Entries are blue, green, red and are made opaque; indexes past the table's count read
      // zeroed entries, which are black.
      palette[i] = RGBQUAD{e[0], e[1], e[2], 255};
    }
  }
  const size_t start = offBits != 0 ? offBits : paletteEnd;
  if (start > size) {
    error = "BMP pixel data is missing";
    return false;
  }
  const BYTE* bits = data + start;
  const size_t available = size - start;
  const int64_t stride = DibStride(width, bitCount);
  // Uncompressed data must hold every row at full stride before any pixel is read.
  if ((compression == kRgb || compression == kBitFields) && static_cast<uint64_t>(stride * height) > available) {
    error = "BMP pixel data is truncated";
    return false;
  }

  // Run-length data cannot be measured in advance, so this bound only refuses a picture far larger
  // than the bytes could make.
  if ((compression == kRle4 || compression == kRle8) && !DataCanHold(width * height, available, kRlePixelsPerByte)) {
    error = "run-length data is truncated";
    return false;
  }

  if (!image.Allocate(width, height, error))
    return false;
  const int w = image.width, ht = image.height;
  if (compression == kRle4 || compression == kRle8) {
    // Indexes start at 0, so pixels the stream skips take palette entry 0.
    std::vector<BYTE> indexes(static_cast<size_t>(w) * ht, 0);
    if (!DecodeRle(bits, bits + available, compression == kRle4, w, ht, indexes, error))
      return false;
    for (int y = 0; y < ht; ++y)
      for (int x = 0; x < w; ++x) {
        // Run-length rows are bottom-up, so picture row y reads index row ht - 1 - y.
        const RGBQUAD& c = palette[indexes[static_cast<size_t>(ht - 1 - y) * w + x]];
        BYTE* out = image.Pixel(x, y);
        out[0] = c.rgbBlue, out[1] = c.rgbGreen, out[2] = c.rgbRed, out[3] = 255;
      }
    return true;
  }
  for (int r = 0; r < ht; ++r) {
    const BYTE* row = bits + static_cast<size_t>(r) * static_cast<size_t>(stride);
    // File row r is picture row r when stored top-down, and otherwise ht - 1 - r.
    const int y = topDown ? r : ht - 1 - r;
    for (int x = 0; x < w; ++x) {
      BYTE* out = image.Pixel(x, y);
      out[3] = 255;
      switch (bitCount) {
        case 1:
        case 4:
        case 8: {
          int index;
          // At 1 bit the leftmost pixel is the most significant bit; at 4 bits the high nibble
          // comes first.
          if (bitCount == 1)
            index = (row[x >> 3] >> (7 - (x & 7))) & 1;
          else if (bitCount == 4)
            index = (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
          else
            index = row[x];
          out[0] = palette[index].rgbBlue, out[1] = palette[index].rgbGreen, out[2] = palette[index].rgbRed;
          break;
        }
        case 24:
          // 24-bit pixels are stored blue, green, red, the same order as the image's first three
          // bytes, so they are copied directly.
          std::memcpy(out, row + x * 3, 3);
          break;
        default: {
          const uint32_t v = bitCount == 16 ? Read16(row + x * 2) : Read32(row + x * 4);
          // masks[0] is red, so it fills out[2], the image's red byte.
          out[0] = Channel(v, masks[2]), out[1] = Channel(v, masks[1]), out[2] = Channel(v, masks[0]);
        }
      }
    }
  }
  return true;
}

}  // namespace cximage
