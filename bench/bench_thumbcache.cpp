// Benchmarks: a thumbnail cache hit of a 640x480x32 thumbnail, whole and in its three steps (reading the file,
// decrypting it, rebuilding the bitmap), each from a fresh state as a real hit is, and writing the entry.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "libraries/zqcanfieldlinklib/thumbnailcache.h"
#include "libraries/zqdatautilitieslib/zqaes.h"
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

// Every row starts each step as a real hit does: from a heap that holds no
// free pages for it. A hit makes fresh buffers of about the bitmap's size for
// the file's bytes, the plain bytes and the bitmap, and lets them go; the
// allocator then gives those pages back, so the next hit touches fresh pages
// again, which on a virtual machine can cost far more than the work itself.
// Without this a part repeated in a loop would reuse the last iteration's
// pages and the parts would not add up to the whole.
void FreshHeap() { malloc_trim(0); }

void BM_CacheHit(benchmark::State& state) {
  CachedThumbnail entry;
  for (auto _ : state) {
    state.PauseTiming();
    FreshHeap();
    state.ResumeTiming();
    HBITMAP bitmap = LoadCachedImage(entry.cache, "P1", "T9", 2);
    if (!bitmap) {
      state.SkipWithError("miss");
      return;
    }
    DeleteObject(bitmap);
  }
}
BENCHMARK(BM_CacheHit)->Unit(benchmark::kMicrosecond);

// The hit's parts, each making and letting go of what the hit makes.
class HitParts {
 public:
  explicit HitParts(const CachedThumbnail& entry) : m_entry(entry) {}

  bool Read() {
    std::vector<BYTE> bytes;
    if (ThumbnailCache::ReadEntry(m_entry.path, bytes) != ThumbnailCache::ReadResult::Read)
      return false;
    benchmark::DoNotOptimize(bytes.data());
    if (m_fileBytes.empty())
      m_fileBytes = std::move(bytes);
    return true;
  }
  // The key setting's lookup and the cipher's set-up are counted here.
  bool Decrypt() {
    VARIANT plain = ThumbnailCache::DecryptEntry(*CreateImageCacheAES(), m_fileBytes.data(), m_fileBytes.size(),
                                                 ThumbnailCache::Form::Packed);
    const bool decrypted = plain.vt != VT_EMPTY;
    if (decrypted && m_packed.empty()) {
      BYTE* data = nullptr;
      SafeArrayAccessData(plain.parray, reinterpret_cast<void**>(&data));
      m_packed.assign(data, data + plain.parray->rgsabound[0].cElements);
      SafeArrayUnaccessData(plain.parray);
    }
    VariantClear(&plain);
    return decrypted;
  }
  bool Unpack() {
    HBITMAP unpacked = ThumbnailCache::UnpackEntry(m_packed.data(), m_packed.size());
    if (!unpacked)
      return false;
    DeleteObject(unpacked);
    return true;
  }

  size_t FileBytes() const { return m_fileBytes.size(); }
  size_t PackedBytes() const { return m_packed.size(); }

 private:
  const CachedThumbnail& m_entry;
  std::vector<BYTE> m_fileBytes;  // the input of the next part, kept from the first run only
  std::vector<BYTE> m_packed;
};

void BM_CacheHitRead(benchmark::State& state) {
  CachedThumbnail entry;
  HitParts parts(entry);
  for (auto _ : state) {
    state.PauseTiming();
    FreshHeap();
    state.ResumeTiming();
    if (!parts.Read()) {
      state.SkipWithError("unreadable");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(parts.FileBytes()));
}
BENCHMARK(BM_CacheHitRead)->Unit(benchmark::kMicrosecond);

void BM_CacheHitDecrypt(benchmark::State& state) {
  CachedThumbnail entry;
  HitParts parts(entry);
  parts.Read();
  for (auto _ : state) {
    state.PauseTiming();
    FreshHeap();
    state.ResumeTiming();
    if (!parts.Decrypt()) {
      state.SkipWithError("not decrypted");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(parts.FileBytes()));
}
BENCHMARK(BM_CacheHitDecrypt)->Unit(benchmark::kMicrosecond);

void BM_CacheHitUnpack(benchmark::State& state) {
  CachedThumbnail entry;
  HitParts parts(entry);
  parts.Read();
  parts.Decrypt();
  for (auto _ : state) {
    state.PauseTiming();
    FreshHeap();
    state.ResumeTiming();
    if (!parts.Unpack()) {
      state.SkipWithError("not unpacked");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(parts.PackedBytes()));
}
BENCHMARK(BM_CacheHitUnpack)->Unit(benchmark::kMicrosecond);

// The whole hit and its three parts one after the other in each iteration,
// each from a fresh heap, so the machine's load weighs on both alike: the
// medians of each, and of the whole over the parts' sum (about 1 when the
// parts explain the whole).
void BM_CacheHitBesideParts(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  CachedThumbnail entry;
  HitParts parts(entry);
  parts.Read();
  parts.Decrypt();
  std::vector<double> whole, read, decrypt, unpack, ratio;
  auto micros = [](Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::micro>(to - from).count();
  };
  // Each step from a fresh heap: its time in microseconds, or a negative one when it failed.
  auto step = [&micros](auto&& work) {
    FreshHeap();
    const auto start = Clock::now();
    const bool done = work();
    return done ? micros(start, Clock::now()) : -1.0;
  };
  for (auto _ : state) {
    whole.push_back(step([&] {
      HBITMAP bitmap = LoadCachedImage(entry.cache, "P1", "T9", 2);
      DeleteObject(bitmap);
      return bitmap != nullptr;
    }));
    read.push_back(step([&] { return parts.Read(); }));
    decrypt.push_back(step([&] { return parts.Decrypt(); }));
    unpack.push_back(step([&] { return parts.Unpack(); }));
    if (whole.back() < 0 || read.back() < 0 || decrypt.back() < 0 || unpack.back() < 0) {
      state.SkipWithError("a part failed");
      return;
    }
    ratio.push_back(whole.back() / (read.back() + decrypt.back() + unpack.back()));
  }
  auto median = [](std::vector<double>& samples) {
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0.0 : samples[samples.size() / 2];
  };
  state.counters["whole_us"] = median(whole);
  state.counters["read_us"] = median(read);
  state.counters["decrypt_us"] = median(decrypt);
  state.counters["unpack_us"] = median(unpack);
  state.counters["whole_over_parts"] = median(ratio);
}
BENCHMARK(BM_CacheHitBesideParts)->Unit(benchmark::kMicrosecond);

void BM_CacheSave(benchmark::State& state) {
  CachedThumbnail entry;
  HBITMAP bitmap = MakeThumbnail();
  for (auto _ : state)
    SaveCachedImage(entry.cache, "P1", "T9", 2, bitmap);
  DeleteObject(bitmap);
}
BENCHMARK(BM_CacheSave)->Unit(benchmark::kMicrosecond);

}  // namespace
