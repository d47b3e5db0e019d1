// TIFF through libtiff (first page): messages go to the debugger output, reading is from memory.
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/cximage/decoders.h"

namespace cximage {
namespace {

constexpr int64_t kTiffPixelsPerByte = int64_t{1} << 16;

constexpr tmsize_t kMaxLibraryAllocation = tmsize_t{256} << 20;

struct TiffMemory {
  const BYTE* data;
  toff_t size;
  toff_t offset = 0;
  std::string error;
};

__attribute__((format(printf, 2, 0))) std::string Format(const char* module, const char* format, va_list arguments) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  return std::string(module ? module : "libtiff") + ": " + text;
}

__attribute__((format(printf, 4, 0))) int OnError(TIFF*, void* user, const char* module, const char* format,
                                                  va_list arguments) {
  auto* memory = static_cast<TiffMemory*>(user);
  const std::string text = Format(module, format, arguments);
  if (memory->error.empty())
    memory->error = "TIFF: " + text;
  LogLibraryMessage("libtiff", text.c_str());
  return 1;  // handled: the process-wide handler is not called
}

__attribute__((format(printf, 4, 0))) int OnWarning(TIFF*, void*, const char* module, const char* format,
                                                    va_list arguments) {
  LogLibraryMessage("libtiff", Format(module, format, arguments).c_str());
  return 1;
}

// Messages raised where no file is at hand still go to our log, never to the
// library's default printing.
__attribute__((format(printf, 2, 0))) void OnGlobalMessage(const char* module, const char* format, va_list arguments) {
  LogLibraryMessage("libtiff", Format(module, format, arguments).c_str());
}

tmsize_t Read(thandle_t handle, void* buffer, tmsize_t length) {
  auto* memory = static_cast<TiffMemory*>(handle);
  if (length <= 0 || memory->offset >= memory->size)
    return 0;
  const toff_t count = std::min<toff_t>(static_cast<toff_t>(length), memory->size - memory->offset);
  std::memcpy(buffer, memory->data + memory->offset, count);
  memory->offset += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t Write(thandle_t, void*, tmsize_t) { return 0; }

toff_t Seek(thandle_t handle, toff_t offset, int whence) {
  auto* memory = static_cast<TiffMemory*>(handle);
  toff_t base = whence == SEEK_CUR ? memory->offset : whence == SEEK_END ? memory->size : 0;
  if (offset > UINT64_MAX - base)
    return static_cast<toff_t>(-1);
  memory->offset = base + offset;
  return memory->offset;
}

int Close(thandle_t) { return 0; }
toff_t Size(thandle_t handle) { return static_cast<TiffMemory*>(handle)->size; }
int Map(thandle_t, void**, toff_t*) { return 0; }
void Unmap(thandle_t, void*, toff_t) {}

}  // namespace

bool DecodeTiff(const BYTE* data, size_t size, DecodedImage& image, std::string& error) {
  static std::once_flag quiet;
  std::call_once(quiet, [] {
    TIFFSetErrorHandler(OnGlobalMessage);
    TIFFSetWarningHandler(OnGlobalMessage);
  });
  if (!data || size == 0) {
    error = "TIFF: no data";
    return false;
  }
  TiffMemory memory{data, size, 0, {}};
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) {
    error = "TIFF: out of memory";
    return false;
  }
  TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, &memory);
  TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, &memory);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxLibraryAllocation);
  TIFF* tiff = TIFFClientOpenExt("memory", "rm", &memory, Read, Write, Seek, Close, Size, Map, Unmap, options);
  TIFFOpenOptionsFree(options);
  auto fail = [&](const std::string& text) {
    error = memory.error.empty() ? text : memory.error;
    image = DecodedImage();
    if (tiff)
      TIFFClose(tiff);
    return false;
  };
  if (!tiff)
    return fail("TIFF: cannot open");
  uint32_t width = 0, height = 0;
  if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height))
    return fail("TIFF: no image size");
  char message[1024] = {};
  if (!TIFFRGBAImageOK(tiff, message))
    return fail(std::string("TIFF: ") + message);
  // Fax coding of a blank page is the densest a file gets (tens of thousands
  // of pixels a byte); a header that declares more than that is refused
  // before the picture is allocated.
  if (!DataCanHold(int64_t{width} * height, memory.size, kTiffPixelsPerByte))
    return fail("TIFF: file is truncated");
  std::string sizeError;
  if (!image.Allocate(width, height, sizeError))
    return fail("TIFF: " + sizeError);
  // The raster is 32-bit pixels whose bytes in memory are red, green, blue, alpha.
  auto* raster = reinterpret_cast<uint32_t*>(image.pixels.data());
  if (!TIFFReadRGBAImageOriented(tiff, width, height, raster, ORIENTATION_TOPLEFT, 1))
    return fail("TIFF: cannot read the image");
  TIFFClose(tiff);
  for (size_t i = 0; i < image.pixels.size(); i += 4)
    std::swap(image.pixels[i], image.pixels[i + 2]);
  return true;
}

}  // namespace cximage
