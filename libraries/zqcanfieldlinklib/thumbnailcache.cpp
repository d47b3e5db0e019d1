// The encrypted thumbnail cache's files: names, reading, decrypting and the write that replaces an entry whole.
#include "libraries/zqcanfieldlinklib/thumbnailcache.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "libraries/errors/zqexception.h"
#include "libraries/zqdatautilitieslib/base64.h"
#include "libraries/zqdatautilitieslib/zqaes.h"
#include "libraries/zqsystemutilitieslib/bitmaputils.h"
#include "libraries/zqsystemutilitieslib/fileutils.h"
#include "platform/file/filesystem.h"
#include "platform/file/replacementfile.h"

namespace ThumbnailCache {

namespace {

// EntryPath refuses longer names: 246 id bytes plus "_T9_2.dat" make exactly 255 and pass.
constexpr size_t kMaxFileNameBytes = 255;
constexpr size_t kCipherBlock = 16;
// An entry goes to its file in writes of at most this many bytes (a CFile
// write takes a 32-bit count).
constexpr size_t kMaxWritePiece = size_t{1} << 30;

// Little-endian, byte by byte, so neither the host's byte order nor the pointer's alignment
// matters: bytes 1, 0, 0, 0 give 1.
uint32_t Get32(const BYTE* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The unsigned cast lets bytes 0x80 and above pass; NUL and the other bytes below 0x20, 0x7F and
// the three separators are refused.
bool IsNameByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte != 0x7F && c != '/' && c != '\\' && c != ':';
}

// Keeps a byte array's data locked while it is read.
class ArrayData {
 public:
  // Locks only a one-dimensional byte array whose lock succeeds; otherwise Data stays null and
  // Length zero, which callers test instead of the variant's type.
  explicit ArrayData(const VARIANT& value) {
    if (value.vt == (VT_ARRAY | VT_UI1) && value.parray && SafeArrayGetDim(value.parray) == 1 &&
        SUCCEEDED(SafeArrayAccessData(value.parray, &m_data))) {
      m_array = value.parray;
      m_length = m_array->rgsabound[0].cElements;
    }
  }
  ~ArrayData() {
    if (m_array)
      SafeArrayUnaccessData(m_array);
  }
  ArrayData(const ArrayData&) = delete;
  ArrayData& operator=(const ArrayData&) = delete;
  const BYTE* Data() const { return static_cast<const BYTE*>(m_data); }
  size_t Length() const { return m_length; }

 private:
  SAFEARRAY* m_array = nullptr;
  void* m_data = nullptr;
  size_t m_length = 0;
};

// Writes bytes to a new private file beside path and renames it over path,
// so the entry is either the old file or the whole new one.
void ReplaceFile(const std::string& path, const std::vector<BYTE>& bytes) {
  ZqFile::ReplacementFile file(path, ZqFile::ReplacementFile::Target::entry);
  // Each count stays within the UINT a write takes: 2.5 GiB goes as 1 GiB, 1 GiB and 0.5 GiB.
  for (size_t at = 0; at < bytes.size();) {
    const size_t piece = std::min<size_t>(bytes.size() - at, kMaxWritePiece);
    file.Write(bytes.data() + at, static_cast<UINT>(piece));
    at += piece;
  }
  file.Commit();
}

}  // namespace

std::optional<std::string> EntryPath(const std::string& folder, const std::string& patientID,
                                     const std::string& thumbnailID, LONG quality, const char* extension) {
  // A negative quality keeps its sign, as in "P1_T9_-7.dat"; the extension is part of the checked
  // name too.
  const std::string name = patientID + "_" + thumbnailID + "_" + std::to_string(quality) + extension;
  // An empty folder would put the entry at the root of the file system.
  if (folder.empty() || name.size() > kMaxFileNameBytes)
    return std::nullopt;
  for (char c : name) {
    if (!IsNameByte(c))
      return std::nullopt;
  }
  return FileUtils::CombinePaths(folder, name);
}

ReadResult ReadEntry(const std::string& path, std::vector<BYTE>& bytes) {
  // LoadCachedImage tries the older form only after Missing, so Missing and Unusable must stay
  // apart.
  switch (ZqFile::ReadRegularFile(path, kMaxEntryBytes, bytes)) {
    case ZqFile::RegularFileRead::missing:
      return ReadResult::Missing;
    case ZqFile::RegularFileRead::unusable:
      return ReadResult::Unusable;
    case ZqFile::RegularFileRead::read:
      break;
  }
  return bytes.empty() ? ReadResult::Unusable : ReadResult::Read;
}

VARIANT DecryptEntry(ZqAES& aes, const BYTE* data, size_t length, Form form) {
  VARIANT plain;
  // Only whole blocks reach the cipher: 40 bytes are refused here, 48 go on.
  if (!data || length == 0 || length % kCipherBlock != 0)
    return plain;
  try {
    aes.DecryptBytes(data, length, &plain);
  } catch (const CZqException&) {
    VariantClear(&plain);
    return plain;
  }
  // The padding is the difference in lengths: 48 cipher bytes giving 40 plain bytes mean 8. The
  // temporary ArrayData's lock ends with this statement.
  const size_t padding = static_cast<size_t>(length - ArrayData(plain).Length());
  if (padding == 0 || padding > kCipherBlock) {
    VariantClear(&plain);
    return plain;
  }
  if (form == Form::Packed)
    return plain;
  std::vector<BYTE> decoded;
  {
    ArrayData text(plain);
    const char* chars = reinterpret_cast<const char*>(text.Data());
    // strnlen stops at the first zero byte but never reads past the array, even when the text
    // holds no zero byte.
    decoded = CBase64::Decode(std::string_view(chars, strnlen(chars, text.Length())));
  }
  VARIANT result;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(decoded.size()));
  if (!array)
    return result;
  result.vt = VT_ARRAY | VT_UI1;
  result.parray = array;
  if (!decoded.empty()) {
    void* out = nullptr;
    if (FAILED(SafeArrayAccessData(array, &out))) {
      VariantClear(&result);
      return result;
    }
    std::memcpy(out, decoded.data(), decoded.size());
    SafeArrayUnaccessData(array);
  }
  return result;
}

HBITMAP UnpackEntry(const BYTE* data, size_t length) {
  if (!data || length < kPackedBitmapFixedBytes || Get32(data) != kPackedBitmapVersion)
    return nullptr;
  // Held in 64 bits, the fixed size plus 4 bytes per entry (at most 256) plus a 32-bit size cannot
  // overflow in the sums below.
  const uint64_t paletteEntries = Get32(data + 44);
  // The entries must fit before the size stored right behind them, at 48 + 4 * count, is read;
  // with no entries that size sits at offset 48.
  if (paletteEntries > 256 || length < kPackedBitmapFixedBytes + 4 * paletteEntries)
    return nullptr;
  const uint64_t bitsSize = Get32(data + 48 + 4 * paletteEntries);
  // Every byte must be accounted for: one byte more or one fewer than the stored sizes add up to
  // refuses the entry before UnpackBitmap sees it.
  if (kPackedBitmapFixedBytes + 4 * paletteEntries + bitsSize != length)
    return nullptr;
  return UnpackBitmap(nullptr, data, length);
}

HBITMAP DecodeEntry(ZqAES& aes, const BYTE* data, size_t length, Form form) {
  VARIANT plain = DecryptEntry(aes, data, length, form);
  HBITMAP bitmap = nullptr;
  {
    // The inner scope releases the lock before VariantClear, which cannot free a locked array.
    const ArrayData bytes(plain);
    if (bytes.Data())
      bitmap = UnpackEntry(bytes.Data(), bytes.Length());
  }
  // The plain bytes are the bitmap's size again; every hit would keep them otherwise.
  VariantClear(&plain);
  return bitmap;
}

}  // namespace ThumbnailCache

void SaveCachedImage(const std::string& cacheFolder, const std::string& patientID, const std::string& thumbnailID,
                     const LONG& quality, HBITMAP bitmap) {
  // The name is checked before the folder is created, so a refused id leaves nothing on disk.
  const std::optional<std::string> path =
      ThumbnailCache::EntryPath(cacheFolder, patientID, thumbnailID, quality, ".dat");
  if (!path)
    return;
  (void)FileUtils::CreatePath(cacheFolder);  // a folder that cannot be made fails the write below
  BYTE* packed = nullptr;
  const DWORD length = PackBitmap(nullptr, bitmap, &packed);
  // Frees the packed buffer on every return below, also when encryption or the write throws.
  const std::unique_ptr<BYTE[]> owner(packed);
  if (length == 0 || !packed)
    return;
  const std::vector<BYTE> cipher = CreateImageCacheAES()->EncryptBytes(packed, length);
  ThumbnailCache::ReplaceFile(*path, cipher);
}

HBITMAP LoadCachedImage(const std::string& cacheFolder, const std::string& patientID, const std::string& thumbnailID,
                        const LONG& quality) {
  using namespace ThumbnailCache;
  // Only Missing moves on to ".bmp"; an unusable ".dat", or one that reads but does not decode,
  // ends the lookup, so the older entry never stands in for it.
  for (const Form form : {Form::Packed, Form::Base64}) {
    const std::optional<std::string> path =
        EntryPath(cacheFolder, patientID, thumbnailID, quality, form == Form::Packed ? ".dat" : ".bmp");
    if (!path)
      return nullptr;
    std::vector<BYTE> bytes;
    switch (ReadEntry(*path, bytes)) {
      case ReadResult::Missing:
        continue;
      case ReadResult::Unusable:
        return nullptr;
      case ReadResult::Read:
        return DecodeEntry(*CreateImageCacheAES(), bytes.data(), bytes.size(), form);
    }
  }
  return nullptr;
}
