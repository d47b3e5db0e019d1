// Tests' compound-file writer (512-byte sectors, mini stream, DIFAT chain) and a Word 97-2003 text builder.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace CompoundFileTesting {

constexpr uint32_t kFree = 0xFFFFFFFFu;
constexpr uint32_t kEnd = 0xFFFFFFFEu;
constexpr uint32_t kFatSector = 0xFFFFFFFDu;
constexpr uint32_t kDifatSector = 0xFFFFFFFCu;

inline void PutU16(std::string& bytes, size_t offset, uint16_t value) {
  bytes[offset] = static_cast<char>(value & 0xFF);
  bytes[offset + 1] = static_cast<char>(value >> 8);
}
inline void PutU32(std::string& bytes, size_t offset, uint32_t value) {
  PutU16(bytes, offset, static_cast<uint16_t>(value & 0xFFFF));
  PutU16(bytes, offset + 2, static_cast<uint16_t>(value >> 16));
}
inline uint32_t GetU32(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[offset + static_cast<size_t>(i)]);
  return value;
}

// A stream to write: its path below the root ("Storage/Name" puts it in a
// storage, made as needed) and its bytes.
struct Stream {
  std::string path;
  std::string data;
};

// A written file and where its parts went, so a test can damage them.
struct Written {
  std::string bytes;
  std::map<std::string, uint32_t> firstSector;  // per stream path: regular or mini sector
  std::vector<uint32_t> fatSectors;
  std::vector<uint32_t> difatSectors;
  uint32_t directorySector = kEnd;
  uint32_t miniFatSector = kEnd;
  uint32_t miniStreamSector = kEnd;

  size_t SectorOffset(uint32_t sector) const { return (static_cast<size_t>(sector) + 1) * 512; }
  uint32_t Fat(uint32_t sector) const {
    return GetU32(bytes, SectorOffset(fatSectors[sector / 128]) + 4 * (sector % 128));
  }
  void SetFat(uint32_t sector, uint32_t value) {
    PutU32(bytes, SectorOffset(fatSectors[sector / 128]) + 4 * (sector % 128), value);
  }
  // Offset of directory entry id (the directory is one contiguous run).
  size_t DirEntryOffset(uint32_t id) const { return SectorOffset(directorySector) + 128 * static_cast<size_t>(id); }
};

// Writes a version-3 compound file (512-byte sectors). Streams under 4096
// bytes go to the mini stream, the rest to their own sector runs; the
// allocation table grows a DIFAT chain once it needs more than 109 sectors.
// Each storage's children hang as a chain of right siblings, in the order
// given. Entry ids: root 0, then the entries in the order first named.
inline Written Write(const std::vector<Stream>& streams) {
  struct Node {
    std::string name;
    bool stream = false;
    std::string data;
    std::vector<uint32_t> children;
    uint32_t start = kEnd;
    uint64_t size = 0;
  };
  std::vector<Node> nodes(1);
  nodes[0].name = "Root Entry";
  std::map<std::string, uint32_t> byPath;
  std::vector<std::string> streamPaths;
  for (const Stream& s : streams) {
    uint32_t parent = 0;
    size_t from = 0;
    for (;;) {
      const size_t slash = s.path.find('/', from);
      const std::string prefix = s.path.substr(0, slash);
      const bool last = slash == std::string::npos;
      auto it = byPath.find(prefix);
      if (it == byPath.end()) {
        Node node;
        node.name = s.path.substr(from, last ? std::string::npos : slash - from);
        node.stream = last;
        if (last)
          node.data = s.data;
        nodes.push_back(node);
        const uint32_t id = static_cast<uint32_t>(nodes.size() - 1);
        nodes[parent].children.push_back(id);
        it = byPath.emplace(prefix, id).first;
        if (last)
          streamPaths.push_back(s.path);
      }
      if (last)
        break;
      parent = it->second;
      from = slash + 1;
    }
  }

  // Sector runs in order: big streams, mini stream, mini FAT, directory.
  std::vector<uint32_t> fat;
  std::string body;  // the sectors after the header, in order
  auto addRun = [&](const std::string& data) -> uint32_t {
    if (data.empty())
      return kEnd;
    const uint32_t first = static_cast<uint32_t>(body.size() / 512);
    const uint32_t count = static_cast<uint32_t>((data.size() + 511) / 512);
    body += data;
    body.append(static_cast<size_t>(count) * 512 - data.size(), '\0');
    for (uint32_t i = 0; i < count; ++i)
      fat.push_back(i + 1 < count ? first + i + 1 : kEnd);
    return first;
  };
  Written out;
  std::string miniStream;
  std::vector<uint32_t> miniFat;
  for (Node& node : nodes) {
    if (!node.stream)
      continue;
    node.size = node.data.size();
    if (node.data.size() >= 4096) {
      node.start = addRun(node.data);
    } else if (!node.data.empty()) {
      node.start = static_cast<uint32_t>(miniStream.size() / 64);
      const uint32_t count = static_cast<uint32_t>((node.data.size() + 63) / 64);
      miniStream += node.data;
      miniStream.append(static_cast<size_t>(count) * 64 - node.data.size(), '\0');
      for (uint32_t i = 0; i < count; ++i)
        miniFat.push_back(i + 1 < count ? node.start + i + 1 : kEnd);
    }
  }
  nodes[0].start = addRun(miniStream);
  nodes[0].size = miniStream.size();
  out.miniStreamSector = nodes[0].start;
  std::string miniFatBytes(miniFat.size() * 4, '\0');
  for (size_t i = 0; i < miniFat.size(); ++i)
    PutU32(miniFatBytes, 4 * i, miniFat[i]);
  if (!miniFatBytes.empty())
    miniFatBytes.append((512 - miniFatBytes.size() % 512) % 512, '\xFF');
  out.miniFatSector = addRun(miniFatBytes);

  std::string directory((nodes.size() + 3) / 4 * 4 * 128, '\0');
  for (size_t id = 0; id < directory.size() / 128; ++id)
    for (const size_t field : {0x44, 0x48, 0x4C})
      PutU32(directory, 128 * id + field, kFree);
  for (size_t id = 0; id < nodes.size(); ++id) {
    const size_t at = 128 * id;
    const Node& node = nodes[id];
    for (size_t k = 0; k < node.name.size() && k < 31; ++k)
      PutU16(directory, at + 2 * k, static_cast<unsigned char>(node.name[k]));
    PutU16(directory, at + 0x40, static_cast<uint16_t>(2 * (std::min<size_t>(node.name.size(), 31) + 1)));
    directory[at + 0x42] = static_cast<char>(id == 0 ? 5 : node.stream ? 2 : 1);
    directory[at + 0x43] = 1;  // black
    if (!node.children.empty())
      PutU32(directory, at + 0x4C, node.children.front());
    for (size_t c = 0; c + 1 < node.children.size(); ++c)
      PutU32(directory, 128 * node.children[c] + 0x48, node.children[c + 1]);
    PutU32(directory, at + 0x74, node.start);
    PutU32(directory, at + 0x78, static_cast<uint32_t>(node.size));
  }
  out.directorySector = addRun(directory);

  // The allocation table covers every sector, its own and the DIFAT's too.
  const uint32_t dataSectors = static_cast<uint32_t>(body.size() / 512);
  uint32_t fatCount = 1, difatCount = 0;
  for (;;) {
    const uint32_t total = dataSectors + fatCount + difatCount;
    const uint32_t needFat = (total + 127) / 128;
    const uint32_t needDifat = needFat > 109 ? (needFat - 109 + 126) / 127 : 0;
    if (needFat == fatCount && needDifat == difatCount)
      break;
    fatCount = needFat;
    difatCount = needDifat;
  }
  for (uint32_t i = 0; i < fatCount; ++i) {
    out.fatSectors.push_back(dataSectors + i);
    fat.push_back(kFatSector);
  }
  for (uint32_t i = 0; i < difatCount; ++i) {
    out.difatSectors.push_back(dataSectors + fatCount + i);
    fat.push_back(kDifatSector);
  }
  fat.resize(static_cast<size_t>(fatCount) * 128, kFree);
  for (uint32_t i = 0; i < fatCount; ++i) {
    std::string sector(512, '\0');
    for (uint32_t k = 0; k < 128; ++k)
      PutU32(sector, 4 * k, fat[128 * i + k]);
    body += sector;
  }
  for (uint32_t i = 0; i < difatCount; ++i) {
    std::string sector(512, '\xFF');
    for (uint32_t k = 0; k < 127; ++k) {
      const size_t index = 109 + 127 * static_cast<size_t>(i) + k;
      if (index < out.fatSectors.size())
        PutU32(sector, 4 * k, out.fatSectors[index]);
    }
    PutU32(sector, 4 * 127, i + 1 < difatCount ? out.difatSectors[i + 1] : kEnd);
    body += sector;
  }

  std::string header(512, '\0');
  static const unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(header.data(), kSignature, 8);
  PutU16(header, 0x18, 0x3E);
  PutU16(header, 0x1A, 3);
  PutU16(header, 0x1C, 0xFFFE);
  PutU16(header, 0x1E, 9);
  PutU16(header, 0x20, 6);
  PutU32(header, 0x2C, fatCount);
  PutU32(header, 0x30, out.directorySector);
  PutU32(header, 0x38, 4096);
  PutU32(header, 0x3C, out.miniFatSector);
  PutU32(header, 0x40, static_cast<uint32_t>(miniFatBytes.size() / 512));
  PutU32(header, 0x44, difatCount ? out.difatSectors.front() : kEnd);
  PutU32(header, 0x48, difatCount);
  for (size_t i = 0; i < 109; ++i)
    PutU32(header, 0x4C + 4 * i, i < out.fatSectors.size() ? out.fatSectors[i] : kFree);
  out.bytes = header + body;
  for (const std::string& path : streamPaths)
    out.firstSector[path] = nodes[byPath[path]].start;
  return out;
}

// One piece of a Word 97-2003 document's text: 8-bit, or 16-bit (each byte
// written as a little-endian 16-bit character).
struct Piece {
  std::string text;
  bool wide = false;
};

// The two streams of a Word 97-2003 file whose piece table lists the pieces
// in order; clxPrefix goes in front of the Pcdt (Prc records, say).
struct WordStreams {
  std::string wordDocument;
  std::string table;
  std::string tableName = "1Table";
};

inline WordStreams MakeWordStreams(const std::vector<Piece>& pieces, const std::string& clxPrefix = std::string(),
                                   bool table1 = true) {
  WordStreams out;
  out.tableName = table1 ? "1Table" : "0Table";
  out.wordDocument.assign(0x400, '\0');
  PutU16(out.wordDocument, 0, 0xA5EC);
  PutU16(out.wordDocument, 10, table1 ? 0x0200 : 0);
  std::vector<uint32_t> cps(1, 0);
  std::vector<uint32_t> fcs;
  for (const Piece& piece : pieces) {
    const uint32_t offset = static_cast<uint32_t>(out.wordDocument.size());
    if (piece.wide) {
      fcs.push_back(offset);
      for (const char c : piece.text) {
        out.wordDocument += c;
        out.wordDocument += '\0';
      }
    } else {
      fcs.push_back((offset * 2) | 0x40000000u);
      out.wordDocument += piece.text;
    }
    cps.push_back(cps.back() + static_cast<uint32_t>(piece.text.size()));
  }
  std::string clx = clxPrefix;
  clx += '\x02';
  std::string lcb(4, '\0');
  PutU32(lcb, 0, static_cast<uint32_t>(4 * cps.size() + 8 * fcs.size()));
  clx += lcb;
  for (const uint32_t cp : cps) {
    std::string v(4, '\0');
    PutU32(v, 0, cp);
    clx += v;
  }
  for (const uint32_t fc : fcs) {
    std::string pcd(8, '\0');
    PutU32(pcd, 2, fc);
    clx += pcd;
  }
  out.table = std::string(16, '\0') + clx;  // the Clx need not start the stream
  PutU32(out.wordDocument, 0x01A2, 16);
  PutU32(out.wordDocument, 0x01A6, static_cast<uint32_t>(clx.size()));
  return out;
}

// A whole Word 97-2003 file of these streams, with any further streams.
inline Written MakeWordFile(const WordStreams& word, std::vector<Stream> more = {}) {
  std::vector<Stream> streams = {{"WordDocument", word.wordDocument}, {word.tableName, word.table}};
  streams.insert(streams.end(), more.begin(), more.end());
  return Write(streams);
}

}  // namespace CompoundFileTesting
