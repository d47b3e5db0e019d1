// ZqAES: the thumbnail cache's cipher (AES in CBC mode, zero vector, the cache's own padding) and its key setting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/oleaut/oleauto.h"
#include "platform/wintypes/wintypes.h"

// Encrypts and decrypts byte buffers for the thumbnail cache. Cipher text of L
// plain bytes is exactly L + p bytes, p = 16 - L % 16 (1 to 16): the data,
// p - 1 filler bytes and one byte holding p, AES-CBC encrypted with a zero
// vector. No header, length or check value. Used by one thread at a time.
class ZqAES {
 public:
  // Fills count filler bytes from a generator freshly seeded with seed.
  using FillerGenerator = std::function<void(uint32_t seed, BYTE* filler, size_t count)>;

  // The one-byte mask that stored keys are kept under.
  static constexpr BYTE kKeyMask = 0xA7;

  // Copies keyBits / 8 bytes of storedKey and unmasks each with kKeyMask.
  // Nothing is copied for a null key or a key length that is not 1 to 256
  // bits; the encryption and decryption calls then throw.
  ZqAES(const BYTE* storedKey, long keyBits);
  // Wipes the plain key before freeing it, and sets the key length to 0.
  ~ZqAES();
  ZqAES(const ZqAES&) = delete;
  ZqAES& operator=(const ZqAES&) = delete;

  // The cipher text of length bytes at data. Throws CZqException
  // "ZqAES::EncryptBytes - Invalid key/keysize" without a key of 128, 192 or
  // 256 bits, "Failed to allocate encryption storage" when the output cannot
  // be made.
  std::vector<BYTE> EncryptBytes(const BYTE* data, size_t length);

  // Replaces out with a byte safe array (VT_ARRAY | VT_UI1) of the cipher
  // text; data may lie in out's own array. Throws as EncryptBytes does;
  // "Failed to allocate encryption storage" also when the cipher text is too
  // long for a safe array, and out is then cleared.
  void EncryptBytesToSafeArray(const BYTE* data, size_t length, VARIANT* out);

  // Replaces out with a byte safe array of the plain data (data may lie in
  // out's own array): CBC decryption of every whole block (a partial last
  // block stays zeros), cut by the value of the last byte (0 cuts nothing).
  // Nothing is read for 0 bytes, which give an empty array. Throws
  // CZqException "ZqAES::DecryptBytes - Invalid key/keysize" without a valid
  // key; "Failed to allocate decryption storage" when the array cannot be
  // made, and a CZqException naming both when the last byte is larger than
  // the length, leaving out cleared in these two cases.
  void DecryptBytes(const BYTE* data, size_t length, VARIANT* out);

  // DecryptBytes over the data of in, a one-dimensional array of bytes; in
  // may be *out. Throws CZqException "Failed to access data to decrypt" for
  // anything else.
  void DecryptSafeArray(const VARIANT& in, VARIANT* out);

  // The plain data of in as text, ending at its first zero byte. Throws as
  // DecryptSafeArray does.
  std::string DecryptSafeArrayToString(const VARIANT& in);

  // Replaces the filler generator (tests); MsvcRandFiller by default. The
  // seed is SecondsNow() at every encryption.
  void SetFillerGenerator(FillerGenerator generator) { m_fillerGenerator = std::move(generator); }

  // The filler of the C runtime the cache files were first written with:
  // srand(seed), then each byte is rand() & 0xFF with
  // state = state * 214013 + 2531011 and rand() = (state >> 16) & 0x7FFF.
  // Keeps its own state; the process's rand is not touched.
  static void MsvcRandFiller(uint32_t seed, BYTE* filler, size_t count);

  // The clock service's wall time in whole seconds since 1970, truncated to
  // 32 bits as the C runtime's seed takes it.
  static uint32_t SecondsNow();

 private:
  // Throws the invalid-key exception with text unless a usable key is held.
  void CheckKey(const char* text) const;
  // Encrypts data and its padding into out (length + p bytes).
  void EncryptInto(const BYTE* data, size_t length, BYTE* out);
  // DecryptBytes into result, which is written only on success.
  void DecryptInto(const BYTE* data, size_t length, VARIANT& result);

  std::unique_ptr<BYTE[]> key;  // keyBits / 8 bytes of plain key
  long keyBits;
  FillerGenerator m_fillerGenerator;
};

// The image-cache cipher (256-bit key). The key is the setting "Key" under
// "SOFTWARE\ZqTSAddin\ImageCache", 64 hexadecimal digits: the machine-wide
// value (HKEY_LOCAL_MACHINE) when it is well-formed, else the user's
// (HKEY_CURRENT_USER) when it is well-formed, else the built-in key. A
// malformed value counts as absent and is not logged.
[[nodiscard]] std::unique_ptr<ZqAES> CreateImageCacheAES();

// The 32 bytes of 64 hexadecimal digits (either case, nothing else) into
// key; false, with key untouched, for any other text.
[[nodiscard]] bool ParseImageCacheKey(const std::string& text, BYTE (&key)[32]);
