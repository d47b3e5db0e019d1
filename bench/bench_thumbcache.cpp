// Benchmarks: a thumbnail cache hit of a 640x480x32 thumbnail, whole and in its three steps (reading the file,
// decrypting it, rebuilding the bitmap), and writing the entry.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "libraries/zqcanfieldlinklib/thumbnailcache.h"
#include "libraries/zqdatautilitieslib/zqaes.h"
#include "libraries/zqsystemutilitieslib/bitmaputils.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/registry/registry_testing.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;

HBITMAP MakeThumbnail() {
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), kWidth, kHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits);
  for (size_t i = 0; i < static_cast<size_t>(kWidth) * kHeight * 4; ++i)
    static_cast<BYTE*>(bits)[i] = static_cast<BYTE>(i * 13 + i / 2560);
  return bitmap;
}

// A cache folder of its own holding the thumbnail as (P1, T9, 2), with the
// built-in key (the registry is an empty folder).
class CachedThumbnail {
 public:
  CachedThumbnail() {
    HBITMAP bitmap = MakeThumbnail();
    SaveCachedImage(cache, "P1", "T9", 2, bitmap);
    DeleteObject(bitmap);
    path = *ThumbnailCache::EntryPath(cache, "P1", "T9", 2, ".dat");
  }

  ScratchFolder scratch;
  ScopedRegistryFolder registry{scratch.Path()};
  const std::string cache = scratch / "cache";
  std::string path;
};

void BM_CacheHit(benchmark::State& state) {
  CachedThumbnail entry;
  for (auto _ : state) {
    HBITMAP bitmap = LoadCachedImage(entry.cache, "P1", "T9", 2);
    if (!bitmap) {
      state.SkipWithError("miss");
      return;
    }
    DeleteObject(bitmap);
  }
}
BENCHMARK(BM_CacheHit)->Unit(benchmark::kMicrosecond);

void BM_CacheHitRead(benchmark::State& state) {
  CachedThumbnail entry;
  std::vector<BYTE> bytes;
  for (auto _ : state) {
    if (ThumbnailCache::ReadEntry(entry.path, bytes) != ThumbnailCache::ReadResult::Read) {
      state.SkipWithError("unreadable");
      return;
    }
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_CacheHitRead)->Unit(benchmark::kMicrosecond);

// The key setting's lookup and the cipher's set-up are counted here.
void BM_CacheHitDecrypt(benchmark::State& state) {
  CachedThumbnail entry;
  std::vector<BYTE> bytes;
  ThumbnailCache::ReadEntry(entry.path, bytes);
  for (auto _ : state) {
    const VARIANT plain =
        ThumbnailCache::DecryptEntry(*CreateImageCacheAES(), bytes.data(), bytes.size(), ThumbnailCache::Form::Packed);
    if (plain.vt == VT_EMPTY) {
      state.SkipWithError("not decrypted");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_CacheHitDecrypt)->Unit(benchmark::kMicrosecond);

void BM_CacheHitUnpack(benchmark::State& state) {
  HBITMAP bitmap = MakeThumbnail();
  BYTE* packed = nullptr;
  const DWORD length = PackBitmap(nullptr, bitmap, &packed);
  const std::unique_ptr<BYTE[]> owner(packed);
  DeleteObject(bitmap);
  for (auto _ : state) {
    HBITMAP unpacked = ThumbnailCache::UnpackEntry(packed, length);
    if (!unpacked) {
      state.SkipWithError("not unpacked");
      return;
    }
    DeleteObject(unpacked);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(length));
}
BENCHMARK(BM_CacheHitUnpack)->Unit(benchmark::kMicrosecond);

void BM_CacheSave(benchmark::State& state) {
  CachedThumbnail entry;
  HBITMAP bitmap = MakeThumbnail();
  for (auto _ : state)
    SaveCachedImage(entry.cache, "P1", "T9", 2, bitmap);
  DeleteObject(bitmap);
}
BENCHMARK(BM_CacheSave)->Unit(benchmark::kMicrosecond);

}  // namespace
