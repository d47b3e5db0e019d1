// A read-only reader of compound files (structured storage), the container of Word 97-2003 documents and templates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/hresult.h"

// The structured-storage statuses the reader raises (as _com_error).
inline constexpr HRESULT STG_E_FILENOTFOUND = MakeHResult(0x80030002u);
inline constexpr HRESULT STG_E_ACCESSDENIED = MakeHResult(0x80030005u);
inline constexpr HRESULT STG_E_FILEALREADYEXISTS = MakeHResult(0x80030050u);  // not a compound file
inline constexpr HRESULT STG_E_DOCFILETOOLARGE = MakeHResult(0x80030111u);
inline constexpr HRESULT STG_E_DOCFILECORRUPT = MakeHResult(0x80030109u);

namespace CompoundFile {

// The first eight bytes of every compound file.
inline constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// Compound files larger than this are refused before they are read: a
// template travels in one request packet, which is smaller still.
inline constexpr uint64_t kMaxFileSize = 256u * 1024u * 1024u;

// Whether bytes begin with the compound-file signature.
bool HasSignature(std::string_view bytes);

// One stream or storage of the directory, as the reader lists it.
struct Entry {
  std::string path;  // names from the root down, joined by "/" (UTF-8)
  bool isStream = false;
};

// A compound file held in memory. The constructor checks the header, loads
// the sector allocation table (the header's 109 entries and the DIFAT chain),
// the directory and the mini allocation table; a damaged file raises
// _com_error STG_E_DOCFILECORRUPT and a file without the signature
// STG_E_FILEALREADYEXISTS, each with a description saying what is wrong.
//
// Every chain is followed at most as many steps as the file has sectors and
// a sector met twice is damage; every size read from the file is checked
// against what the file holds before anything of that size is allocated.
// Chains are followed with a look at the session end every megabyte or so
// (ZqSessionEnd::SessionEndedError). The bytes must outlive the reader.
class Reader {
 public:
  explicit Reader(std::string_view bytes);

  // The stream name (compared without regard to ASCII case) among the
  // root storage's own children, found by walking the root's child tree.
  // Raises _com_error STG_E_FILENOTFOUND when there is none, and
  // STG_E_DOCFILECORRUPT when the stream's chain is damaged or shorter than
  // its size.
  std::string ReadRootStream(const std::string& name) const;
  // The same stream as a view: straight into the file's bytes when its
  // sectors follow each other whole inside the file, else into storage,
  // which it then fills. Valid while the bytes and storage are.
  std::string_view ViewRootStream(const std::string& name, std::string& storage) const;

  // Every stream and storage below the root, depth first, each storage's
  // children in their tree's order (for tests and checks).
  std::vector<Entry> ListEntries() const;
  // The stream at path (as ListEntries gives it); raises like ReadRootStream.
  std::string ReadStreamAt(const std::string& path) const;

 private:
  struct DirEntry {
    std::string name;  // UTF-8
    uint8_t type = 0;  // 0 unused, 1 storage, 2 stream, 5 root
    uint32_t left = 0, right = 0, child = 0;
    uint32_t start = 0;
    uint64_t size = 0;
  };

  [[noreturn]] static void Corrupt(const std::string& what);
  // Appends sector's bytes (zero-filled past the end of the file).
  void AppendSector(uint32_t sector, std::string& out) const;
  // The sectors of the chain from start, at most needed of them (all when
  // needed is zero), checked against cycles and the sector count.
  std::vector<uint32_t> Chain(uint32_t start, const std::vector<uint32_t>& table, uint32_t limit, uint64_t needed,
                              const char* what) const;
  std::string ReadChain(uint32_t start, uint64_t size, const char* what) const;
  std::string ReadMiniChain(uint32_t start, uint64_t size) const;
  std::string ReadEntry(const DirEntry& entry) const;
  [[nodiscard]] const DirEntry* FindRootStream(const std::string& name) const;
  // The children of storage id, in their tree's order.
  std::vector<uint32_t> Children(uint32_t storage) const;
  void List(uint32_t storage, const std::string& prefix, std::vector<Entry>& out, int depth) const;

  std::string_view m_bytes;
  uint32_t m_sectorShift = 9;
  uint32_t m_sectorSize = 512;
  uint32_t m_miniSectorSize = 64;
  uint32_t m_miniCutoff = 4096;
  uint32_t m_sectorCount = 0;
  std::vector<uint32_t> m_fat;
  std::vector<uint32_t> m_miniFat;
  std::vector<DirEntry> m_entries;
  std::string m_miniStream;
};

}  // namespace CompoundFile
