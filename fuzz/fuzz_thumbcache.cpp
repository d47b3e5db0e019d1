// Fuzz target: thumbnail cache entries under a fixed key; the first byte picks the form (even: packed bytes, odd:
// the older base64 form), the rest is the file.
#include <cstddef>
#include <cstdint>

#include "libraries/zqcanfieldlinklib/thumbnailcache.h"
#include "libraries/zqdatautilitieslib/zqaes.h"
#include "libraries/zqsystemutilitieslib/bitmaputils.h"

namespace {

// The plain key 000102...1f; the corpus' entries are encrypted with it.
ZqAES& FixedKeyCipher() {
  static ZqAES* aes = [] {
    BYTE stored[32];
    for (BYTE i = 0; i < 32; ++i)
      stored[i] = static_cast<BYTE>(i ^ ZqAES::kKeyMask);
    return new ZqAES(stored, 256);
  }();
  return *aes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const ThumbnailCache::Form form = (data[0] & 1) ? ThumbnailCache::Form::Base64 : ThumbnailCache::Form::Packed;
  const size_t live = GdiLiveHandleCount();
  HBITMAP bitmap = ThumbnailCache::DecodeEntry(FixedKeyCipher(), data + 1, size - 1, form);
  if (bitmap) {
    // What was accepted is a whole bitmap that packs again.
    BYTE* packed = nullptr;
    if (PackBitmap(nullptr, bitmap, &packed) == 0)
      __builtin_trap();
    delete[] packed;
    DeleteObject(bitmap);
  }
  if (GdiLiveHandleCount() != live)
    __builtin_trap();
  return 0;
}
