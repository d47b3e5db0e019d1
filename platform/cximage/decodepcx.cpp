// Our PCX decoder: 1 bit, 1 bit in 4 planes (16 colours), 8 bits with a palette (or grey) and 24 bits in 3 planes.
#include <cstdint>
#include <vector>

#include "platform/cximage/decoders.h"
#include "platform/gdi/gdi.h"

namespace cximage {
namespace {

// Whether the run-length data from p to stop makes at least needed bytes. It
// walks the codes without storing anything, so truncated data is refused
// before the picture is allocated.
bool RunsMake(const BYTE* p, const BYTE* stop, uint64_t needed) {
  // The count stops once needed bytes are made, so trailing bytes such as padding never matter; a
  // pair code adds its low six bits, and a literal byte adds one.
  uint64_t made = 0;
  while (made < needed && p < stop) {
    if ((*p & 0xC0) == 0xC0) {
      // A run code needs its value byte after it; a code in the last byte means the data was cut
      // short.
      if (stop - p < 2)
        return false;
      made += *p & 0x3F;
      p += 2;
    } else {
      ++made;
      ++p;
    }
  }
  return made >= needed;
}

}  // namespace

bool DecodePcx(const BYTE* data, size_t size, DecodedImage& image, std::string& error) {
  // The header takes 128 bytes: byte 0 must be 0x0A and byte 2 must be 1, the run-length encoding.
  if (size < 128 || data[0] != 0x0A || data[2] != 1) {
    error = "not a run-length PCX file";
    return false;
  }
  const int bitCount = data[3], planes = data[65];
  const int64_t xMin = Read16(data + 4), yMin = Read16(data + 6), xMax = Read16(data + 8), yMax = Read16(data + 10);
  const int64_t bytesPerLine = Read16(data + 66);
  const bool supported =
      (bitCount == 1 && (planes == 1 || planes == 4)) || (bitCount == 8 && (planes == 1 || planes == 3));
  if (!supported) {
    error = "unsupported PCX format";
    return false;
  }
  // Bounds are inclusive, so xMin 0 and xMax 9999 give a width of 10000.
  const int64_t width = xMax - xMin + 1, height = yMax - yMin + 1;
  // Each plane's line must hold width times bitCount bits rounded up to bytes; a width of 10 at 1
  // bit needs at least 2 bytes.
  if (width <= 0 || height <= 0 || bytesPerLine < (width * bitCount + 7) / 8) {
    error = "PCX size is refused";
    return false;
  }

  size_t end = size;
  RGBQUAD palette[256];
  if (bitCount == 8 && planes == 1) {
    // A 256-colour palette is a 0x0C marker plus 768 bytes at the very end of the file; without it
    // the indexes are read as grey levels.
    const bool hasPalette = size >= 128 + 769 && data[size - 769] == 0x0C;
    for (int i = 0; i < 256; ++i) {
      const BYTE* e = hasPalette ? data + size - 768 + i * 3 : nullptr;
      palette[i] = e ? RGBQUAD{e[2], e[1], e[0], 255}
                     : RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 255};
    }
    // The palette is kept out of the run data, so its bytes are never decoded as pixels.
    if (hasPalette)
      end = size - 769;
  } else if (planes == 4) {
    for (int i = 0; i < 16; ++i) {
      // The 16-colour palette lives in the header, in 48 bytes from offset 16, stored red, green,
      // blue.
      const BYTE* e = data + 16 + i * 3;
      palette[i] = RGBQUAD{e[2], e[1], e[0], 255};
    }
  } else {
    palette[0] = RGBQUAD{0, 0, 0, 255};
    palette[1] = RGBQUAD{255, 255, 255, 255};
  }

  if (width > kMaxBitmapPixels || height > kMaxBitmapPixels || width * height > kMaxBitmapPixels) {
    error = "PCX size is refused";
    return false;
  }
  // Every plane line of every row must be made. For the test file with 10000 lines of 10000 bytes,
  // 100,000,000 bytes are needed, but its 20 bytes of 0xFF make ten runs of 63, only 630 bytes, so
  // it is refused before allocation.
  if (!RunsMake(data + 128, data + end, static_cast<uint64_t>(bytesPerLine) * planes * static_cast<uint64_t>(height))) {
    error = "PCX data is truncated";
    return false;
  }
  if (!image.Allocate(width, height, error))
    return false;
  // A decoded line holds the planes one after another, each bytesPerLine long.
  const size_t lineBytes = static_cast<size_t>(bytesPerLine) * planes;
  std::vector<BYTE> line(lineBytes);
  const BYTE* p = data + 128;
  const BYTE* stop = data + end;
  int run = 0;
  BYTE runValue = 0;
  for (int y = 0; y < image.height; ++y) {
    // Runs may cross the end of a scan line, so the decoder's state carries over.
    for (size_t i = 0; i < lineBytes; ++i) {
      if (run == 0) {
        if (p >= stop) {
          error = "PCX data is truncated";
          return false;
        }
        if ((*p & 0xC0) == 0xC0) {
          run = *p & 0x3F;
          if (stop - p < 2) {
            error = "PCX data is truncated";
            return false;
          }
          runValue = p[1];
          p += 2;
          // A zero-length run makes no byte; the decrement cancels the loop's increment, so the
          // same slot is filled from the next code.
          if (run == 0) {
            --i;
            continue;
          }
        } else {
          run = 1;
          runValue = *p++;
        }
      }
      line[i] = runValue;
      --run;
    }
    for (int x = 0; x < image.width; ++x) {
      BYTE* out = image.Pixel(x, y);
      if (planes == 3) {
        // The three planes are red, green and blue, and they go out in blue, green, red, alpha
        // order.
        out[2] = line[x], out[1] = line[bytesPerLine + x], out[0] = line[2 * bytesPerLine + x], out[3] = 255;
        continue;
      }
      int index = 0;
      if (bitCount == 8) {
        index = line[x];
      } else {
        // Pixel x sits at bit 7 - (x & 7) of byte x >> 3 in each plane, and plane k gives bit k of
        // the index; x = 10 reads bit 5 of byte 1.
        for (int plane = 0; plane < planes; ++plane)
          index |= ((line[plane * bytesPerLine + (x >> 3)] >> (7 - (x & 7))) & 1) << plane;
      }
      const RGBQUAD& c = palette[index];
      out[0] = c.rgbBlue, out[1] = c.rgbGreen, out[2] = c.rgbRed, out[3] = 255;
    }
  }
  return true;
}

}  // namespace cximage
