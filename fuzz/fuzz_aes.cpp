// Fuzz target: cache-cipher decryption of arbitrary bytes and lengths, both engines compared, and round trips.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "libraries/errors/zqexception.h"
#include "libraries/zqdatautilitieslib/rijndael.h"
#include "libraries/zqdatautilitieslib/zqaes.h"
#include "platform/oleaut/olesafearray.h"

namespace {

const BYTE kStoredKey[32] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x23, 0x45,
                             0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5,
                             0x96, 0x87, 0x78, 0x69, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x0F};

// The plain blocks of CBC decryption on one engine.
std::vector<BYTE> DecryptBlocks(CRijndael::Engine engine, const BYTE* key, const uint8_t* data, size_t blocks) {
  CRijndael rijndael(engine);
  rijndael.SetLengths(256, 128);
  rijndael.StartDecryption(key);
  std::vector<BYTE> plain(16 * blocks);
  rijndael.DecryptCbc(data, plain.data(), blocks);
  return plain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZqAES aes(kStoredKey, 256);

  // Any input decrypts to at most its own length, or is refused with a CZqException.
  VARIANT out;
  try {
    aes.DecryptBytes(size ? data : nullptr, size, &out);
    if (out.vt != (VT_ARRAY | VT_UI1) || out.parray->rgsabound[0].cElements > size)
      __builtin_trap();
  } catch (const CZqException&) {
    if (out.vt != VT_EMPTY)
      __builtin_trap();
  }
  COleSafeArray in;
  if (FAILED(in.CreateOneDim(VT_UI1, static_cast<DWORD>(size), data)))
    return 0;
  try {
    if (aes.DecryptSafeArrayToString(in).size() > size)
      __builtin_trap();
  } catch (const CZqException&) {
  }

  // The two engines agree on every block.
  if (CRijndael::AesNiAvailable()) {
    BYTE key[32];
    for (size_t i = 0; i < sizeof key; ++i)
      key[i] = kStoredKey[i] ^ ZqAES::kKeyMask;
    if (DecryptBlocks(CRijndael::Engine::Table, key, data, size / 16) !=
        DecryptBlocks(CRijndael::Engine::AesNi, key, data, size / 16))
      __builtin_trap();
  }

  // Whatever is encrypted decrypts back.
  const std::vector<BYTE> cipher = aes.EncryptBytes(size ? data : nullptr, size);
  if (cipher.size() != size + 16 - size % 16)
    __builtin_trap();
  VARIANT plain;
  aes.DecryptBytes(cipher.data(), cipher.size(), &plain);
  if (plain.parray->rgsabound[0].cElements != size || (size && std::memcmp(plain.parray->pvData, data, size) != 0))
    __builtin_trap();
  return 0;
}
