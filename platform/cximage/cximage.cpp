// The imaging kit's image: reading the file, choosing the decoder and making a bitmap.
#include "platform/cximage/cximage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "platform/cximage/decoders.h"
#include "platform/debugoutput/debugoutput.h"

namespace cximage {

// Pixels take four bytes each and start zeroed: 3 by 2 gives 24 bytes. width and height change
// only after the buffer is in place.
bool DecodedImage::Allocate(int64_t newWidth, int64_t newHeight, std::string& error) {
  if (newWidth <= 0 || newHeight <= 0) {
    error = "image has no pixels";
    return false;
  }
  if (newWidth > kMaxBitmapPixels || newHeight > kMaxBitmapPixels || newWidth * newHeight > kMaxBitmapPixels) {
    error = "image is larger than the pixel maximum";
    return false;
  }
  try {
    pixels.assign(static_cast<size_t>(newWidth * newHeight) * 4, 0);
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    return false;
  }
  width = static_cast<int>(newWidth);
  height = static_cast<int>(newHeight);
  return true;
}

// A null text logs as empty; the line ends in a line feed.
void LogLibraryMessage(const char* library, const char* text) {
  const std::string line = std::string(library) + ": " + (text ? text : "") + "\n";
  OutputDebugStringA(line.c_str());
}

}  // namespace cximage

namespace {

// Reads a regular file of at most kMaxImageFileBytes whole, in one pass. The
// path is looked at before it is opened, so a FIFO, a device or a folder (or a
// link to one) is never opened; the descriptor is opened without blocking and
// checked again, so a path swapped in between is refused too. The size comes
// from the file's status, and a file over the cap is refused before a byte of
// it is read.
bool ReadWholeFile(const std::string& path, std::vector<BYTE>& data, std::string& error) {
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) {
    error = "cannot open the file";
    return false;
  }
  if (!S_ISREG(before.st_mode)) {
    error = "not a regular file";
    return false;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = "cannot open the file";
    return false;
  }
  // Closes the descriptor on every return below.
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } closer{fd};
  struct stat opened {};
  // The same device and inode as the stat above mean the opened file is the one that was checked.
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != before.st_dev ||
      opened.st_ino != before.st_ino) {
    error = "not a regular file";
    return false;
  }
  // A negative size is refused too, so the cast to an unsigned size cannot wrap.
  if (opened.st_size < 0 || static_cast<uint64_t>(opened.st_size) > kMaxImageFileBytes) {
    error = "file is too large";
    return false;
  }
  try {
    data.resize(static_cast<size_t>(opened.st_size));
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    return false;
  }
  // A file that shrank since its status was read gives what it still holds;
  // bytes it grew by are not read.
  size_t got = 0;
  while (got < data.size()) {
    const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      error = "cannot read the file";
      return false;
    }
    if (n == 0)
      break;
    got += static_cast<size_t>(n);
  }
  data.resize(got);
  return true;
}

}  // namespace

// Each test first makes sure size covers the signature, so short or empty data reads nothing past
// its end and gives CXIMAGE_FORMAT_UNKNOWN.
DWORD CxImage::DetectFormat(const BYTE* data, size_t size) {
  auto starts = [&](const char* magic, size_t length) {
    return size >= length && std::memcmp(data, magic, length) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n", 8))
    return CXIMAGE_FORMAT_PNG;
  if (starts("\xFF\xD8\xFF", 3))
    return CXIMAGE_FORMAT_JPG;
  if (starts("GIF87a", 6) || starts("GIF89a", 6))
    return CXIMAGE_FORMAT_GIF;
  if (starts("II*\0", 4) || starts("MM\0*", 4))
    return CXIMAGE_FORMAT_TIF;
  if (starts("BM", 2))
    return CXIMAGE_FORMAT_BMP;
  // PCX has no signature; this asks for a full 128-byte header with a leading 0x0A, a version byte
  // of 5 or less and an encoding byte of 1.
  if (size >= 128 && data[0] == 0x0A && data[1] <= 5 && data[2] == 1)
    return CXIMAGE_FORMAT_PCX;
  return CXIMAGE_FORMAT_UNKNOWN;
}

// Resets the image first, so a failure leaves it empty with only m_lastError set.
bool CxImage::Load(const std::string& path, DWORD format) {
  *this = CxImage();
  std::vector<BYTE> data;
  if (!ReadWholeFile(path, data, m_lastError))
    return false;
  return Decode(data.data(), data.size(), format);
}

bool CxImage::LoadOrDetect(const std::string& path, DWORD format) {
  *this = CxImage();
  std::vector<BYTE> data;
  if (!ReadWholeFile(path, data, m_lastError))
    return false;
  if (Decode(data.data(), data.size(), format))
    return true;
  // A given format that fails is tried once more with detection; a caller who already asked for
  // detection gets no retry. The retry resets m_lastError, so detection's reason is reported.
  return format != CXIMAGE_FORMAT_UNKNOWN && Decode(data.data(), data.size(), CXIMAGE_FORMAT_UNKNOWN);
}

bool CxImage::Decode(const BYTE* data, size_t size, DWORD format) {
  *this = CxImage();
  // A null buffer counts as empty, so DetectFormat never reads through it and a decoder gets size
  // 0.
  if (!data)
    size = 0;
  if (format == CXIMAGE_FORMAT_UNKNOWN)
    format = DetectFormat(data, size);
  using Decoder = bool (*)(const BYTE*, size_t, cximage::DecodedImage&, std::string&);
  Decoder decoder = nullptr;
  switch (format) {
    case CXIMAGE_FORMAT_BMP:
      decoder = cximage::DecodeBmp;
      break;
    case CXIMAGE_FORMAT_GIF:
      decoder = cximage::DecodeGif;
      break;
    case CXIMAGE_FORMAT_JPG:
      decoder = cximage::DecodeJpeg;
      break;
    case CXIMAGE_FORMAT_PNG:
      decoder = cximage::DecodePng;
      break;
    case CXIMAGE_FORMAT_TIF:
      decoder = cximage::DecodeTiff;
      break;
    case CXIMAGE_FORMAT_PCX:
      decoder = cximage::DecodePcx;
      break;
    default:
      m_lastError = "unknown image format";
      return false;
  }
  cximage::DecodedImage image;
  std::string error;
  // A decoder that reports success without a width counts as failed; a decoder's empty error
  // becomes the general message.
  if (!decoder(data, size, image, error) || image.width <= 0) {
    m_lastError = error.empty() ? "cannot decode the image" : error;
    return false;
  }
  m_width = image.width;
  m_height = image.height;
  m_pixels = std::move(image.pixels);
  // m_type keeps the format that decoded, the detected one when the caller passed
  // CXIMAGE_FORMAT_UNKNOWN.
  m_type = format;
  return true;
}

RGBQUAD CxImage::GetPixelColor(int x, int y) const {
  if (x < 0 || y < 0 || x >= m_width || y >= m_height)
    return RGBQUAD{0, 0, 0, 0};
  // Rows are m_width pixels of four bytes in RGBQUAD's field order; at width 10, (3, 2) starts at
  // byte (2 * 10 + 3) * 4 = 92.
  const BYTE* p = m_pixels.data() + (static_cast<size_t>(y) * m_width + x) * 4;
  return RGBQUAD{p[0], p[1], p[2], p[3]};
}

// The bitmap is not kept: the caller gets the only handle. Nothing is made for an image IsValid
// refuses.
HBITMAP CxImage::MakeBitmap(HDC dc) const {
  if (!IsValid())
    return nullptr;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = m_width;
  // A positive height makes the DIB bottom-up, so image row y goes to DIB row m_height - 1 - y;
  // with 3 rows, row 0 lands last.
  info.bmiHeader.biHeight = m_height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits);
  if (!bitmap)
    return nullptr;
  const size_t stride = static_cast<size_t>(DibStride(m_width, 24));
  for (int y = 0; y < m_height; ++y) {
    BYTE* row = static_cast<BYTE*>(bits) + static_cast<size_t>(m_height - 1 - y) * stride;
    const BYTE* in = m_pixels.data() + static_cast<size_t>(y) * m_width * 4;
    // Blue, green and red already stand in the DIB's order; the fourth byte is dropped.
    for (int x = 0; x < m_width; ++x)
      std::memcpy(row + x * 3, in + x * 4, 3);
  }
  return bitmap;
}

// The palette is ignored. Size and pixel-cap checks come before anything is allocated, and a
// failure leaves the image reset.
bool CxImage::CreateFromHBITMAP(HBITMAP bitmap, HPALETTE /*palette*/) {
  *this = CxImage();
  BITMAP info{};
  if (!bitmap || GetObject(bitmap, sizeof(info), &info) == 0 || info.bmWidth <= 0 || info.bmHeight <= 0 ||
      static_cast<int64_t>(info.bmWidth) * info.bmHeight > kMaxBitmapPixels) {
    m_lastError = "not a bitmap";
    return false;
  }
  BITMAPINFO header{};
  header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  header.bmiHeader.biWidth = info.bmWidth;
  header.bmiHeader.biHeight = info.bmHeight;
  header.bmiHeader.biPlanes = 1;
  // At 32 bits a row is exactly width * 4 bytes, which the buffer size and the copy below rely on.
  header.bmiHeader.biBitCount = 32;
  header.bmiHeader.biCompression = BI_RGB;
  std::vector<BYTE> bits;
  try {
    bits.resize(static_cast<size_t>(info.bmWidth) * static_cast<size_t>(info.bmHeight) * 4);
  } catch (const std::bad_alloc&) {
    m_lastError = "out of memory";
    return false;
  }
  HDC dc = CreateCompatibleDC(nullptr);
  // GetDIBits returns the rows it copied; anything short of the full height is a failure.
  const int rows = GetDIBits(dc, bitmap, 0, static_cast<UINT>(info.bmHeight), bits.data(), &header, DIB_RGB_COLORS);
  DeleteDC(dc);
  if (rows != info.bmHeight) {
    m_lastError = "cannot read the bitmap";
    return false;
  }
  m_width = info.bmWidth;
  m_height = info.bmHeight;
  m_type = CXIMAGE_FORMAT_BMP;
  m_pixels.resize(bits.size());
  // The rows come bottom-up; the image keeps them top-down, opaque.
  const size_t stride = static_cast<size_t>(m_width) * 4;
  for (int y = 0; y < m_height; ++y) {
    const BYTE* in = bits.data() + static_cast<size_t>(m_height - 1 - y) * stride;
    BYTE* out = m_pixels.data() + static_cast<size_t>(y) * stride;
    for (int x = 0; x < m_width; ++x) {
      std::memcpy(out + x * 4, in + x * 4, 3);
      out[x * 4 + 3] = 255;
    }
  }
  return true;
}

bool CxImage::EncodeBmp(std::vector<BYTE>& out) const {
  if (!IsValid())
    return false;
  const size_t stride = static_cast<size_t>(DibStride(m_width, 24));
  const size_t imageSize = stride * static_cast<size_t>(m_height);
  const size_t headers = 14 + sizeof(BITMAPINFOHEADER);
  // assign zeroes every byte, so reserved fields and any row padding need no writes.
  out.assign(headers + imageSize, 0);
  // Fields go in little-endian, as the BMP format stores them.
  auto put16 = [&](size_t at, uint32_t value) {
    out[at] = static_cast<BYTE>(value);
    out[at + 1] = static_cast<BYTE>(value >> 8);
  };
  auto put32 = [&](size_t at, uint32_t value) {
    put16(at, value & 0xFFFFu);
    put16(at + 2, value >> 16);
  };
  out[0] = 'B';
  out[1] = 'M';
  // File size at offset 2, pixel data offset at 10, then the info header's fields from 14;
  // unwritten fields stay zero.
  put32(2, static_cast<uint32_t>(out.size()));
  put32(10, static_cast<uint32_t>(headers));
  put32(14, static_cast<uint32_t>(sizeof(BITMAPINFOHEADER)));
  put32(18, static_cast<uint32_t>(m_width));
  put32(22, static_cast<uint32_t>(m_height));
  put16(26, 1);
  put16(28, 24);
  put32(30, BI_RGB);
  put32(34, static_cast<uint32_t>(imageSize));
  put32(38, 2835);  // 72 dots per inch
  put32(42, 2835);
  for (int y = 0; y < m_height; ++y) {
    BYTE* row = out.data() + headers + static_cast<size_t>(m_height - 1 - y) * stride;
    const BYTE* in = m_pixels.data() + static_cast<size_t>(y) * m_width * 4;
    for (int x = 0; x < m_width; ++x)
      std::memcpy(row + x * 3, in + x * 4, 3);
  }
  return true;
}

// Only BMP can be written; another format gives false before the file is touched.
bool CxImage::Save(const std::string& path, DWORD format) const {
  std::vector<BYTE> bytes;
  if (format != CXIMAGE_FORMAT_BMP || !EncodeBmp(bytes))
    return false;
  // A new file gets mode 0600; O_NOFOLLOW refuses a symbolic link as the path's last part, and
  // O_TRUNC empties an existing file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0)
    return false;
  struct stat opened {};
  // Anything other than a regular file, once opened, gets no bytes.
  bool ok = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
  size_t written = 0;
  while (ok && written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    written += static_cast<size_t>(n);
  }
  // A failing close counts as failure, as errors of written data can show only there.
  if (::close(fd) != 0)
    ok = false;
  return ok;
}
