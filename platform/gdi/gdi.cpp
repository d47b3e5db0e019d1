// The GDI stand-in: one process-wide handle table of bitmaps, palettes and device contexts, and the pixel copies.
#include "platform/gdi/gdi.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

namespace {

// Large pixel buffers freed recently, kept for the next bitmap of about their
// size: first touches of fresh pages cost more than clearing pages already
// mapped, and scaling makes and drops bitmaps of the same sizes again and again.
class PixelPool {
 public:
  // Buffers under kSmallest (1 MiB) never enter the pool and go straight to calloc and free; at
  // most kMostKept buffers and kMostBytes in all are kept, and a single buffer larger than
  // kMostBytes is never kept.
  static constexpr size_t kSmallest = size_t{1} << 20;
  static constexpr size_t kMostKept = 4;
  static constexpr size_t kMostBytes = size_t{256} << 20;

  // A zeroed buffer of at least size bytes; capacity says how many it holds.
  BYTE* Take(size_t size, size_t& capacity) {
    if (size >= kSmallest) {
      std::lock_guard lock(mutex);
      for (size_t i = 0; i < kept.size(); ++i) {
        // A kept buffer serves only requests between half its capacity and all of it: one of 3 MiB
        // serves 1.5 to 3 MiB, so a small bitmap never ties up a much larger buffer.
        if (kept[i].second >= size && kept[i].second / 2 <= size) {
          BYTE* memory = kept[i].first;
          capacity = kept[i].second;
          bytes -= capacity;
          kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
          // Only the requested bytes are cleared, matching what calloc promises for the part the
          // bitmap uses.
          std::memset(memory, 0, size);
          return memory;
        }
      }
    }
    // A request for 0 bytes still asks calloc for 1, so that a null result means only that the
    // allocation failed.
    capacity = size ? size : 1;
    return static_cast<BYTE*>(std::calloc(capacity, 1));
  }

  void Give(BYTE* memory, size_t capacity) {
    if (!memory)
      return;
    if (capacity >= kSmallest && capacity <= kMostBytes) {
      std::lock_guard lock(mutex);
      // Oldest first, kept buffers are freed until the new one fits both limits: with four kept, a
      // fifth arriving frees the first.
      while (!kept.empty() && (kept.size() >= kMostKept || bytes + capacity > kMostBytes)) {
        bytes -= kept.front().second;
        std::free(kept.front().first);
        kept.erase(kept.begin());
      }
      kept.emplace_back(memory, capacity);
      bytes += capacity;
      return;
    }
    std::free(memory);
  }

 private:
  std::mutex mutex;
  std::vector<std::pair<BYTE*, size_t>> kept;
  size_t bytes = 0;
};

PixelPool& Pool() {
  // Never deleted, so bitmaps destroyed during static destruction can still hand their memory
  // back.
  static PixelPool* pool = new PixelPool;  // outlives every bitmap
  return *pool;
}

class PixelMemory {
 public:
  PixelMemory() = default;
  ~PixelMemory() { Pool().Give(memory, capacity); }
  PixelMemory(const PixelMemory&) = delete;
  PixelMemory& operator=(const PixelMemory&) = delete;

  // Any buffer already held goes back to the pool first, so a bitmap reallocated to a similar size
  // may take back its own buffer.
  bool Allocate(size_t size) {
    Pool().Give(memory, capacity);
    memory = Pool().Take(size, capacity);
    return memory != nullptr;
  }
  BYTE* data() { return memory; }
  const BYTE* data() const { return memory; }

 private:
  BYTE* memory = nullptr;
  size_t capacity = 0;
};

struct GdiObject {
  virtual ~GdiObject() = default;
  // Stock objects are not counted as live, and DeleteObject reports success on them without
  // removing them.
  bool stock = false;
};

struct Bitmap : GdiObject {
  int width = 0;
  int height = 0;
  int bitCount = 0;
  size_t stride = 0;
  bool dib = false;
  std::vector<RGBQUAD> palette;  // 2^bitCount entries for the paletted depths
  PixelMemory bits;              // rows bottom-up
  // Set by SelectObject and cleared by DeleteDC or a later selection; while set, the bitmap can be
  // neither selected elsewhere nor deleted.
  uint32_t selectedInto = 0;     // the memory context holding it, 0 when none

  // Rows are stored bottom-up, so top-down row 0 is the last stored row: with height 3, Row(0)
  // starts at 2 * stride.
  BYTE* Row(int topDownY) { return bits.data() + static_cast<size_t>(height - 1 - topDownY) * stride; }
  const BYTE* Row(int topDownY) const { return bits.data() + static_cast<size_t>(height - 1 - topDownY) * stride; }
};

struct Palette : GdiObject {};

struct DeviceContext : GdiObject {
  bool screen = false;
  // A new memory context starts with the stock monochrome bitmap here.
  uint32_t bitmap = 0;  // memory contexts only
  uint32_t palette = 0;
  int stretchMode = BLACKONWHITE;
};

// The handle table. Object state is reached through shared pointers so pixel
// work runs outside the lock; one thread per device context, as on Windows.
class HandleTable {
 public:
  // Handles 0 and 0xFFFFFFFF are never given out and handles still in use are skipped when the
  // counter wraps, so a handle names one object while it lives.
  uint32_t Add(std::shared_ptr<GdiObject> object) {
    std::lock_guard lock(mutex);
    uint32_t handle;
    do {
      handle = next++;
      if (next == 0 || next == 0xFFFFFFFFu)
        next = 1;
    } while (handle == 0 || handle == 0xFFFFFFFFu || objects.count(handle));
    if (!object->stock)
      ++live;
    objects.emplace(handle, std::move(object));
    return handle;
  }

  template <typename T>
  std::shared_ptr<T> Get(uint32_t handle) {
    std::lock_guard lock(mutex);
    return GetLocked<T>(handle);
  }

  template <typename T>
  std::shared_ptr<T> GetLocked(uint32_t handle) {
    auto it = objects.find(handle);
    return it == objects.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
  }

  std::mutex mutex;
  std::unordered_map<uint32_t, std::shared_ptr<GdiObject>> objects;
  uint32_t next = 1;
  size_t live = 0;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // outlives every static that still holds a handle
  return *table;
}

// Pointer values above 32 bits map to 0, which no object has, so such handles fail every lookup
// instead of being truncated into a real one.
uint32_t HandleValue(const void* handle) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  return value > 0xFFFFFFFEu ? 0 : static_cast<uint32_t>(value);
}
HGDIOBJ ToObject(uint32_t value) { return reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(value)); }
HDC ToDc(uint32_t value) { return reinterpret_cast<HDC>(static_cast<uintptr_t>(value)); }

// Both stock objects are made once, on first use; any index other than DEFAULT_PALETTE yields the
// 1 by 1 black-and-white bitmap, whose single row takes 4 bytes.
uint32_t StockHandle(int index) {
  static const uint32_t monochrome = [] {
    auto bitmap = std::make_shared<Bitmap>();
    bitmap->stock = true;
    bitmap->width = bitmap->height = 1;
    bitmap->bitCount = 1;
    bitmap->stride = 4;
    bitmap->palette = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    bitmap->bits.Allocate(4);
    return Table().Add(bitmap);
  }();
  static const uint32_t palette = [] {
    auto object = std::make_shared<Palette>();
    object->stock = true;
    return Table().Add(object);
  }();
  return index == DEFAULT_PALETTE ? palette : monochrome;
}
constexpr int kStockBitmap = -1;

bool ValidDepth(int bitCount) {
  return bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 16 || bitCount == 24 || bitCount == 32;
}

std::shared_ptr<Bitmap> MakeBitmap(int64_t width, int64_t height, int bitCount) {
  // Width and height must be positive, so a negative (top-down) height is refused; with width at
  // least 1, the product bound also bounds height.
  if (width <= 0 || height <= 0 || !ValidDepth(bitCount) || width > kMaxBitmapPixels ||
      width * height > kMaxBitmapPixels)
    return nullptr;
  auto bitmap = std::make_shared<Bitmap>();
  bitmap->width = static_cast<int>(width);
  bitmap->height = static_cast<int>(height);
  bitmap->bitCount = bitCount;
  bitmap->stride = static_cast<size_t>(DibStride(width, bitCount));
  if (!bitmap->bits.Allocate(bitmap->stride * static_cast<size_t>(height)))
    return nullptr;
  // Paletted depths get 2, 16 or 256 black entries; an allocation failure here returns null like
  // the other failures.
  try {
    if (bitCount <= 8)
      bitmap->palette.assign(size_t{1} << bitCount, RGBQUAD{0, 0, 0, 0});
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return bitmap;
}

// --- pixel conversion through 4-byte blue-green-red-reserved pixels

int PaletteIndex(const BYTE* row, int x, int bitCount) {
  // 1-bit pixels take the most significant bit first and 4-bit pixels the high nibble first: x =
  // 10 at 1 bit is bit 5 of byte 1, and x = 3 at 4 bits is the low nibble of byte 1.
  switch (bitCount) {
    case 1:
      return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
      return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
    default:
      return row[x];
  }
}

void SetPaletteIndex(BYTE* row, int x, int bitCount, int index) {
  switch (bitCount) {
    case 1: {
      const int shift = 7 - (x & 7);
      // Only this pixel's bit or nibble is replaced; its neighbours in the same byte keep theirs.
      row[x >> 3] = static_cast<BYTE>((row[x >> 3] & ~(1 << shift)) | ((index & 1) << shift));
      break;
    }
    case 4: {
      const int shift = (x & 1) ? 0 : 4;
      row[x >> 1] = static_cast<BYTE>((row[x >> 1] & ~(15 << shift)) | ((index & 15) << shift));
      break;
    }
    default:
      row[x] = static_cast<BYTE>(index);
  }
}

// count pixels from x of a stored row, in any depth, to 4-byte pixels.
void ReadPixels(const BYTE* row, int bitCount, const std::vector<RGBQUAD>& palette, int x, int count, BYTE* out) {
  for (int i = 0; i < count; ++i, out += 4) {
    const int px = x + i;
    switch (bitCount) {
      case 32:
        // 32-bit pixels keep their fourth byte; every other depth reads it as 0.
        std::memcpy(out, row + px * 4, 4);
        break;
      case 24:
        out[0] = row[px * 3];
        out[1] = row[px * 3 + 1];
        out[2] = row[px * 3 + 2];
        out[3] = 0;
        break;
      case 16: {
        // Little-endian 5-5-5 with blue in the low bits; the top bit is ignored.
        const int v = row[px * 2] | (row[px * 2 + 1] << 8);
        const int b = v & 31, g = (v >> 5) & 31, r = (v >> 10) & 31;
        // Repeating the high bits spreads 0..31 over 0..255: 31 becomes 248 | 7 = 255 and 0 stays
        // 0.
        out[0] = static_cast<BYTE>((b << 3) | (b >> 2));
        out[1] = static_cast<BYTE>((g << 3) | (g >> 2));
        out[2] = static_cast<BYTE>((r << 3) | (r >> 2));
        out[3] = 0;
        break;
      }
      default: {
        const RGBQUAD& c = palette[PaletteIndex(row, px, bitCount)];
        out[0] = c.rgbBlue;
        out[1] = c.rgbGreen;
        out[2] = c.rgbRed;
        out[3] = 0;
      }
    }
  }
}

int NearestIndex(const std::vector<RGBQUAD>& palette, const BYTE* pixel) {
  int best = 0;
  int bestDistance = 1 << 30;
  for (size_t i = 0; i < palette.size(); ++i) {
    // Plain squared distance in blue, green and red; ties keep the lower index, and an exact match
    // ends the search.
    const int db = palette[i].rgbBlue - pixel[0], dg = palette[i].rgbGreen - pixel[1],
              dr = palette[i].rgbRed - pixel[2];
    const int distance = db * db + dg * dg + dr * dr;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = static_cast<int>(i);
      if (distance == 0)
        break;
    }
  }
  return best;
}

void WritePixels(BYTE* row, int bitCount, const std::vector<RGBQUAD>& palette, int x, int count, const BYTE* in) {
  for (int i = 0; i < count; ++i, in += 4) {
    const int px = x + i;
    switch (bitCount) {
      case 32:
        std::memcpy(row + px * 4, in, 4);
        break;
      case 24:
        std::memcpy(row + px * 3, in, 3);
        break;
      case 16: {
        // Each channel keeps its top 5 bits, so 248 to 255 all become 31 and the reserved byte is
        // dropped.
        const int v = (in[0] >> 3) | ((in[1] >> 3) << 5) | ((in[2] >> 3) << 10);
        row[px * 2] = static_cast<BYTE>(v);
        row[px * 2 + 1] = static_cast<BYTE>(v >> 8);
        break;
      }
      default:
        // Paletted targets take the nearest palette colour for each pixel, without dithering.
        SetPaletteIndex(row, px, bitCount, NearestIndex(palette, in));
    }
  }
}

// --- device contexts

struct Selection {
  std::shared_ptr<DeviceContext> dc;
  std::shared_ptr<Bitmap> bitmap;
};

// The bitmap drawn on through a memory context; the screen has none.
Selection Selected(HDC handle) {
  // The context and its bitmap are looked up under one lock, so the bitmap is the one selected at
  // that moment; an unknown context yields both null.
  HandleTable& table = Table();
  std::lock_guard lock(table.mutex);
  Selection result;
  result.dc = table.GetLocked<DeviceContext>(HandleValue(handle));
  if (result.dc && !result.dc->screen)
    result.bitmap = table.GetLocked<Bitmap>(result.dc->bitmap);
  return result;
}

// Entries are compared byte for byte, reserved bytes included.
bool SamePalette(const Bitmap& a, const Bitmap& b) {
  return a.palette.size() == b.palette.size() &&
         std::memcmp(a.palette.data(), b.palette.data(), a.palette.size() * sizeof(RGBQUAD)) == 0;
}

// --- area-weighted resampling along one axis

constexpr int kWeightBits = 14;

// For each visible target pixel along one axis: the first source index and
// the fixed-point shares (summing to 1 << kWeightBits) of the source pixels
// its footprint covers, padded to the same count for every pixel. Indexes
// are clamped into [0, limit).
struct Taps {
  // Padded to ceil(scale) + 1, so the footprint of any target pixel fits however it falls on the
  // source grid.
  int count = 0;             // taps per target pixel
  std::vector<int> first;    // per target pixel
  std::vector<int> weights;  // count per target pixel
};

Taps AreaTaps(int sourceStart, int sourceLength, int targetLength, int visibleFrom, int visibleTo, int limit) {
  Taps taps;
  const double scale = static_cast<double>(sourceLength) / targetLength;
  // Example: 3 source pixels onto 2 give scale 1.5 and 3 taps; target 0 covers 0 to 1.5, giving
  // weights 10923 and 5461, and target 1 covers 1.5 to 3, giving 5461 and 10923, each summing to
  // 16384.
  taps.count = static_cast<int>(std::ceil(scale)) + 1;
  const int n = visibleTo - visibleFrom;
  taps.first.resize(static_cast<size_t>(n));
  taps.weights.assign(static_cast<size_t>(n) * taps.count, 0);
  for (int i = 0; i < n; ++i) {
    const double from = (visibleFrom + i) * scale, to = (visibleFrom + i + 1) * scale;
    const int first = static_cast<int>(std::floor(from));
    // Capped by the source length and by the tap count, so weights never land outside this pixel's
    // slots.
    const int last = std::min({sourceLength, static_cast<int>(std::ceil(to)), first + taps.count});
    int* w = &taps.weights[static_cast<size_t>(i) * taps.count];
    int sum = 0, largest = 0;
    for (int j = first; j < last; ++j) {
      const double overlap = std::min<double>(j + 1, to) - std::max<double>(j, from);
      w[j - first] = static_cast<int>(std::lround(overlap / scale * (1 << kWeightBits)));
      sum += w[j - first];
      if (w[j - first] > w[largest])
        largest = j - first;
    }
    // Rounding leftovers go to the largest weight, the earliest on ties, so every pixel's weights
    // sum exactly to 1 << kWeightBits and flat areas keep their value.
    w[largest] += (1 << kWeightBits) - sum;
    // Pixels past the source's edge repeat the edge; their weight is 0 anyway
    // unless the source rectangle itself leaves the bitmap.
    taps.first[i] = std::clamp(sourceStart + first, 0, std::max(0, limit - taps.count));
    // Example: limit 5, 3 taps, start 4; first becomes 2, shift 2, and all three weights fold onto
    // slot 2, pixel 4, so reads stay inside the row.
    if (taps.first[i] != sourceStart + first) {
      // Near an edge: move the weights with the clamped start.
      const int shift = sourceStart + first - taps.first[i];
      std::vector<int> moved(static_cast<size_t>(taps.count), 0);
      for (int k = 0; k < taps.count; ++k)
        moved[static_cast<size_t>(std::clamp(k + shift, 0, std::min(taps.count, limit) - 1))] += w[k];
      std::copy(moved.begin(), moved.end(), w);
    }
  }
  return taps;
}

// Adding half of 1 << kWeightBits before the shift rounds to nearest; weights summing to 16384
// keep a value of 200 at 200.
inline BYTE RoundWeighted(int value) {
  const int v = (value + (1 << (kWeightBits - 1))) >> kWeightBits;
  return static_cast<BYTE>(std::clamp(v, 0, 255));
}

void StretchHalftone(Bitmap& target, int x, int y, int width, int height, const Bitmap& source, int sourceX,
                     int sourceY, int sourceWidth, int sourceHeight) {
  // Only target pixels inside the target bitmap are computed; a rectangle wholly outside leaves
  // the bitmap untouched.
  const int visibleX0 = std::max(0, -x), visibleX1 = std::min(width, target.width - x);
  const int visibleY0 = std::max(0, -y), visibleY1 = std::min(height, target.height - y);
  if (visibleX0 >= visibleX1 || visibleY0 >= visibleY1)
    return;
  const Taps columns = AreaTaps(sourceX, sourceWidth, width, visibleX0, visibleX1, source.width);
  const Taps rows = AreaTaps(sourceY, sourceHeight, height, visibleY0, visibleY1, source.height);
  const int outWidth = visibleX1 - visibleX0;
  // With fewer source pixels than taps, clamped starts are 0 and only the pixels that exist are
  // read.
  const int columnTaps = std::min(columns.count, source.width);

  // Source rows resampled across, kept in a ring: the rows a target row needs
  // are consecutive and move only forwards.
  const int ringSize = std::min(rows.count, source.height) + 1;
  // Slot r % ringSize holds source row r, and ringRow records which row a slot holds, so a row
  // already resampled across is reused, not recomputed.
  std::vector<BYTE> ring(static_cast<size_t>(ringSize) * outWidth * 4);
  std::vector<int> ringRow(static_cast<size_t>(ringSize), -1);
  // Non-32-bit source rows are first expanded into this one row of 4-byte pixels; 32-bit rows are
  // read in place.
  std::vector<BYTE> converted(source.bitCount == 32 ? 0 : static_cast<size_t>(source.width) * 4);
  auto across = [&](int r) -> const BYTE* {
    BYTE* out = &ring[static_cast<size_t>(r % ringSize) * outWidth * 4];
    if (ringRow[r % ringSize] == r)
      return out;
    ringRow[r % ringSize] = r;
    const BYTE* pixels = source.Row(r);
    if (source.bitCount != 32) {
      ReadPixels(pixels, source.bitCount, source.palette, 0, source.width, converted.data());
      pixels = converted.data();
    }
    const int* weights = columns.weights.data();
    for (int i = 0; i < outWidth; ++i, weights += columns.count) {
      const BYTE* p = pixels + static_cast<size_t>(columns.first[i]) * 4;
      int b = 0, g = 0, red = 0, a = 0;
      for (int k = 0; k < columnTaps; ++k, p += 4) {
        const int w = weights[k];
        b += p[0] * w;
        g += p[1] * w;
        red += p[2] * w;
        a += p[3] * w;
      }
      out[i * 4] = RoundWeighted(b);
      out[i * 4 + 1] = RoundWeighted(g);
      out[i * 4 + 2] = RoundWeighted(red);
      out[i * 4 + 3] = RoundWeighted(a);
    }
    return out;
  };

  std::vector<int> sums(static_cast<size_t>(outWidth) * 4);
  std::vector<BYTE> line(static_cast<size_t>(outWidth) * 4);
  const int rowTaps = std::min(rows.count, source.height);
  for (int i = 0; i < visibleY1 - visibleY0; ++i) {
    std::fill(sums.begin(), sums.end(), 0);
    const int* weights = &rows.weights[static_cast<size_t>(i) * rows.count];
    for (int k = 0; k < rowTaps; ++k) {
      const int w = weights[k];
      // Zero weights, padding among them, are skipped, so they never pull extra rows through the
      // ring.
      if (w == 0)
        continue;
      const BYTE* in = across(rows.first[i] + k);
      int* s = sums.data();
      for (int n = 0; n < outWidth * 4; ++n)
        s[n] += in[n] * w;
    }
    // A 32-bit target row is written directly; other depths go through line and WritePixels, which
    // picks palette colours for paletted targets.
    BYTE* out = target.bitCount == 32 ? target.Row(y + visibleY0 + i) + (x + visibleX0) * 4 : line.data();
    for (int n = 0; n < outWidth * 4; ++n)
      out[n] = RoundWeighted(sums[n]);
    if (target.bitCount != 32)
      WritePixels(target.Row(y + visibleY0 + i), target.bitCount, target.palette, x + visibleX0, outWidth, line.data());
  }
}

void StretchNearest(Bitmap& target, int x, int y, int width, int height, const Bitmap& source, int sourceX, int sourceY,
                    int sourceWidth, int sourceHeight) {
  std::vector<BYTE> in(static_cast<size_t>(source.width) * 4), out;
  for (int i = std::max(0, -y); i < std::min(height, target.height - y); ++i) {
    // Each target pixel takes the source pixel under its centre: 2 source rows onto 4 give
    // positions 0.25, 0.75, 1.25 and 1.75, so rows 0, 0, 1, 1.
    const int sy = std::clamp(sourceY + static_cast<int>((i + 0.5) * sourceHeight / height), 0, source.height - 1);
    ReadPixels(source.Row(sy), source.bitCount, source.palette, 0, source.width, in.data());
    const int from = std::max(0, -x), to = std::min(width, target.width - x);
    out.resize(static_cast<size_t>(std::max(0, to - from)) * 4);
    for (int j = from; j < to; ++j) {
      const int sx = std::clamp(sourceX + static_cast<int>((j + 0.5) * sourceWidth / width), 0, source.width - 1);
      std::memcpy(&out[(j - from) * 4], &in[sx * 4], 4);
    }
    if (to > from)
      WritePixels(target.Row(y + i), target.bitCount, target.palette, x + from, to - from, out.data());
  }
}

}  // namespace

HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits) {
  // Cleared first, so every failure leaves the caller's pointer null.
  if (bits)
    *bits = nullptr;
  // A null context is accepted; a given one must be live.
  if (!info || usage != DIB_RGB_COLORS || (dc && !Table().Get<DeviceContext>(HandleValue(dc))))
    return nullptr;
  const BITMAPINFOHEADER& header = info->bmiHeader;
  if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biPlanes != 1 || header.biCompression != BI_RGB)
    return nullptr;
  std::shared_ptr<Bitmap> bitmap = MakeBitmap(header.biWidth, header.biHeight, header.biBitCount);
  if (!bitmap)
    return nullptr;
  bitmap->dib = true;
  if (!bitmap->palette.empty()) {
    // biClrUsed 0 means a full palette; a larger count is cut to the palette size, and entries not
    // given stay black.
    const size_t count =
        header.biClrUsed == 0 ? bitmap->palette.size() : std::min<size_t>(header.biClrUsed, bitmap->palette.size());
    std::copy(info->bmiColors, info->bmiColors + count, bitmap->palette.begin());
  }
  // The caller writes pixels straight into the bitmap's buffer, bottom row first.
  if (bits)
    *bits = bitmap->bits.data();
  return ToObject(Table().Add(bitmap));
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
  const Selection selection = Selected(dc);
  if (!selection.dc)
    return nullptr;
  // The depth follows the bitmap selected into the context: a fresh memory context still holds the
  // stock 1-bit bitmap, so it yields a black-and-white bitmap, while a screen context yields 32
  // bits.
  const int bitCount = selection.bitmap ? selection.bitmap->bitCount : 32;
  std::shared_ptr<Bitmap> bitmap = MakeBitmap(width, height, bitCount);
  if (!bitmap)
    return nullptr;
  if (selection.bitmap && bitCount <= 8)
    bitmap->palette = selection.bitmap->palette;
  return ToObject(Table().Add(bitmap));
}

int GetObject(HGDIOBJ object, int size, void* buffer) {
  const std::shared_ptr<Bitmap> bitmap = Table().Get<Bitmap>(HandleValue(object));
  if (!bitmap)
    return 0;
  // A null buffer asks only for the size needed; a buffer smaller than that yields 0.
  if (!buffer)
    return sizeof(BITMAP);
  if (size < static_cast<int>(sizeof(BITMAP)))
    return 0;
  BITMAP description{};
  description.bmWidth = bitmap->width;
  description.bmHeight = bitmap->height;
  description.bmWidthBytes = static_cast<LONG>(bitmap->stride);
  description.bmPlanes = 1;
  description.bmBitsPixel = static_cast<WORD>(bitmap->bitCount);
  // Only bitmaps from CreateDIBSection expose their pixels.
  description.bmBits = bitmap->dib ? bitmap->bits.data() : nullptr;
  std::memcpy(buffer, &description, sizeof description);
  return sizeof(BITMAP);
}

int GetDIBits(HDC dc, HBITMAP handle, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage) {
  if (!info || usage != DIB_RGB_COLORS || !Table().Get<DeviceContext>(HandleValue(dc)))
    return 0;
  const std::shared_ptr<Bitmap> bitmap = Table().Get<Bitmap>(HandleValue(handle));
  if (!bitmap)
    return 0;
  BITMAPINFOHEADER& header = info->bmiHeader;
  if (header.biSize < sizeof(BITMAPINFOHEADER))
    return 0;
  // biBitCount 0 takes the bitmap's own depth; a paletted depth is given only when it equals the
  // bitmap's, while 16, 24 and 32 bits may be converted to.
  const int bitCount = header.biBitCount == 0 ? bitmap->bitCount : header.biBitCount;
  if (!ValidDepth(bitCount) || (bitCount <= 8 && bitCount != bitmap->bitCount) ||
      (header.biBitCount != 0 && header.biCompression != BI_RGB))
    return 0;
  const size_t stride = static_cast<size_t>(DibStride(bitmap->width, bitCount));
  header.biWidth = bitmap->width;
  header.biHeight = bitmap->height;
  header.biPlanes = 1;
  header.biBitCount = static_cast<WORD>(bitCount);
  header.biCompression = BI_RGB;
  header.biSizeImage = static_cast<DWORD>(stride * bitmap->height);
  if (bitCount <= 8)
    std::copy(bitmap->palette.begin(), bitmap->palette.end(), info->bmiColors);
  // The header, and the palette for paletted depths, are filled in even when no pixels are asked
  // for; the answer is then the height.
  if (!bits)
    return bitmap->height;
  if (start >= static_cast<UINT>(bitmap->height))
    return 0;
  // start counts stored rows from the bottom; lines past the top are cut, so start 2 of height 3
  // yields one line.
  const UINT count = std::min<UINT>(lines, static_cast<UINT>(bitmap->height) - start);
  BYTE* out = static_cast<BYTE*>(bits);
  if (bitCount == bitmap->bitCount) {
    std::memcpy(out, bitmap->bits.data() + start * stride, count * stride);
  } else {
    std::vector<BYTE> pixels(static_cast<size_t>(bitmap->width) * 4);
    for (UINT r = 0; r < count; ++r) {
      const BYTE* row = bitmap->bits.data() + (start + r) * bitmap->stride;
      ReadPixels(row, bitmap->bitCount, bitmap->palette, 0, bitmap->width, pixels.data());
      BYTE* target = out + r * stride;
      // Each converted row is cleared first so the padding up to the stride is zero.
      std::memset(target, 0, stride);
      WritePixels(target, bitCount, bitmap->palette, 0, bitmap->width, pixels.data());
    }
  }
  return static_cast<int>(count);
}

BOOL DeleteObject(HGDIOBJ object) {
  HandleTable& table = Table();
  std::lock_guard lock(table.mutex);
  const uint32_t handle = HandleValue(object);
  auto it = table.objects.find(handle);
  // Contexts are refused here; they go through DeleteDC or ReleaseDC.
  if (it == table.objects.end() || std::dynamic_pointer_cast<DeviceContext>(it->second))
    return FALSE;
  if (it->second->stock)
    return TRUE;
  if (auto bitmap = std::dynamic_pointer_cast<Bitmap>(it->second); bitmap && bitmap->selectedInto)
    return FALSE;
  // Callers holding the object through a shared pointer keep it alive until they finish; the
  // handle stops working at once.
  table.objects.erase(it);
  --table.live;
  return TRUE;
}

HGDIOBJ GetStockObject(int index) { return ToObject(StockHandle(index)); }

HPALETTE CreateHalftonePalette(HDC dc) {
  if (!Table().Get<DeviceContext>(HandleValue(dc)))
    return nullptr;
  return ToObject(Table().Add(std::make_shared<Palette>()));
}

HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL) {
  HandleTable& table = Table();
  // Fetched before taking the lock, because making the stock objects goes through Add, which takes
  // the same mutex.
  const uint32_t defaultPalette = StockHandle(DEFAULT_PALETTE);
  std::lock_guard lock(table.mutex);
  auto context = table.GetLocked<DeviceContext>(HandleValue(dc));
  if (!context || !table.GetLocked<Palette>(HandleValue(palette)))
    return nullptr;
  // A context that never had a palette selected answers the default palette as its previous one.
  const uint32_t previous = context->palette ? context->palette : defaultPalette;
  context->palette = HandleValue(palette);
  return ToObject(previous);
}

UINT RealizePalette(HDC) { return 0; }
BOOL GdiFlush() { return TRUE; }

// Each call makes a new screen context, which ReleaseDC removes; DeleteDC refuses it.
HDC GetDC(HWND) {
  auto context = std::make_shared<DeviceContext>();
  context->screen = true;
  return ToDc(Table().Add(context));
}

int ReleaseDC(HWND, HDC dc) {
  HandleTable& table = Table();
  std::lock_guard lock(table.mutex);
  auto context = table.GetLocked<DeviceContext>(HandleValue(dc));
  if (!context || !context->screen)
    return 0;
  table.objects.erase(HandleValue(dc));
  --table.live;
  return 1;
}

HDC CreateCompatibleDC(HDC dc) {
  if (dc && !Table().Get<DeviceContext>(HandleValue(dc)))
    return nullptr;
  // Fetched before Add, for the same locking reason as in SelectPalette.
  const uint32_t monochrome = StockHandle(kStockBitmap);
  auto context = std::make_shared<DeviceContext>();
  context->bitmap = monochrome;
  return ToDc(Table().Add(context));
}

BOOL DeleteDC(HDC dc) {
  HandleTable& table = Table();
  std::lock_guard lock(table.mutex);
  auto context = table.GetLocked<DeviceContext>(HandleValue(dc));
  if (!context || context->screen)
    return FALSE;
  // Freeing the bitmap's mark lets it be deleted or selected into another context afterwards.
  if (auto bitmap = table.GetLocked<Bitmap>(context->bitmap); bitmap && !bitmap->stock)
    bitmap->selectedInto = 0;
  table.objects.erase(HandleValue(dc));
  --table.live;
  return TRUE;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  HandleTable& table = Table();
  std::lock_guard lock(table.mutex);
  auto context = table.GetLocked<DeviceContext>(HandleValue(dc));
  auto bitmap = table.GetLocked<Bitmap>(HandleValue(object));
  // Only bitmaps can be selected, and only into memory contexts.
  if (!context || context->screen || !bitmap)
    return nullptr;
  const uint32_t handle = HandleValue(object);
  const uint32_t previous = context->bitmap;
  if (previous == handle)
    return object;
  // A non-stock bitmap held by another context is refused; the stock bitmap may sit in any number
  // of contexts.
  if (!bitmap->stock && bitmap->selectedInto)
    return nullptr;
  if (auto old = table.GetLocked<Bitmap>(previous); old && !old->stock)
    old->selectedInto = 0;
  if (!bitmap->stock)
    bitmap->selectedInto = HandleValue(dc);
  context->bitmap = handle;
  // The previous bitmap is returned so the caller can select it back before deleting its own.
  return ToObject(previous);
}

int GetDeviceCaps(HDC dc, int index) {
  if (!Table().Get<DeviceContext>(HandleValue(dc)))
    return 0;
  // Every context reports a 32-bit, single-plane device; indexes not handled give 0.
  switch (index) {
    case BITSPIXEL:
      return 32;
    case PLANES:
      return 1;
    case RASTERCAPS:
      return RC_BITBLT | RC_STRETCHBLT | RC_DI_BITMAP;
    default:
      return 0;
  }
}

int SetStretchBltMode(HDC dc, int mode) {
  auto context = Table().Get<DeviceContext>(HandleValue(dc));
  // Modes outside BLACKONWHITE to HALFTONE are refused with 0, the context keeping its mode;
  // written outside the lock under the rule of one thread per context.
  if (!context || mode < BLACKONWHITE || mode > HALFTONE)
    return 0;
  const int previous = context->stretchMode;
  context->stretchMode = mode;
  return previous;
}

int GetStretchBltMode(HDC dc) {
  auto context = Table().Get<DeviceContext>(HandleValue(dc));
  return context ? context->stretchMode : 0;
}

BOOL BitBlt(HDC target, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop) {
  const Selection to = Selected(target), from = Selected(source);
  if (!to.dc || !from.dc || rop != SRCCOPY)
    return FALSE;
  if (!to.bitmap || !from.bitmap)  // the screen shows nothing and gives nothing
    return TRUE;
  // Clip against both bitmaps, moving both rectangles together.
  int64_t x0 = x, y0 = y, sx0 = sourceX, sy0 = sourceY, w = width, h = height;
  // The shift moves both origins together until neither is negative, then the length is cut to
  // both bitmaps: x -3, source x 0, width 10, target width 5, source width 20 give x 0, source x
  // 3, width 5.
  auto clip = [](int64_t& a, int64_t& b, int64_t& length, int64_t limitA, int64_t limitB) {
    const int64_t shift = std::max<int64_t>({0, -a, -b});
    a += shift, b += shift, length -= shift;
    length = std::min({length, limitA - a, limitB - b});
  };
  clip(x0, sx0, w, to.bitmap->width, from.bitmap->width);
  clip(y0, sy0, h, to.bitmap->height, from.bitmap->height);
  if (w <= 0 || h <= 0)
    return TRUE;
  Bitmap& dst = *to.bitmap;
  const Bitmap& src = *from.bitmap;
  const bool sameFormat = dst.bitCount == src.bitCount && (dst.bitCount > 8 || SamePalette(dst, src));
  std::vector<BYTE> pixels(static_cast<size_t>(w) * 4);
  for (int64_t r = 0; r < h; ++r) {
    const BYTE* in = src.Row(static_cast<int>(sy0 + r));
    BYTE* out = dst.Row(static_cast<int>(y0 + r));
    if (sameFormat && dst.bitCount >= 8) {
      const size_t bytes = dst.bitCount / 8;
      // memmove, since source and target may be the same bitmap.
      std::memmove(out + x0 * bytes, in + sx0 * bytes, static_cast<size_t>(w) * bytes);
    } else if (sameFormat) {
      for (int64_t i = 0; i < w; ++i)
        SetPaletteIndex(out, static_cast<int>(x0 + i), dst.bitCount,
                        PaletteIndex(in, static_cast<int>(sx0 + i), src.bitCount));
    } else {
      // Different formats go through 4-byte pixels, picking the nearest palette colour for
      // paletted targets.
      ReadPixels(in, src.bitCount, src.palette, static_cast<int>(sx0), static_cast<int>(w), pixels.data());
      WritePixels(out, dst.bitCount, dst.palette, static_cast<int>(x0), static_cast<int>(w), pixels.data());
    }
  }
  return TRUE;
}

BOOL StretchBlt(HDC target, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, int sourceWidth,
                int sourceHeight, DWORD rop) {
  const Selection to = Selected(target), from = Selected(source);
  // Mirroring through negative sizes is refused, as is an empty rectangle.
  if (!to.dc || !from.dc || rop != SRCCOPY || width <= 0 || height <= 0 || sourceWidth <= 0 || sourceHeight <= 0)
    return FALSE;
  if (!to.bitmap || !from.bitmap)
    return TRUE;
  // Unlike BitBlt, the source rectangle must lie wholly inside the source bitmap; the target side
  // is clipped while stretching.
  if (sourceX < 0 || sourceY < 0 || int64_t{sourceX} + sourceWidth > from.bitmap->width ||
      int64_t{sourceY} + sourceHeight > from.bitmap->height)
    return FALSE;
  try {
    // HALFTONE averages by area; every other mode picks the nearest pixel.
    if (to.dc->stretchMode == HALFTONE)
      StretchHalftone(*to.bitmap, x, y, width, height, *from.bitmap, sourceX, sourceY, sourceWidth, sourceHeight);
    else
      StretchNearest(*to.bitmap, x, y, width, height, *from.bitmap, sourceX, sourceY, sourceWidth, sourceHeight);
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  return TRUE;
}

size_t GdiLiveHandleCount() {
  HandleTable& table = Table();
  std::lock_guard lock(table.mutex);
  // Counts every non-stock object still in the table: bitmaps, palettes and device contexts.
  return table.live;
}
