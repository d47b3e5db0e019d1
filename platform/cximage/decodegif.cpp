// GIF through giflib (first frame): the library's error codes become our messages.
#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/cximage/decoders.h"
#include "platform/gdi/gdi.h"

namespace cximage {
namespace {

// A 12-bit LZW code stands for at most 4096 pixels, so a byte of image data
// makes at most about 2731 of them; a picture larger than its file can make
// (the logical screen included, which the data never fills) is refused
// before it is allocated.
constexpr int64_t kGifPixelsPerByte = 2731;

// Input state for giflib's read callback: the whole file in memory and how much of it has been
// read.
struct GifMemory {
  const BYTE* data;
  size_t size;
  size_t offset = 0;
};

// Copies up to length bytes and returns how many it copied; near the end this is fewer, and 0 once
// everything has been read.
int Read(GifFileType* gif, GifByteType* buffer, int length) {
  auto* memory = static_cast<GifMemory*>(gif->UserData);
  if (length <= 0)
    return 0;
  const size_t count = std::min(static_cast<size_t>(length), memory->size - memory->offset);
  std::memcpy(buffer, memory->data + memory->offset, count);
  memory->offset += count;
  return static_cast<int>(count);
}

// Prefixes giflib's text for the code with "GIF: " (or "cannot decode" when it has none) and logs
// it under "giflib".
std::string GifError(int code) {
  const char* text = GifErrorString(code);
  std::string message = std::string("GIF: ") + (text ? text : "cannot decode");
  LogLibraryMessage("giflib", message.c_str());
  return message;
}

// Walks the records up to the first image. Extensions are read for a transparency index, and other
// record types are skipped. The first image is drawn onto a canvas and the function returns; a
// terminator before any image is a failure.
bool DecodeFirstFrame(GifFileType* gif, size_t size, DecodedImage& image, std::string& error) {
  // -1 means no transparent index; a graphics control extension before the frame may set one.
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
      error = GifError(gif->Error);
      return false;
    }
    if (type == TERMINATE_RECORD_TYPE) {
      error = "GIF: no image in the file";
      return false;
    }
    if (type == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType* extension = nullptr;
      if (DGifGetExtension(gif, &code, &extension) == GIF_ERROR) {
        error = GifError(gif->Error);
        return false;
      }
      // In a graphics control block, byte 0 is the length, bit 0 of byte 1 flags transparency, and
      // byte 4 is the index.
      if (code == GRAPHICS_EXT_FUNC_CODE && extension && extension[0] >= 4 && (extension[1] & 1))
        transparent = extension[4];
      // Every sub-block must be consumed before the next record can be read.
      while (extension) {
        if (DGifGetExtensionNext(gif, &extension) == GIF_ERROR) {
          error = GifError(gif->Error);
          return false;
        }
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE)
      continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) {
      error = GifError(gif->Error);
      return false;
    }
    const GifImageDesc& frame = gif->Image;
    // 64-bit, so left + width and the canvas area cannot overflow.
    const int64_t left = frame.Left, top = frame.Top, width = frame.Width, height = frame.Height;
    if (width <= 0 || height <= 0 || width * height > kMaxBitmapPixels) {
      error = "GIF: frame size is refused";
      return false;
    }
    // The picture is the logical screen, grown to hold a frame that lies outside it.
    const int64_t canvasWidth = std::max<int64_t>(gif->SWidth, left + width);
    const int64_t canvasHeight = std::max<int64_t>(gif->SHeight, top + height);
    // size is the length of the whole file, which bounds how many pixels its data can make.
    if (!DataCanHold(canvasWidth * canvasHeight, size, kGifPixelsPerByte)) {
      error = "GIF: file is truncated";
      return false;
    }
    if (!image.Allocate(canvasWidth, canvasHeight, error)) {
      error = "GIF: " + error;
      return false;
    }
    // The frame's own colour table is used when it has one, and otherwise the global table.
    const ColorMapObject* colours = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    // An index beyond the table gives black; with no table at all, the index becomes a grey level.
    auto colour = [&](int index, BYTE* out) {
      if (colours && index < colours->ColorCount) {
        const GifColorType& c = colours->Colors[index];
        out[0] = c.Blue, out[1] = c.Green, out[2] = c.Red;
      } else if (!colours) {
        out[0] = out[1] = out[2] = static_cast<BYTE>(index);
      } else {
        out[0] = out[1] = out[2] = 0;
      }
    };
    // The canvas is filled with the global background colour, opaque, or black when there is no
    // global table; pixels outside the frame keep it.
    BYTE background[4] = {0, 0, 0, 255};
    if (gif->SColorMap)
      colour(gif->SBackGroundColor, background);
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x)
        std::memcpy(image.Pixel(x, y), background, 4);
    std::vector<GifPixelType> line(static_cast<size_t>(width));
    // Reads one line of the frame into canvas row top + row, starting at column left; the
    // transparent index gets alpha 0.
    auto readRow = [&](int row) {
      if (DGifGetLine(gif, line.data(), static_cast<int>(width)) == GIF_ERROR) {
        error = GifError(gif->Error);
        return false;
      }
      for (int x = 0; x < width; ++x) {
        BYTE* out = image.Pixel(static_cast<int>(left) + x, static_cast<int>(top) + row);
        colour(line[x], out);
        out[3] = line[x] == transparent ? 0 : 255;
      }
      return true;
    };
    if (frame.Interlace) {
      // Interlaced rows arrive in four passes: every 8th row from 0, every 8th from 4, every 4th
      // from 2, and every 2nd from 1. For height 5 the order is 0, 4, 2, 1, 3.
      const int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int row = starts[pass]; row < height; row += steps[pass])
          if (!readRow(row))
            return false;
    } else {
      for (int row = 0; row < height; ++row)
        if (!readRow(row))
          return false;
    }
    return true;
  }
}

}  // namespace

// Opens the bytes with giflib through Read, decodes the first frame and closes the file whatever
// the outcome; on failure the image is reset, so no partly drawn picture is left.
bool DecodeGif(const BYTE* data, size_t size, DecodedImage& image, std::string& error) {
  // Null data is given size 0, so Read never copies from it.
  GifMemory memory{data, data ? size : 0};
  int code = 0;
  GifFileType* gif = DGifOpen(&memory, Read, &code);
  if (!gif) {
    error = GifError(code);
    return false;
  }
  const bool decoded = DecodeFirstFrame(gif, memory.size, image, error);
  DGifCloseFile(gif, &code);
  if (!decoded)
    image = DecodedImage();
  return decoded;
}

}  // namespace cximage
