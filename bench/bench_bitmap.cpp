// Benchmarks of the bitmap helpers: the scaled copy beside Pillow's BOX resize, pack and unpack beside a plain copy.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "libraries/zqsystemutilitieslib/bitmaputils.h"
#include "platform/file/scratchfolder_testing.h"

namespace {

// A 32-bit DIB with a smooth picture; the same bytes go to Pillow.
HBITMAP MakePicture(int width, int height, void** bits) {
  BITMAPINFO info{};
  // In header order: its own size, width, height, one plane, 32 bits per pixel, uncompressed, then
  // zeros for image size, resolution and colour counts; a positive height makes a bottom-up DIB.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, bits);
  auto* p = static_cast<BYTE*>(*bits);
  // 32-bit rows have no padding, so p walks the pixels straight through as blue, green, red and an
  // unused byte: at x = 2000 of 4000, blue is 127.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x, p += 4) {
      p[0] = static_cast<BYTE>(x * 255 / width);
      p[1] = static_cast<BYTE>(y * 255 / height);
      p[2] = static_cast<BYTE>((x + y) / 16);
      p[3] = 0;
    }
  return bitmap;
}

void BM_CreateScaledBitmap(benchmark::State& state) {
  void* bits = nullptr;
  HBITMAP source = MakePicture(4000, 3000, &bits);
  for (auto _ : state) {
    HBITMAP scaled = nullptr;
    // The scaled result comes back through scaled and is deleted each iteration, so only one copy
    // exists at a time.
    if (!CreateScaledBitmap(&source, &scaled, 640, 480))
      state.SkipWithError("CreateScaledBitmap failed");
    DeleteObject(scaled);
  }
  DeleteObject(source);
}
BENCHMARK(BM_CreateScaledBitmap)->Unit(benchmark::kMillisecond);

// Pillow's resize((640, 480), BOX) of the same 4-byte pixels (mode RGBX),
// timed inside a Python process started here; reported as manual time.
void BM_PillowBoxResize(benchmark::State& state) {
  void* bits = nullptr;
  HBITMAP source = MakePicture(4000, 3000, &bits);
  ScratchFolder folder;
  const std::string pixels = folder / "pixels.raw";
  // The 4000 × 3000 × 4 = 48,000,000 raw bytes go to a file, after which only the file is needed
  // and the bitmap is deleted.
  std::ofstream(pixels, std::ios::binary).write(static_cast<const char*>(bits), 4000 * 3000 * 4);
  DeleteObject(source);
  // One untimed resize runs first, then 20 timed ones; the script prints the mean seconds of one
  // resize.
  const std::string script =
      "import sys, time\n"
      "from PIL import Image\n"
      "im = Image.frombytes('RGBX', (4000, 3000), open(sys.argv[1], 'rb').read())\n"
      "im.resize((640, 480), Image.BOX)\n"
      "runs = 20\n"
      "start = time.perf_counter()\n"
      "for _ in range(runs):\n"
      "    im.resize((640, 480), Image.BOX)\n"
      "print((time.perf_counter() - start) / runs)\n";
  const std::string scriptPath = folder.Write("box.py", script);
  FILE* pipe = popen(("/usr/bin/python3 '" + scriptPath + "' '" + pixels + "'").c_str(), "r");
  double seconds = 0;
  // No pipe, no readable number or a time not above zero all count as no answer from Pillow.
  if (!pipe || std::fscanf(pipe, "%lf", &seconds) != 1 || seconds <= 0) {
    if (pipe)
      pclose(pipe);
    state.SkipWithError("Pillow (python3-pil) did not answer");
    for (auto _ : state) {
    }
    return;
  }
  pclose(pipe);
  // Each iteration reports the measured mean through SetIterationTime, so with UseManualTime the
  // figure is Pillow's, not this loop's.
  for (auto _ : state)
    state.SetIterationTime(seconds);
}
BENCHMARK(BM_PillowBoxResize)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_PackBitmap(benchmark::State& state) {
  void* bits = nullptr;
  HBITMAP bitmap = MakePicture(640, 480, &bits);
  for (auto _ : state) {
    BYTE* buffer = nullptr;
    // PackBitmap returns the length and a buffer the caller frees with delete[].
    benchmark::DoNotOptimize(PackBitmap(nullptr, bitmap, &buffer));
    delete[] buffer;
  }
  // Throughput counts the 640 × 480 × 4 = 1,228,800 pixel bytes rather than the packed length, so
  // pack, unpack and copy compare on one figure.
  state.SetBytesProcessed(state.iterations() * 640 * 480 * 4);
  DeleteObject(bitmap);
}
BENCHMARK(BM_PackBitmap)->Unit(benchmark::kMicrosecond);

void BM_UnpackBitmap(benchmark::State& state) {
  void* bits = nullptr;
  HBITMAP bitmap = MakePicture(640, 480, &bits);
  BYTE* buffer = nullptr;
  // Packed once before the loop so only unpacking is timed; the buffer outlives the bitmap it came
  // from.
  const DWORD length = PackBitmap(nullptr, bitmap, &buffer);
  DeleteObject(bitmap);
  for (auto _ : state) {
    HBITMAP unpacked = UnpackBitmap(nullptr, buffer, length);
    benchmark::DoNotOptimize(unpacked);
    DeleteObject(unpacked);
  }
  state.SetBytesProcessed(state.iterations() * 640 * 480 * 4);
  delete[] buffer;
}
BENCHMARK(BM_UnpackBitmap)->Unit(benchmark::kMicrosecond);

// The yardstick for both: the same bytes copied into a new buffer.
void BM_CopyBytes(benchmark::State& state) {
  void* bits = nullptr;
  HBITMAP bitmap = MakePicture(640, 480, &bits);
  const size_t size = 640 * 480 * 4;
  for (auto _ : state) {
    // A fresh allocation each iteration, as pack and unpack each produce new storage.
    BYTE* copy = new BYTE[size];
    std::memcpy(copy, bits, size);
    benchmark::DoNotOptimize(copy);
    benchmark::ClobberMemory();
    delete[] copy;
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
  DeleteObject(bitmap);
}
BENCHMARK(BM_CopyBytes)->Unit(benchmark::kMicrosecond);

}  // namespace
