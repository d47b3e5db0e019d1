// Tests' zip writer for packages libzip will not write: directory entries that share one member's deflated data.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace OfficePackageTesting {

inline void AppendU16(std::string& bytes, uint32_t value) {
  bytes += static_cast<char>(value & 0xFF);
  bytes += static_cast<char>((value >> 8) & 0xFF);
}
inline void AppendU32(std::string& bytes, uint32_t value) {
  AppendU16(bytes, value & 0xFFFF);
  AppendU16(bytes, value >> 16);
}

// text deflated raw at the best compression, so a large repetitive part stays small.
inline std::string Deflate(const std::string& text) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A zip whose directory lists one deflated entry of text under each of
// names. shared: every entry points at the first one's local header and
// data, stored once (the zip format does not forbid it and libzip reads
// it); else each entry has a copy of its own.
inline std::string DeflatedPackage(const std::vector<std::string>& names, const std::string& text, bool shared) {
  const std::string data = Deflate(text);
  const uint32_t crc =
      static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
  // Version 2.0, no flags, deflated, 1980-01-01 00:00, the sizes.
  auto common = [&](std::string& out, const std::string& name) {
    AppendU16(out, 20);
    AppendU16(out, 0);
    AppendU16(out, 8);
    AppendU16(out, 0);
    AppendU16(out, 0x21);
    AppendU32(out, crc);
    AppendU32(out, static_cast<uint32_t>(data.size()));
    AppendU32(out, static_cast<uint32_t>(text.size()));
    AppendU16(out, static_cast<uint32_t>(name.size()));
    AppendU16(out, 0);
  };
  std::string zip;
  std::vector<uint32_t> offsets;
  for (size_t i = 0; i < names.size(); ++i) {
    if (shared && i > 0) {
      offsets.push_back(offsets.front());
      continue;
    }
    offsets.push_back(static_cast<uint32_t>(zip.size()));
    AppendU32(zip, 0x04034B50);
    common(zip, names[i]);
    zip += names[i] + data;
  }
  const uint32_t directory = static_cast<uint32_t>(zip.size());
  for (size_t i = 0; i < names.size(); ++i) {
    AppendU32(zip, 0x02014B50);
    AppendU16(zip, 20);
    common(zip, names[i]);
    AppendU16(zip, 0);  // comment
    AppendU16(zip, 0);  // disk
    AppendU16(zip, 0);  // internal attributes
    AppendU32(zip, 0);  // external attributes
    AppendU32(zip, offsets[i]);
    zip += names[i];
  }
  const uint32_t directorySize = static_cast<uint32_t>(zip.size()) - directory;
  AppendU32(zip, 0x06054B50);
  AppendU32(zip, 0);  // this disk, the directory's disk
  AppendU16(zip, static_cast<uint32_t>(names.size()));
  AppendU16(zip, static_cast<uint32_t>(names.size()));
  AppendU32(zip, directorySize);
  AppendU32(zip, directory);
  AppendU16(zip, 0);  // comment
  return zip;
}

// The parts word/part<i>.xml, i from 1 to count.
inline std::vector<std::string> PartNames(int count) {
  std::vector<std::string> names;
  for (int i = 1; i <= count; ++i)
    names.push_back("word/part" + std::to_string(i) + ".xml");
  return names;
}

}  // namespace OfficePackageTesting
