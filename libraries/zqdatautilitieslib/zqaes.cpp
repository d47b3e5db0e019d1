// ZqAES: the cache padding, the filler generator, the five cipher functions and the image-cache key setting.
#include "libraries/zqdatautilitieslib/zqaes.h"

#include <string.h>

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "libraries/errors/zqexception.h"
#include "libraries/zqdatautilitieslib/rijndael.h"
#include "libraries/zqdatautilitieslib/stringutils.h"
#include "platform/clock/clock.h"
#include "platform/oleaut/olesafearray.h"
#include "platform/registry/registry.h"
#include "platform/winerror/winerror.h"

namespace {

// The cipher block size (16). The padding p = kBlock - length % kBlock and every output length are
// derived from it.
constexpr size_t kBlock = CRijndael::kBlockBytes;

// The built-in image-cache key under kKeyMask; a setting can replace it.
constexpr BYTE kStoredImageCacheKey[32] = {0xA5, 0xF9, 0xED, 0x8C, 0x91, 0x83, 0x52, 0x10, 0xFC, 0x29, 0xBF,
                                           0xDF, 0xC7, 0xE9, 0x3A, 0x89, 0xD6, 0x32, 0xB6, 0xF1, 0x1F, 0x6F,
                                           0x2E, 0x56, 0x87, 0x1D, 0x74, 0xA6, 0xD7, 0xDB, 0xCD, 0x60};

constexpr char kImageCacheKeyPath[] = "SOFTWARE\\ZqTSAddin\\ImageCache";
constexpr char kImageCacheKeyValue[] = "Key";

// Keeps a safe array's data locked while it is read or written.
class ArrayDataLock {
 public:
  // A null array or a failed access leaves m_data null, which callers treat as an error. The
  // destructor unlocks only after a successful access, so each lock is released exactly once on
  // every exit, including throws. Copying is deleted for the same reason.
  explicit ArrayDataLock(SAFEARRAY* array) : m_array(array) {
    if (m_array && FAILED(SafeArrayAccessData(m_array, &m_data)))
      m_data = nullptr;
  }
  ~ArrayDataLock() {
    if (m_data)
      SafeArrayUnaccessData(m_array);
  }
  ArrayDataLock(const ArrayDataLock&) = delete;
  ArrayDataLock& operator=(const ArrayDataLock&) = delete;
  BYTE* Data() const { return static_cast<BYTE*>(m_data); }

 private:
  SAFEARRAY* m_array;
  void* m_data = nullptr;
};

// The array of a one-dimensional byte array value, or null.
SAFEARRAY* ByteArrayOf(const VARIANT& value) {
  // Accepts only exactly VT_ARRAY | VT_UI1 with one dimension of 1-byte elements. Anything else,
  // including a by-reference array, gives null, which ArrayDataLock turns into the callers' access
  // error.
  if (value.vt != (VT_ARRAY | VT_UI1) || !value.parray || SafeArrayGetDim(value.parray) != 1 ||
      SafeArrayGetElemsize(value.parray) != 1)
    return nullptr;
  return value.parray;
}

// The well-formed key value of root, if any.
bool ReadImageCacheKey(RegistryRoot root, BYTE (&key)[32]) {
  // Any failure, whether an unopenable key, a missing value or malformed text, returns false so
  // the caller tries the next root. The hexadecimal text is wiped whether or not it parsed, and
  // key is written only on a successful parse.
  RegistryKey registryKey;
  if (registryKey.Open(root, kImageCacheKeyPath) != ERROR_SUCCESS)
    return false;
  std::string text;
  const bool found = registryKey.QueryValue(kImageCacheKeyValue, text) == ERROR_SUCCESS;
  const bool parsed = found && ParseImageCacheKey(text, key);
  explicit_bzero(text.data(), text.size());
  return parsed;
}

}  // namespace

// A bit count that is not a multiple of 8 truncates, so 100 bits copies 12 bytes. Counts below 8
// copy nothing but still allocate one byte so key is not null. Only the unmasked key is kept.
// CheckKey then refuses every length but 128, 192 and 256, and a rejected argument leaves key
// null.
ZqAES::ZqAES(const BYTE* storedKey, long keyBits) : keyBits(keyBits), m_fillerGenerator(&ZqAES::MsvcRandFiller) {
  if (!storedKey || keyBits <= 0 || keyBits > 256)
    return;
  const size_t bytes = static_cast<size_t>(keyBits) / 8;
  key.reset(new BYTE[bytes ? bytes : 1]);
  for (size_t i = 0; i < bytes; ++i)
    key[i] = storedKey[i] ^ kKeyMask;
}

// keyBits must still match the allocation here, because it gives the number of bytes to wipe.
ZqAES::~ZqAES() {
  if (key)
    explicit_bzero(key.get(), static_cast<size_t>(keyBits) / 8);
  key.reset();
  keyBits = 0;
}

// A missing buffer and a copied but unsupported length (such as 100 bits) both throw. text is
// passed as an argument to "%s", so a '%' in it is not read as a format.
void ZqAES::CheckKey(const char* text) const {
  if (!key || (keyBits != 128 && keyBits != 192 && keyBits != 256))
    ZQ_THROW("%s", text);
}

uint32_t ZqAES::SecondsNow() { return static_cast<uint32_t>(ZqClock::WallSeconds()); }

// The BYTE cast keeps only the low byte of each rand() value. With seed 1 the first value is 41,
// which gives 0x29.
void ZqAES::MsvcRandFiller(uint32_t seed, BYTE* filler, size_t count) {
  uint32_t state = seed;
  for (size_t i = 0; i < count; ++i) {
    state = state * 214013u + 2531011u;
    filler[i] = static_cast<BYTE>((state >> 16) & 0x7FFF);
  }
}

// Whole blocks are encrypted first, then the final block on the same engine, so it continues their
// chain. For 17 bytes: whole = 1, rest = 1, padding = 15, so the last block holds one data byte,
// 14 filler bytes and 15. For 16 bytes it holds 15 filler bytes and 16. The seed is the current
// whole second, so two calls in one second give the same text.
void ZqAES::EncryptInto(const BYTE* data, size_t length, BYTE* out) {
  CRijndael engine;
  engine.SetLengths(keyBits, 128);
  engine.StartEncryption(key.get());
  const size_t whole = length / kBlock;
  engine.EncryptCbc(data, out, whole);
  // The last block: the rest of the data, the filler and the padding length.
  const size_t rest = length % kBlock;
  const size_t padding = kBlock - rest;
  BYTE last[kBlock];
  if (rest)
    std::memcpy(last, data + whole * kBlock, rest);
  m_fillerGenerator(SecondsNow(), last + rest, padding - 1);
  last[kBlock - 1] = static_cast<BYTE>(padding);
  engine.EncryptCbc(last, out + whole * kBlock, 1);
  // The last block held plain data, so it is wiped.
  explicit_bzero(last, sizeof last);
}

// The checks run in order: key, a null buffer with a length, then the overflow guard before length
// + kBlock is computed. The size is always the next multiple of 16 above length, so 0 gives 16 and
// 32 gives 48. Allocation errors from resize become the same exception.
std::vector<BYTE> ZqAES::EncryptBytes(const BYTE* data, size_t length) {
  CheckKey("ZqAES::EncryptBytes - Invalid key/keysize");
  if (!data && length)
    ZQ_THROW("ZqAES::EncryptBytes - No data for %zu bytes", length);
  if (length > std::numeric_limits<size_t>::max() - kBlock)
    ZQ_THROW("Failed to allocate encryption storage");
  std::vector<BYTE> out;
  try {
    out.resize(length + kBlock - length % kBlock);
  } catch (const std::bad_alloc&) {
    ZQ_THROW("Failed to allocate encryption storage");
  } catch (const std::length_error&) {
    ZQ_THROW("Failed to allocate encryption storage");
  }
  EncryptInto(data, length, out.data());
  return out;
}

// The guard uses ULONG because safe array element counts are ULONG. out is cleared only on
// allocation or lock failures; key and null-buffer errors leave it untouched. The block scope
// unlocks the result before it is moved into out.
void ZqAES::EncryptBytesToSafeArray(const BYTE* data, size_t length, VARIANT* out) {
  CheckKey("ZqAES::EncryptBytes - Invalid key/keysize");
  if (!data && length)
    ZQ_THROW("ZqAES::EncryptBytes - No data for %zu bytes", length);
  const size_t total = length + kBlock - length % kBlock;
  COleSafeArray result;
  if (length > std::numeric_limits<ULONG>::max() - kBlock || FAILED(result.CreateOneDim(VT_UI1, total))) {
    VariantClear(out);
    ZQ_THROW("Failed to allocate encryption storage");
  }
  {
    ArrayDataLock lock(result.parray);
    if (!lock.Data()) {
      VariantClear(out);
      ZQ_THROW("Failed to allocate encryption storage");
    }
    EncryptInto(data, length, lock.Data());
  }
  // out is replaced only now: data may lie in the array that out holds.
  *out = std::move(static_cast<VARIANT&>(result));
}

// DecryptInto writes only result, so a throw from it clears out and rethrows. Key and null-buffer
// errors happen before this and leave out as it was.
void ZqAES::DecryptBytes(const BYTE* data, size_t length, VARIANT* out) {
  CheckKey("ZqAES::DecryptBytes - Invalid key/keysize");
  if (!data && length)
    ZQ_THROW("ZqAES::DecryptBytes - No data for %zu bytes", length);
  VARIANT result;
  try {
    DecryptInto(data, length, result);
  } catch (...) {
    VariantClear(out);
    throw;
  }
  // out is replaced only now: data may lie in the array that out holds.
  *out = std::move(result);
}

// Lengths that a ULONG element count cannot hold throw before anything is allocated. The cut is
// read from the last byte of the buffer. If a partial block ends the buffer, that byte is one of
// its zeros and nothing is cut, so 20 bytes stay 20. A last plain byte of 32 in 32 bytes leaves 0,
// and 17 in 16 bytes throws. The filler itself is never checked. On a throw the array's destructor
// frees it.
void ZqAES::DecryptInto(const BYTE* data, size_t length, VARIANT& result) {
  COleSafeArray array;
  if (length > std::numeric_limits<ULONG>::max() || FAILED(array.CreateOneDim(VT_UI1, static_cast<DWORD>(length))))
    ZQ_THROW("Failed to allocate decryption storage");
  if (length == 0) {
    // An empty cache file reads as empty data, not as a padding byte.
    result = std::move(static_cast<VARIANT&>(array));
    return;
  }
  size_t padding;
  {
    ArrayDataLock lock(array.parray);
    BYTE* plain = lock.Data();
    if (!plain)
      ZQ_THROW("Failed to allocate decryption storage");
    CRijndael engine;
    engine.SetLengths(keyBits, 128);
    engine.StartDecryption(key.get());
    // A partial block at the end is not decrypted and stays zeros.
    engine.DecryptCbc(data, plain, length / kBlock);
    // The last byte is read while the lock still holds the data.
    padding = plain[length - 1];
  }
  if (padding > length)
    ZQ_THROW("ZqAES::DecryptBytes - The padding length %zu is larger than the %zu bytes of data", padding, length);
  // Shortening keeps the allocation; only the element count shrinks.
  array.parray->rgsabound[0].cElements = static_cast<ULONG>(length - padding);
  result = std::move(static_cast<VARIANT&>(array));
}

// If in is not a byte array, out is cleared before the throw. When in is *out this clears in too,
// after its unlock.
void ZqAES::DecryptSafeArray(const VARIANT& in, VARIANT* out) {
  VARIANT result;
  {
    SAFEARRAY* array = ByteArrayOf(in);
    ArrayDataLock lock(array);
    if (!lock.Data()) {
      VariantClear(out);
      ZQ_THROW("Failed to access data to decrypt");
    }
    DecryptBytes(lock.Data(), array->rgsabound[0].cElements, &result);
  }
  // in may be *out: it is replaced only once its array is unlocked.
  *out = std::move(result);
}

// The text ends at the first zero byte, or takes the whole data when there is none, so "abc\0def"
// gives "abc". Both arrays stay locked until the string has been built.
std::string ZqAES::DecryptSafeArrayToString(const VARIANT& in) {
  SAFEARRAY* array = ByteArrayOf(in);
  ArrayDataLock lock(array);
  if (!lock.Data())
    ZQ_THROW("Failed to access data to decrypt");
  VARIANT plain;
  DecryptBytes(lock.Data(), array->rgsabound[0].cElements, &plain);
  SAFEARRAY* plainArray = ByteArrayOf(plain);
  ArrayDataLock plainLock(plainArray);
  if (!plainLock.Data())
    ZQ_THROW("Failed to acess intermediate decrypted data");
  const size_t size = plainArray->rgsabound[0].cElements;
  const BYTE* bytes = plainLock.Data();
  const void* zero = std::memchr(bytes, 0, size);
  const size_t textLength = zero ? static_cast<size_t>(static_cast<const BYTE*>(zero) - bytes) : size;
  return std::string(reinterpret_cast<const char*>(bytes), textLength);
}

// Exactly 64 characters, each pair giving the high digit then the low digit, so "0a" gives 0x0A.
// On the first bad digit the partial result is wiped and key is left untouched.
bool ParseImageCacheKey(const std::string& text, BYTE (&key)[32]) {
  if (text.size() != 64)
    return false;
  BYTE parsed[32];
  for (size_t i = 0; i < 32; ++i) {
    const int high = HexDigitValue(text[2 * i]);
    const int low = HexDigitValue(text[2 * i + 1]);
    if (high < 0 || low < 0) {
      explicit_bzero(parsed, sizeof parsed);
      return false;
    }
    parsed[i] = static_cast<BYTE>(high << 4 | low);
  }
  std::memcpy(key, parsed, sizeof key);
  explicit_bzero(parsed, sizeof parsed);
  return true;
}

// The user root is read only when the machine root gives no well-formed value. The setting holds
// the plain key, so it is masked into the stored form that the constructor unmasks; the built-in
// table is already in stored form. Both buffers are wiped, and the ZqAES keeps its own copy.
std::unique_ptr<ZqAES> CreateImageCacheAES() {
  BYTE plain[32];
  BYTE stored[32];
  if (ReadImageCacheKey(RegistryRoot::LocalMachine, plain) || ReadImageCacheKey(RegistryRoot::CurrentUser, plain)) {
    for (size_t i = 0; i < sizeof stored; ++i)
      stored[i] = plain[i] ^ ZqAES::kKeyMask;
  } else {
    std::memcpy(stored, kStoredImageCacheKey, sizeof stored);
  }
  auto aes = std::make_unique<ZqAES>(stored, 256);
  explicit_bzero(plain, sizeof plain);
  explicit_bzero(stored, sizeof stored);
  return aes;
}
