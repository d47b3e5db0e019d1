// The read-only compound-file reader: header, allocation tables, directory tree, mini stream.
#include "libraries/zqwordprocessorlib/compoundfile.h"

#include <cstring>

#include "libraries/errors/zqexception.h"
#include "platform/sessionend/sessionend.h"
#include "platform/wintypes/asciitext.h"

namespace CompoundFile {
namespace {

// The value a table entry holds for an unused sector; the mini allocation-table start is also read
// as "none" when it holds this value.
constexpr uint32_t kFreeSector = 0xFFFFFFFFu;
// Ends every chain that Chain follows.
constexpr uint32_t kEndOfChain = 0xFFFFFFFEu;
// Marks a missing left, right or child link in a directory entry.
constexpr uint32_t kNoStream = 0xFFFFFFFFu;
// The header holds at most this many allocation-table sector numbers; more come from the DIFAT
// chain.
constexpr size_t kHeaderFatEntries = 109;
constexpr size_t kDirEntrySize = 128;
// Storages nest at most this deep in what ListEntries walks.
constexpr int kMaxDepth = 64;

uint16_t U16(std::string_view bytes, size_t offset) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                               (static_cast<unsigned char>(bytes[offset + 1]) << 8));
}

// Little-endian: the low u16 comes first. Neither helper checks its range, so callers pass offsets
// that lie inside the bytes.
uint32_t U32(std::string_view bytes, size_t offset) {
  return static_cast<uint32_t>(U16(bytes, offset)) | (static_cast<uint32_t>(U16(bytes, offset + 2)) << 16);
}

// UTF-16LE code units to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::string_view units) {
  std::string out;
  // An odd trailing byte is never read, as each step needs a full 2-byte unit.
  for (size_t i = 0; i + 1 < units.size(); i += 2) {
    uint32_t c = U16(units, i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < units.size()) {
      const uint32_t low = U16(units, i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // A high surrogate followed by a low one makes one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    // This catches a surrogate that was not joined, whether it is high or low.
    if (c >= 0xD800 && c <= 0xDFFF)
      c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

bool HasSignature(std::string_view bytes) {
  // The size check comes first, so memcmp never reads past a short input.
  return bytes.size() >= sizeof kSignature && std::memcmp(bytes.data(), kSignature, sizeof kSignature) == 0;
}

void Reader::Corrupt(const std::string& what) {
  RaiseComError(STG_E_DOCFILECORRUPT, "CompoundFile", "The compound file is damaged: " + what + ".", std::string(), 0);
}

Reader::Reader(std::string_view bytes) : m_bytes(bytes) {
  // Both the signature and a full 512-byte header must be there before any header field is read.
  if (!HasSignature(bytes) || bytes.size() < 512)
    RaiseComError(STG_E_FILEALREADYEXISTS, "CompoundFile", "The file is not a compound file.", std::string(), 0);
  if (bytes.size() > kMaxFileSize)
    RaiseComError(STG_E_DOCFILETOOLARGE, "CompoundFile", "The compound file is too large.", std::string(), 0);
  if (U16(bytes, 0x1C) != 0xFFFE)
    Corrupt("the byte order mark is not 0xFFFE");
  m_sectorShift = U16(bytes, 0x1E);
  if (m_sectorShift != 9 && m_sectorShift != 12)
    Corrupt("the sector size is neither 512 nor 4096 bytes");
  // The two shifts accepted above give 512- or 4096-byte sectors.
  m_sectorSize = 1u << m_sectorShift;
  const uint32_t miniShift = U16(bytes, 0x20);
  if (miniShift != 6)
    Corrupt("the mini sector size is not 64 bytes");
  m_miniSectorSize = 1u << miniShift;
  m_miniCutoff = U32(bytes, 0x38);
  if (m_miniCutoff != 4096)
    Corrupt("the mini stream cutoff is not 4096 bytes");
  // The header fills sector -1; a last sector cut short is read zero-filled.
  if (bytes.size() > m_sectorSize)
    m_sectorCount = static_cast<uint32_t>((bytes.size() - m_sectorSize + m_sectorSize - 1) / m_sectorSize);

  // The allocation table's sectors: the header's 109 entries, then the DIFAT chain.
  const uint32_t fatSectors = U32(bytes, 0x2C);
  // Zero is refused as well, as the directory chain needs at least one table sector.
  if (fatSectors == 0 || fatSectors > m_sectorCount)
    Corrupt("the number of allocation-table sectors does not fit the file");
  std::vector<uint32_t> fatSectorIds;
  fatSectorIds.reserve(fatSectors);
  // The header supplies up to 109 numbers, and no more are taken than fatSectors counts.
  for (size_t i = 0; i < kHeaderFatEntries && fatSectorIds.size() < fatSectors; ++i)
    fatSectorIds.push_back(U32(bytes, 0x4C + 4 * i));
  uint32_t difat = U32(bytes, 0x44);
  const uint32_t difatSectors = U32(bytes, 0x48);
  if (difatSectors > m_sectorCount)
    Corrupt("the number of DIFAT sectors does not fit the file");
  // One flag per sector, so a DIFAT chain that returns to a sector it has visited is stopped.
  std::vector<bool> seen(m_sectorCount, false);
  // A 512-byte DIFAT sector holds 127 table sector numbers, and its last u32 (at 4 * 127) is the
  // next DIFAT sector.
  const uint32_t perDifatSector = m_sectorSize / 4 - 1;
  for (uint32_t n = 0; n < difatSectors && fatSectorIds.size() < fatSectors; ++n) {
    if (difat >= m_sectorCount)
      Corrupt("the DIFAT chain leaves the file");
    if (seen[difat])
      Corrupt("the DIFAT chain runs in a circle");
    seen[difat] = true;
    std::string sector;
    AppendSector(difat, sector);
    for (uint32_t i = 0; i < perDifatSector && fatSectorIds.size() < fatSectors; ++i)
      fatSectorIds.push_back(U32(sector, 4 * i));
    difat = U32(sector, 4 * perDifatSector);
  }
  if (fatSectorIds.size() < fatSectors)
    Corrupt("the DIFAT lists fewer allocation-table sectors than the header counts");
  // Each table sector holds sectorSize / 4 entries: 128 for 512-byte sectors.
  m_fat.reserve(static_cast<size_t>(fatSectors) * (m_sectorSize / 4));
  std::string sector;
  for (const uint32_t id : fatSectorIds) {
    if (id >= m_sectorCount)
      Corrupt("an allocation-table sector lies outside the file");
    sector.clear();
    AppendSector(id, sector);
    for (uint32_t i = 0; i < m_sectorSize / 4; ++i)
      m_fat.push_back(U32(sector, 4 * i));
  }

  // The directory.
  const std::string directory = ReadChain(U32(bytes, 0x30), 0, "directory");
  // Trailing bytes that do not fill a whole 128-byte entry are ignored.
  const size_t entryCount = directory.size() / kDirEntrySize;
  m_entries.resize(entryCount);
  for (size_t i = 0; i < entryCount; ++i) {
    const std::string_view raw(directory.data() + i * kDirEntrySize, kDirEntrySize);
    DirEntry& e = m_entries[i];
    e.type = static_cast<uint8_t>(raw[0x42]);
    // Type 0 is an unused slot; its entry keeps default values, and Children refuses to be led to
    // it.
    if (e.type == 0)
      continue;
    // The stored length counts bytes including the terminating 0 unit, hence the 2 less below; the
    // cap of 64 keeps the name inside the 64-byte name field.
    size_t nameBytes = U16(raw, 0x40);
    if (nameBytes > 64)
      nameBytes = 64;
    if (nameBytes >= 2)
      e.name = Utf16ToUtf8(raw.substr(0, nameBytes - 2));
    e.left = U32(raw, 0x44);
    e.right = U32(raw, 0x48);
    e.child = U32(raw, 0x4C);
    e.start = U32(raw, 0x74);
    e.size = U32(raw, 0x78);
    // The high half of the size counts only with 4096-byte sectors; files
    // with 512-byte sectors may hold anything there.
    if (m_sectorSize == 4096)
      e.size |= static_cast<uint64_t>(U32(raw, 0x7C)) << 32;
  }
  // Entry 0 must be the root, type 5, because Children(0) and the mini stream both start from it.
  if (m_entries.empty() || m_entries[0].type != 5)
    Corrupt("the directory has no root entry");

  // The mini allocation table and the mini stream (the root's data).
  const uint32_t miniFatStart = U32(bytes, 0x3C);
  // Either end marker means there is no mini allocation table.
  if (miniFatStart != kEndOfChain && miniFatStart != kFreeSector) {
    // Size 0 means the whole chain is read, with no length check.
    const std::string miniFat = ReadChain(miniFatStart, 0, "mini allocation table");
    m_miniFat.reserve(miniFat.size() / 4);
    for (size_t i = 0; i + 4 <= miniFat.size(); i += 4)
      m_miniFat.push_back(U32(miniFat, i));
  }
  // The root's size and start describe the mini stream, which holds the data of every stream
  // shorter than the cutoff.
  if (m_entries[0].size > 0)
    m_miniStream = ReadChain(m_entries[0].start, m_entries[0].size, "mini stream");
}

void Reader::AppendSector(uint32_t sector, std::string& out) const {
  // The header takes the place of sector -1, so sector 0 starts at 512 with 512-byte sectors or at
  // 4096 with 4096-byte ones.
  const uint64_t offset = (static_cast<uint64_t>(sector) + 1) << m_sectorShift;
  // have is the number of bytes of the sector that lie in the file: the whole sector, a cut-short
  // tail, or 0 when the sector starts past the end.
  const size_t have =
      offset < m_bytes.size() ? static_cast<size_t>(std::min<uint64_t>(m_bytes.size() - offset, m_sectorSize)) : 0;
  out.append(m_bytes.data() + (have ? offset : 0), have);
  // The missing part is filled with zeros so that out always grows by exactly one sector.
  out.append(m_sectorSize - have, '\0');
}

std::vector<uint32_t> Reader::Chain(uint32_t start, const std::vector<uint32_t>& table, uint32_t limit, uint64_t needed,
                                    const char* what) const {
  std::vector<uint32_t> chain;
  // seen has one flag per sector below limit; the range check further down runs before seen is
  // indexed.
  std::vector<bool> seen(limit, false);
  uint32_t current = start;
  // needed 0 means follow the chain to its end; otherwise stop once enough sectors are collected,
  // even if the chain goes on.
  while (current != kEndOfChain && (needed == 0 || chain.size() < needed)) {
    // Every chain the reader follows passes here: a look at the session end
    // every 2048 sectors (a megabyte or more) bounds the whole read.
    if (chain.size() % 2048 == 0)
      ZqSessionEnd::ThrowIfEnded();
    if (current >= limit || current >= table.size())
      Corrupt(std::string("the chain of the ") + what + " leaves the file");
    if (seen[current])
      Corrupt(std::string("the chain of the ") + what + " runs in a circle");
    seen[current] = true;
    chain.push_back(current);
    current = table[current];
  }
  if (needed != 0 && chain.size() < needed)
    Corrupt(std::string("the chain of the ") + what + " is shorter than its size");
  return chain;
}

std::string Reader::ReadChain(uint32_t start, uint64_t size, const char* what) const {
  // A size larger than the whole file is refused before needed is worked out from it.
  if (size > static_cast<uint64_t>(m_sectorCount) * m_sectorSize)
    Corrupt(std::string("the ") + what + " is larger than the file");
  // Rounds up: a size of 1000 with 512-byte sectors needs 2 sectors, which give 1024 bytes, cut to
  // 1000 below.
  const uint64_t needed = (size + m_sectorSize - 1) / m_sectorSize;
  const std::vector<uint32_t> chain = Chain(start, m_fat, m_sectorCount, needed, what);
  std::string out;
  out.reserve(chain.size() * static_cast<size_t>(m_sectorSize));
  for (const uint32_t sector : chain)
    AppendSector(sector, out);
  // With size 0 (the directory and the mini table) the whole chain is kept, so the result is a
  // whole number of sectors.
  if (size != 0)
    out.resize(static_cast<size_t>(size));
  return out;
}

std::string Reader::ReadMiniChain(uint32_t start, uint64_t size) const {
  if (size > m_miniStream.size())
    Corrupt("a small stream is larger than the mini stream");
  // Only whole mini sectors count: a 200-byte mini stream has 3, so a link to mini sector 3 is
  // refused.
  const uint32_t miniSectors = static_cast<uint32_t>(m_miniStream.size() / m_miniSectorSize);
  const uint64_t needed = (size + m_miniSectorSize - 1) / m_miniSectorSize;
  const std::vector<uint32_t> chain = Chain(start, m_miniFat, miniSectors, needed, "small stream");
  std::string out;
  out.reserve(chain.size() * m_miniSectorSize);
  for (const uint32_t sector : chain)
    out.append(m_miniStream, static_cast<size_t>(sector) * m_miniSectorSize, m_miniSectorSize);
  out.resize(static_cast<size_t>(size));
  return out;
}

std::string Reader::ReadEntry(const DirEntry& entry) const {
  if (entry.size == 0)
    return std::string();
  // Below the 4096-byte cutoff the data lies in the mini stream; from the cutoff on it lies in
  // ordinary sectors.
  if (entry.size < m_miniCutoff)
    return ReadMiniChain(entry.start, entry.size);
  return ReadChain(entry.start, entry.size, "stream");
}

std::vector<uint32_t> Reader::Children(uint32_t storage) const {
  // An in-order walk of the storage's sibling tree; every entry is visited at
  // most once, so a tree that loops back is caught.
  std::vector<uint32_t> out;
  std::vector<bool> seen(m_entries.size(), false);
  std::vector<uint32_t> stack;
  // Each storage's entries form a tree hung from its child link, with left and right links between
  // entries.
  uint32_t current = m_entries[storage].child;
  while (current != kNoStream || !stack.empty()) {
    while (current != kNoStream) {
      // Only stream and storage entries may be linked: an unused slot or a second root is refused.
      if (current >= m_entries.size() || m_entries[current].type == 0 || m_entries[current].type == 5)
        Corrupt("a directory tree points at an entry that is not there");
      if (seen[current])
        Corrupt("a directory tree runs in a circle");
      seen[current] = true;
      stack.push_back(current);
      current = m_entries[current].left;
    }
    const uint32_t id = stack.back();
    stack.pop_back();
    out.push_back(id);
    current = m_entries[id].right;
  }
  return out;
}

const Reader::DirEntry* Reader::FindRootStream(const std::string& name) const {
  // Only the root's direct children are searched, and the first stream whose name matches without
  // regard to ASCII case is returned.
  for (const uint32_t id : Children(0)) {
    const DirEntry& e = m_entries[id];
    if (e.type == 2 && ZqAscii::EqualsNoCase(e.name, name))
      return &e;
  }
  RaiseComError(STG_E_FILENOTFOUND, "CompoundFile", "The compound file has no stream \"" + name + "\".", std::string(),
                0);
}

std::string Reader::ReadRootStream(const std::string& name) const { return ReadEntry(*FindRootStream(name)); }

std::string_view Reader::ViewRootStream(const std::string& name, std::string& storage) const {
  const DirEntry& e = *FindRootStream(name);
  // Outside this range the stream is read through ReadEntry, which reports an oversized stream or
  // reads a small one from the mini stream.
  if (e.size >= m_miniCutoff && e.size <= static_cast<uint64_t>(m_sectorCount) * m_sectorSize) {
    const uint64_t needed = (e.size + m_sectorSize - 1) / m_sectorSize;
    const std::vector<uint32_t> chain = Chain(e.start, m_fat, m_sectorCount, needed, "stream");
    // Sectors that follow each other in the file are one run of bytes in m_bytes, so the data can
    // be viewed in place without a copy.
    bool contiguous = true;
    for (size_t i = 1; i < chain.size() && contiguous; ++i)
      contiguous = chain[i] == chain[i - 1] + 1;
    const uint64_t offset = (static_cast<uint64_t>(chain.front()) + 1) << m_sectorShift;
    // A run whose last sector is cut short at the end of the file is read by copying instead,
    // which zero-fills it.
    if (contiguous && offset + e.size <= m_bytes.size())
      return m_bytes.substr(static_cast<size_t>(offset), static_cast<size_t>(e.size));
  }
  // The copy lives in the caller's storage, so the view returned stays valid only while storage is
  // neither changed nor destroyed.
  storage = ReadEntry(e);
  return storage;
}

void Reader::List(uint32_t storage, const std::string& prefix, std::vector<Entry>& out, int depth) const {
  // Recursion stops after kMaxDepth nested storages, so a deep or cyclic nesting cannot overflow
  // the stack.
  if (depth > kMaxDepth)
    Corrupt("storages nest too deep");
  for (const uint32_t id : Children(storage)) {
    const DirEntry& e = m_entries[id];
    // The path joins storage names with "/", and the flag is set only for stream entries.
    out.push_back(Entry{prefix + e.name, e.type == 2});
    // Only a storage (type 1) is listed into; its children follow it directly in the output.
    if (e.type == 1)
      List(id, prefix + e.name + "/", out, depth + 1);
  }
}

std::vector<Entry> Reader::ListEntries() const {
  std::vector<Entry> out;
  List(0, std::string(), out, 0);
  return out;
}

std::string Reader::ReadStreamAt(const std::string& path) const {
  uint32_t storage = 0;
  size_t from = 0;
  // Each pass handles one part of the path, and the loop stops after kMaxDepth + 1 parts.
  for (int depth = 0; depth <= kMaxDepth; ++depth) {
    const size_t slash = path.find('/', from);
    const std::string part = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
    uint32_t found = kNoStream;
    // No break: when several children match without regard to case, the last one in tree order
    // wins.
    for (const uint32_t id : Children(storage))
      if (ZqAscii::EqualsNoCase(m_entries[id].name, part))
        found = id;
    if (found == kNoStream)
      break;
    if (slash == std::string::npos) {
      // A last part that names a storage rather than a stream counts as not found.
      if (m_entries[found].type != 2)
        break;
      return ReadEntry(m_entries[found]);
    }
    storage = found;
    from = slash + 1;
  }
  RaiseComError(STG_E_FILENOTFOUND, "CompoundFile", "The compound file has no stream \"" + path + "\".", std::string(),
                0);
}

}  // namespace CompoundFile
