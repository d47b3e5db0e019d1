// Image files that are no image files or declare far more than they hold: each refused at once, in little memory.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/cximage/cximage.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/process/processrunner_testing.h"

namespace {

// How a load in a child process ended (its exit code).
enum LoadEnd { kRefusedInLittleMemory = 0, kLoaded = 1, kRefusedInMuchMemory = 2 };

constexpr long kMemoryBound = 16L << 20;  // above the child's resident memory at its start

// Loads path in format (then detected, as for a file named by its user) in a
// child process; a child that does not end within a bound is killed and
// counts as a failure.
int LoadInChild(const std::string& path, DWORD format) {
  const auto load = [&] {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    CxImage image;
    const bool loaded = image.LoadOrDetect(path, format);
    getrusage(RUSAGE_SELF, &after);
    const long grown = (after.ru_maxrss - before.ru_maxrss) * 1024;
    std::fprintf(stderr, "%s: %s, peak grew by %ld bytes\n", path.c_str(),
                 loaded ? "loaded" : image.GetLastError().c_str(), grown);
    return loaded ? kLoaded : grown < kMemoryBound ? kRefusedInLittleMemory : kRefusedInMuchMemory;
  };
  const ZqTesting::ProcessEnd end = ZqTesting::RunInForkedChild(load, ZqTesting::BoundForBuild(60000));
  return end.timedOut ? -1 : end.Code();  // -1: blocked or stalled
}

void Put16(std::string& s, size_t at, uint16_t v) { s[at] = char(v), s[at + 1] = char(v >> 8); }
void Put32(std::string& s, size_t at, uint32_t v) { Put16(s, at, uint16_t(v)), Put16(s, at + 2, uint16_t(v >> 16)); }
std::string BigEndian32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

std::string PngChunk(const std::string& type, const std::string& data) {
  return BigEndian32(static_cast<uint32_t>(data.size())) + type + data + BigEndian32(Crc32(type + data));
}

// 69 bytes: a 10000 x 10000 RGB header, 12 bytes of image data and the end.
std::string HugePng() {
  const std::string header = BigEndian32(10000) + BigEndian32(10000) + std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", header) +
         PngChunk("IDAT", std::string("\x78\x9C\x63\x60\x60\x60\x00\x00\x00\x04\x00\x01", 12)) + PngChunk("IEND", "");
}

// A 10000 x 10000 8-bit PCX with a few runs of data.
std::string TruncatedPcx() {
  std::string pcx(128, '\0');
  pcx[0] = 0x0A, pcx[1] = 5, pcx[2] = 1, pcx[3] = 8, pcx[65] = 1;
  Put16(pcx, 8, 9999), Put16(pcx, 10, 9999), Put16(pcx, 66, 10000);
  return pcx + std::string(20, '\xFF');
}

// A 10000 x 10000 RLE8 BMP whose data is the end-of-bitmap code alone.
std::string Rle8BmpEndingAtOnce() {
  std::string bmp(14 + 40 + 1024, '\0');
  bmp[0] = 'B', bmp[1] = 'M';
  Put32(bmp, 10, 14 + 40 + 1024);
  Put32(bmp, 14, 40), Put32(bmp, 18, 10000), Put32(bmp, 22, 10000), Put16(bmp, 26, 1), Put16(bmp, 28, 8);
  Put32(bmp, 30, 1), Put32(bmp, 34, 2);
  bmp += std::string("\x00\x01", 2);
  Put32(bmp, 2, static_cast<uint32_t>(bmp.size()));
  return bmp;
}

// 335 bytes: a baseline grey JPEG whose frame header says 9999 x 9999.
std::string JpegWithHugeFrame() {
  std::string jpeg = std::string("\xFF\xD8\xFF\xDB\x00\x43\x00", 7) + std::string(64, '\x01');
  jpeg += std::string("\xFF\xC0\x00\x0B\x08\x27\x0F\x27\x0F\x01\x01\x11\x00", 13);
  jpeg += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
  jpeg += std::string(335 - jpeg.size() - 2, '\x55') + std::string("\xFF\xD9", 2);
  return jpeg;
}

class HostileImageFiles : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return scratch / name; }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  ScratchFolder scratch;
};

TEST_F(HostileImageFiles, AreRefusedAtOnceInLittleMemory) {
  ASSERT_EQ(mkfifo(Path("pipe.png").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", Path("device.bmp").c_str()), 0);
  ASSERT_EQ(mkdir(Path("folder.jpg").c_str(), 0700), 0);
  for (const auto& [name, size] :
       {std::pair{"sparse.bmp", off_t{300} << 20}, std::pair{"justover.png", off_t{256} << 20}}) {
    const int fd = open(Path(name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, size + (std::string(name) == "justover.png" ? 1 : 0)), 0);
    close(fd);
  }
  Write("huge.png", HugePng());
  ASSERT_EQ(HugePng().size(), 69u);
  Write("truncated.pcx", TruncatedPcx());
  Write("rle8.bmp", Rle8BmpEndingAtOnce());
  Write("hugeframe.jpg", JpegWithHugeFrame());
  ASSERT_EQ(JpegWithHugeFrame().size(), 335u);

  const struct {
    std::string path;
    DWORD format;
  } cases[] = {
      {Path("pipe.png"), CXIMAGE_FORMAT_PNG},   {"/dev/zero", CXIMAGE_FORMAT_UNKNOWN},
      {Path("device.bmp"), CXIMAGE_FORMAT_BMP}, {Path("folder.jpg"), CXIMAGE_FORMAT_JPG},
      {Path("sparse.bmp"), CXIMAGE_FORMAT_BMP}, {Path("justover.png"), CXIMAGE_FORMAT_PNG},
      {Path("huge.png"), CXIMAGE_FORMAT_PNG},   {Path("truncated.pcx"), CXIMAGE_FORMAT_PCX},
      {Path("rle8.bmp"), CXIMAGE_FORMAT_BMP},   {Path("hugeframe.jpg"), CXIMAGE_FORMAT_JPG},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LoadInChild(c.path, c.format), kRefusedInLittleMemory) << c.path;
}

// What the refusals say, in this process.
TEST_F(HostileImageFiles, RefusalsSayWhy) {
  ASSERT_EQ(mkfifo(Path("pipe.png").c_str(), 0600), 0);
  Write("huge.png", HugePng());
  Write("truncated.pcx", TruncatedPcx());
  Write("rle8.bmp", Rle8BmpEndingAtOnce());
  Write("hugeframe.jpg", JpegWithHugeFrame());
  const struct {
    std::string path;
    DWORD format;
    const char* error;
  } cases[] = {
      {Path("pipe.png"), CXIMAGE_FORMAT_PNG, "not a regular file"},
      {"/dev/zero", CXIMAGE_FORMAT_UNKNOWN, "not a regular file"},
      {scratch.Path(), CXIMAGE_FORMAT_UNKNOWN, "not a regular file"},
      {Path("missing.png"), CXIMAGE_FORMAT_PNG, "cannot open the file"},
      {Path("huge.png"), CXIMAGE_FORMAT_PNG, "PNG: file is truncated"},
      {Path("truncated.pcx"), CXIMAGE_FORMAT_PCX, "PCX data is truncated"},
      {Path("rle8.bmp"), CXIMAGE_FORMAT_BMP, "run-length data is truncated"},
      {Path("hugeframe.jpg"), CXIMAGE_FORMAT_JPG, "JPEG: file is truncated"},
  };
  for (const auto& c : cases) {
    CxImage image;
    EXPECT_FALSE(image.Load(c.path, c.format)) << c.path;
    EXPECT_EQ(image.GetLastError(), c.error) << c.path;
  }
}

}  // namespace
