// CRijndael: the AES block cipher (FIPS-197) with CBC chaining, on lookup tables or on the processor's AES
// instructions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/wintypes/wintypes.h"

// One AES key schedule and one CBC chain. The lookup tables are built once per
// process, on the first construction, and shared by every object after that.
// An object is used by one thread at a time.
class CRijndael {
 public:
  // How the blocks are computed. Both give the same bytes; Table is the
  // reference and runs everywhere, AesNi needs the processor's AES instructions.
  enum class Engine { Table, AesNi };

  // Uses DefaultEngine(). Builds the process-wide tables when they do not exist
  // yet; when they cannot be built, throws the text "Tables failed to
  // initialize" (a const char*), and the next construction tries again.
  CRijndael();
  // Uses engine where it can run; AesNi without the instructions falls back to Table.
  explicit CRijndael(Engine engine);
  // Wipes the key schedule and the chain.
  ~CRijndael();
  CRijndael(const CRijndael&) = delete;
  CRijndael& operator=(const CRijndael&) = delete;

  // Whether this processor has the AES instructions and this build can use them.
  static bool AesNiAvailable();
  // AesNi where available, unless the environment variable ZQ_AES_ENGINE is
  // "table" (read at every call), which forces the table engine.
  static Engine DefaultEngine();
  Engine GetEngine() const { return m_engine; }

  // Chooses the key length (128, 192 or 256 bits) and the block length (128
  // bits only). False for any other length; the object then has no key until
  // a later call succeeds.
  bool SetLengths(long keyBits, long blockBits);

  // Expands key (key length / 8 bytes) for encryption or for decryption and
  // sets the chain to the zero vector. Throw CZqException when no valid
  // lengths are set.
  void StartEncryption(const BYTE* key);
  void StartDecryption(const BYTE* key);

  // CBC over `blocks` 16-byte blocks from in to out, continuing the chain left
  // by the previous call since the last start. in and out may be the same
  // buffer (or not overlap at all). Throw CZqException when the object was
  // not started in that direction.
  void EncryptCbc(const BYTE* in, BYTE* out, size_t blocks);
  void DecryptCbc(const BYTE* in, BYTE* out, size_t blocks);

  static constexpr size_t kBlockBytes = 16;
  static constexpr int kMaxRounds = 14;

 private:
  enum class Direction { None, Encrypt, Decrypt };

  void ExpandKey(const BYTE* key);

  Engine m_engine;
  Direction m_direction = Direction::None;
  int m_keyWords = 0;  // Nk; 0 until SetLengths succeeds
  int m_rounds = 0;    // Nr
  // Round keys as little-endian column words, round 0 first; for decryption
  // the equivalent inverse cipher's keys, last round first.
  alignas(16) uint32_t m_roundKeys[4 * (kMaxRounds + 1)] = {};
  alignas(16) BYTE m_chain[kBlockBytes] = {};
};
