// The encrypted on-disk thumbnail cache of the forwarding imaging application: one file per patient, thumbnail and
// quality in a folder the caller names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/oleaut/oleauto.h"
#include "platform/wintypes/wintypes.h"

class ZqAES;

// Writes the cache file "<patientID>_<thumbnailID>_<quality>.dat" in
// cacheFolder (created with its parents, 0700, when missing): the bitmap's
// packed form encrypted with the image-cache cipher, no header. The bitmap
// stays the caller's. The bytes go to a new private file in the same folder
// that then replaces the entry in one step, so a reader or another writer
// never sees a mixed file; when that fails the new file is removed and a
// CFileException naming the entry is thrown. Nothing is written for ids that
// cannot make a file name (see ThumbnailCache::EntryPath) or for a bitmap
// that cannot be packed.
void SaveCachedImage(const std::string& cacheFolder, const std::string& patientID, const std::string& thumbnailID,
                     const LONG& quality, HBITMAP bitmap);

// A new bitmap (the caller's) from the cache file of (patientID, thumbnailID,
// quality): the ".dat" entry when one exists, else the older ".bmp" entry
// (the cipher over the base64 text of the packed form). Null when neither
// exists, for ids that cannot make a file name, and for an entry that is not
// usable: empty, larger than kMaxEntryBytes, not a regular file, not a whole
// cipher text with its padding, or whose plain bytes are not exactly one
// packed bitmap. Such an entry is simply fetched and written again.
[[nodiscard]] HBITMAP LoadCachedImage(const std::string& cacheFolder, const std::string& patientID,
                                      const std::string& thumbnailID, const LONG& quality);

namespace ThumbnailCache {

// The largest cache file read; a larger one is refused before it is read.
// It holds a 32-bit thumbnail of 16 million pixels (4096 x 4096) in either form.
inline constexpr uint64_t kMaxEntryBytes = 96ull * 1024 * 1024;

// The two forms of an entry.
enum class Form {
  Packed,  // ".dat": the cipher over the packed bitmap's bytes
  Base64,  // ".bmp", read only: the cipher over the packed bitmap's base64 text
};

// folder joined with "<patientID>_<thumbnailID>_<quality><extension>", or
// nothing when that name would hold "/", "\", ":" or a control byte (below
// 0x20, or 0x7F) or be longer than 255 bytes, or when folder is empty.
std::optional<std::string> EntryPath(const std::string& folder, const std::string& patientID,
                                     const std::string& thumbnailID, LONG quality, const char* extension);

// How reading an entry's file ended.
enum class ReadResult {
  Missing,   // nothing of that name
  Unusable,  // something that is no entry: not a regular file, empty, too large, unreadable
  Read,      // its bytes are in bytes
};

// Reads the whole file at path, which must be a regular file (a link, FIFO or
// device is refused without waiting on it) of 1 to kMaxEntryBytes bytes.
ReadResult ReadEntry(const std::string& path, std::vector<BYTE>& bytes);

// The plain bytes of an entry's cipher text as a byte array (VT_ARRAY |
// VT_UI1), or VT_EMPTY when the text is no whole cipher text of this cipher:
// empty, not whole blocks, or a last byte that is no padding length (1-16).
// For Form::Base64 the plain text (up to its first zero byte) is base64
// decoded.
VARIANT DecryptEntry(ZqAES& aes, const BYTE* data, size_t length, Form form);

// The bitmap of length plain bytes, or null unless they are exactly one packed
// bitmap: version 1, its stored sizes adding up to length, and every field
// UnpackBitmap checks.
[[nodiscard]] HBITMAP UnpackEntry(const BYTE* data, size_t length);

// DecryptEntry, then UnpackEntry: the bitmap of one entry's file bytes, or null.
[[nodiscard]] HBITMAP DecodeEntry(ZqAES& aes, const BYTE* data, size_t length, Form form);

}  // namespace ThumbnailCache
