// PNG through libpng: errors come back through our hooks, never through libpng's own handlers.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/cximage/decoders.h"
#include "platform/gdi/gdi.h"

namespace cximage {
namespace {

// Everything the error path needs lives here, behind a pointer that does not
// change after setjmp.
struct PngState {
  const BYTE* data;
  size_t size;
  size_t offset = 0;
  std::string error;
  std::vector<png_bytep> rows;
};

void OnError(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  state->error = std::string("PNG: ") + (message ? message : "error");
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp message) { LogLibraryMessage("libpng", message); }

void ReadBytes(png_structp png, png_bytep out, size_t length) {
  auto* state = static_cast<PngState*>(png_get_io_ptr(png));
  if (length > state->size - state->offset)
    png_error(png, "file is truncated");
  std::memcpy(out, state->data + state->offset, length);
  state->offset += length;
}

// zlib's deflate makes at most about 1032 bytes of each byte it reads.
constexpr uint64_t kInflateBytesPerByte = 1032;

// The bytes of all IDAT chunks that the data holds (a chunk cut short counts
// with what is there).
uint64_t ImageDataBytes(const BYTE* data, size_t size) {
  uint64_t total = 0;
  for (size_t at = 8; size >= 8 && at <= size - 8;) {
    const uint64_t length = (uint64_t{data[at]} << 24) | (uint64_t{data[at + 1]} << 16) |
                            (uint64_t{data[at + 2]} << 8) | uint64_t{data[at + 3]};
    if (std::memcmp(data + at + 4, "IDAT", 4) == 0)
      total += std::min<uint64_t>(length, size - at - 8);
    if (length > size - at - 8)
      break;
    at += 8 + static_cast<size_t>(length) + 4;
  }
  return total;
}

}  // namespace

bool DecodePng(const BYTE* data, size_t size, DecodedImage& image, std::string& error) {
  auto state = std::make_unique<PngState>();
  state->data = data;
  state->size = data ? size : 0;
  PngState* const s = state.get();
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, s, OnError, OnWarning);
  if (!png) {
    error = "PNG: cannot start the decoder";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    error = s->error.empty() ? "PNG: cannot decode" : s->error;
    image = DecodedImage();
    return false;
  }
  // Sides above the maximum are refused while the header is read; the area
  // is checked below, both before any pixel memory exists.
  png_set_user_limits(png, static_cast<png_uint_32>(kMaxBitmapPixels), static_cast<png_uint_32>(kMaxBitmapPixels));
  png_set_chunk_cache_max(png, 1000);
  png_set_chunk_malloc_max(png, 16u << 20);
  png_set_read_fn(png, s, ReadBytes);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  // Each row is a filter byte and its packed pixels, all inflated from the
  // IDAT chunks: a header that declares more than they can make is refused
  // before the picture is allocated.
  const uint64_t rowBits = uint64_t{width} * png_get_bit_depth(png, info) * png_get_channels(png, info);
  const uint64_t rawBytes = uint64_t{height} * (1 + (rowBits + 7) / 8);
  if (rawBytes / kInflateBytesPerByte > ImageDataBytes(data, s->size))
    png_error(png, "file is truncated");
  if (!image.Allocate(width, height, s->error))
    png_error(png, s->error.c_str());

  png_set_expand(png);  // palette to RGB, low grey depths to 8 bits, tRNS to alpha
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_bgr(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 4)
    png_error(png, "unexpected row format");
  s->rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y)
    s->rows[y] = image.Pixel(0, static_cast<int>(y));
  png_read_image(png, s->rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace cximage
