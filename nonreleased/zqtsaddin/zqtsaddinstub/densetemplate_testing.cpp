// A template whose scan is long work: the session-end tests and benchmark send it to the worker.
#include "nonreleased/zqtsaddin/zqtsaddinstub/densetemplate_testing.h"

#include <zlib.h>

#include <cstdint>
#include <stdexcept>

namespace WorkerProcessTesting {

// Appends the low `bytes` bytes of value, lowest first; for example, value 0x0102 with bytes 2
// appends 0x02 and then 0x01, and any higher bytes are dropped.
static void PutLittleEndian(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string DenseFieldsPackage() {
  const std::string pattern = "MERGEFIELD a<";
  std::string megabyte;
  // Adds whole copies of the 13-byte pattern only while the next one still fits in 1 MiB. That
  // gives 80659 copies, or 1048567 bytes, and never a cut pattern.
  while (megabyte.size() + pattern.size() <= (1u << 20))
    megabyte += pattern;
  z_stream stream{};
  // Negative window bits make raw deflate with no zlib header or trailer, which is what a zip
  // member holds.
  if (deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  std::string deflated;
  uint32_t crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  uint32_t size = 0;
  char out[65536];
  // Rounds 0 to 30 feed the same megabyte, 31 times in all, and round 31 feeds nothing and only
  // finishes the stream. The CRC and size therefore cover 31 * 1048567 = 32505577 bytes, which
  // fits in uint32_t.
  for (int k = 0; k <= 31; ++k) {
    const bool last = k == 31;
    stream.next_in = reinterpret_cast<Bytef*>(megabyte.data());
    stream.avail_in = last ? 0 : static_cast<uInt>(megabyte.size());
    if (!last) {
      crc = static_cast<uint32_t>(crc32(crc, stream.next_in, stream.avail_in));
      size += stream.avail_in;
    }
    do {
      stream.next_out = reinterpret_cast<Bytef*>(out);
      stream.avail_out = sizeof out;
      deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
      deflated.append(out, sizeof out - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  // The members' common fields after the signature: versions, flags, method
  // deflate, a time and date, the checksum and both sizes.
  std::string common;
  PutLittleEndian(common, 20, 2);
  PutLittleEndian(common, 0, 2);
  PutLittleEndian(common, 8, 2);
  PutLittleEndian(common, 0, 2);
  PutLittleEndian(common, 0x21, 2);
  PutLittleEndian(common, crc, 4);
  PutLittleEndian(common, static_cast<uint32_t>(deflated.size()), 4);
  PutLittleEndian(common, size, 4);
  std::string zip, directory;
  const char* names[] = {"word/document.xml", "word/header1.xml", "word/footer1.xml", "word/footnotes.xml"};
  // All four members share the common fields and the same deflated bytes. Each member's offset is
  // where its local header starts, and its directory entry points there.
  for (const std::string name : names) {
    const uint32_t offset = static_cast<uint32_t>(zip.size());
    PutLittleEndian(zip, 0x04034b50, 4);
    zip += common;
    PutLittleEndian(zip, static_cast<uint32_t>(name.size()), 2);
    PutLittleEndian(zip, 0, 2);
    zip += name + deflated;
    PutLittleEndian(directory, 0x02014b50, 4);
    PutLittleEndian(directory, 20, 2);
    directory += common;
    PutLittleEndian(directory, static_cast<uint32_t>(name.size()), 2);
    // No extra field or comment, disk 0, no attributes.
    directory.append(12, '\0');
    PutLittleEndian(directory, offset, 4);
    directory += name;
  }
  // The directory follows the last member. The end record gives four entries on this disk and in
  // all, the directory's size and offset, and an empty comment.
  const uint32_t directoryOffset = static_cast<uint32_t>(zip.size());
  zip += directory;
  PutLittleEndian(zip, 0x06054b50, 4);
  PutLittleEndian(zip, 0, 4);
  PutLittleEndian(zip, 4, 2);
  PutLittleEndian(zip, 4, 2);
  PutLittleEndian(zip, static_cast<uint32_t>(directory.size()), 4);
  PutLittleEndian(zip, directoryOffset, 4);
  PutLittleEndian(zip, 0, 2);
  return zip;
}

}  // namespace WorkerProcessTesting
