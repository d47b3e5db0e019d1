// CRijndael: the process-wide lookup tables, key expansion, the table engine and the choice of engine.
#include "libraries/zqdatautilitieslib/rijndael.h"

#include <string.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "libraries/errors/zqexception.h"
#include "libraries/zqdatautilitieslib/rijndael_aesni.h"

namespace {

// The tables of FIPS-197, computed rather than typed in. Column words are
// little-endian: row 0 of a column is the word's low byte.
struct Tables {
  // The S-box is the multiplicative inverse followed by the affine map, and invSbox is its inverse
  // permutation.
  BYTE sbox[256];
  BYTE invSbox[256];
  // Ten values suffice: 128-bit keys use rcon[0..9], and longer keys use fewer.
  uint32_t rcon[10];
  // Entry [row][v] is the row-0 entry rotated left by 8 * row bits, so a round costs four lookups
  // and XORs per column.
  uint32_t encrypt[4][256];  // SubBytes then MixColumns, one table per row
  uint32_t decrypt[4][256];  // InvSubBytes then InvMixColumns, one table per row
};

// BuildTables writes this once under g_tablesBuilt, and afterwards it is only read. Readers need
// no lock once a constructor has returned.
Tables g_tables;
// std::call_once leaves the flag unset when BuildTables throws, which is why a later construction
// tries again.
std::once_flag g_tablesBuilt;

// bits must be 1 to 31, because a shift of 32 is undefined for uint32_t; callers skip the call for
// row 0.
inline uint32_t RotateLeft(uint32_t w, int bits) { return (w << bits) | (w >> (32 - bits)); }

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
BYTE Multiply(BYTE a, BYTE b) {
  // Shift-and-add: each set bit of b XORs in the current a, then a is doubled and reduced by 0x1B
  // when its top bit falls off. For Multiply(0x80, 2), bit 0 is clear, a becomes 0x1B, and bit 1
  // adds it, giving 0x1B.
  BYTE product = 0;
  while (b) {
    if (b & 1)
      product ^= a;
    a = static_cast<BYTE>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
    b >>= 1;
  }
  return product;
}

// Places r0 in the low byte regardless of host byte order. LoadColumn and StoreColumn use the same
// layout.
inline uint32_t Column(BYTE r0, BYTE r1, BYTE r2, BYTE r3) {
  return r0 | (static_cast<uint32_t>(r1) << 8) | (static_cast<uint32_t>(r2) << 16) | (static_cast<uint32_t>(r3) << 24);
}

void BuildTables() {
  Tables& t = g_tables;
  // Powers of the generator 3 give logarithms, and so the inverses.
  BYTE power[255];
  // log[0] stays 0 and is never read, because v == 0 is given inverse 0 directly.
  BYTE log[256] = {};
  BYTE x = 1;
  for (int i = 0; i < 255; ++i) {
    power[i] = x;
    log[x] = static_cast<BYTE>(i);
    x = Multiply(x, 3);
  }
  for (int v = 0; v < 256; ++v) {
    // The inverse of 3^k is 3^(255-k). The % 255 maps k == 0 (v == 1) to power[0] = 1 instead of
    // past the array's end.
    const BYTE inverse = v == 0 ? 0 : power[(255 - log[v]) % 255];
    // Affine map: s = b ^ rotl(b,1) ^ rotl(b,2) ^ rotl(b,3) ^ rotl(b,4) ^ 0x63, with rotations
    // inside the byte.
    BYTE s = inverse;
    for (int shift = 1; shift <= 4; ++shift)
      s ^= static_cast<BYTE>((inverse << shift) | (inverse >> (8 - shift)));
    s ^= 0x63;
    t.sbox[v] = s;
  }
  // A missing output means two inputs collided, which would leave a hole in invSbox.
  bool seen[256] = {};
  for (int v = 0; v < 256; ++v) {
    seen[t.sbox[v]] = true;
    t.invSbox[t.sbox[v]] = static_cast<BYTE>(v);
  }
  // A table that is not a permutation would encrypt irreversibly.
  for (bool s : seen) {
    if (!s)
      throw "Tables failed to initialize";
  }
  // Spot-checks two entries against FIPS-197. This catches a map that is a permutation but the
  // wrong one.
  if (t.sbox[0] != 0x63 || t.sbox[0x53] != 0xED)
    throw "Tables failed to initialize";

  // Successive doublings from 1: up to 0x80, then 0x1B and 0x36 after reduction. Only the row-0
  // byte is set.
  BYTE rc = 1;
  for (uint32_t& r : t.rcon) {
    r = rc;
    rc = Multiply(rc, 2);
  }
  for (int v = 0; v < 256; ++v) {
    const BYTE s = t.sbox[v];
    const BYTE i = t.invSbox[v];
    // Row 0 multiplies S(v) by MixColumns' first column (2, 1, 1, 3); the decrypt column (14, 9,
    // 13, 11) does the same for InvMixColumns.
    const uint32_t e = Column(Multiply(s, 2), s, s, Multiply(s, 3));
    const uint32_t d = Column(Multiply(i, 14), Multiply(i, 9), Multiply(i, 13), Multiply(i, 11));
    for (int row = 0; row < 4; ++row) {
      t.encrypt[row][v] = row ? RotateLeft(e, 8 * row) : e;
      t.decrypt[row][v] = row ? RotateLeft(d, 8 * row) : d;
    }
  }
}

inline uint32_t LoadColumn(const BYTE* p) { return Column(p[0], p[1], p[2], p[3]); }

inline void StoreColumn(BYTE* p, uint32_t w) {
  p[0] = static_cast<BYTE>(w);
  p[1] = static_cast<BYTE>(w >> 8);
  p[2] = static_cast<BYTE>(w >> 16);
  p[3] = static_cast<BYTE>(w >> 24);
}

inline uint32_t SubWord(uint32_t w) {
  const BYTE* s = g_tables.sbox;
  return Column(s[w & 0xFF], s[(w >> 8) & 0xFF], s[(w >> 16) & 0xFF], s[w >> 24]);
}

// InvMixColumns of one column: the decryption tables undo the S-box they hold.
inline uint32_t InvMixColumn(uint32_t w) {
  const Tables& t = g_tables;
  return t.decrypt[0][t.sbox[w & 0xFF]] ^ t.decrypt[1][t.sbox[(w >> 8) & 0xFF]] ^
         t.decrypt[2][t.sbox[(w >> 16) & 0xFF]] ^ t.decrypt[3][t.sbox[w >> 24]];
}

inline BYTE Byte(uint32_t w, int row) { return static_cast<BYTE>(w >> (8 * row)); }

// rk holds 4 * (rounds + 1) words. One key add comes first, then rounds - 1 table rounds, and the
// last round uses the bare S-box because it has no MixColumns. All of in is read before out is
// written, so the two may be one block.
void EncryptBlock(const uint32_t* rk, int rounds, const BYTE* in, BYTE* out) {
  const Tables& t = g_tables;
  const auto& T0 = t.encrypt[0];
  const auto& T1 = t.encrypt[1];
  const auto& T2 = t.encrypt[2];
  const auto& T3 = t.encrypt[3];
  uint32_t s0 = LoadColumn(in) ^ rk[0];
  uint32_t s1 = LoadColumn(in + 4) ^ rk[1];
  uint32_t s2 = LoadColumn(in + 8) ^ rk[2];
  uint32_t s3 = LoadColumn(in + 12) ^ rk[3];
  // ShiftRows: row r of column c comes from column c + r.
  for (int r = 1; r < rounds; ++r) {
    rk += 4;
    const uint32_t t0 = T0[Byte(s0, 0)] ^ T1[Byte(s1, 1)] ^ T2[Byte(s2, 2)] ^ T3[Byte(s3, 3)] ^ rk[0];
    const uint32_t t1 = T0[Byte(s1, 0)] ^ T1[Byte(s2, 1)] ^ T2[Byte(s3, 2)] ^ T3[Byte(s0, 3)] ^ rk[1];
    const uint32_t t2 = T0[Byte(s2, 0)] ^ T1[Byte(s3, 1)] ^ T2[Byte(s0, 2)] ^ T3[Byte(s1, 3)] ^ rk[2];
    const uint32_t t3 = T0[Byte(s3, 0)] ^ T1[Byte(s0, 1)] ^ T2[Byte(s1, 2)] ^ T3[Byte(s2, 3)] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  const BYTE* S = t.sbox;
  StoreColumn(out, Column(S[Byte(s0, 0)], S[Byte(s1, 1)], S[Byte(s2, 2)], S[Byte(s3, 3)]) ^ rk[0]);
  StoreColumn(out + 4, Column(S[Byte(s1, 0)], S[Byte(s2, 1)], S[Byte(s3, 2)], S[Byte(s0, 3)]) ^ rk[1]);
  StoreColumn(out + 8, Column(S[Byte(s2, 0)], S[Byte(s3, 1)], S[Byte(s0, 2)], S[Byte(s1, 3)]) ^ rk[2]);
  StoreColumn(out + 12, Column(S[Byte(s3, 0)], S[Byte(s0, 1)], S[Byte(s1, 2)], S[Byte(s2, 3)]) ^ rk[3]);
}

// The equivalent inverse cipher: the same shape as encryption, with keys
// prepared by PrepareDecryptionKeys.
void DecryptBlock(const uint32_t* rk, int rounds, const BYTE* in, BYTE* out) {
  const Tables& t = g_tables;
  const auto& T0 = t.decrypt[0];
  const auto& T1 = t.decrypt[1];
  const auto& T2 = t.decrypt[2];
  const auto& T3 = t.decrypt[3];
  uint32_t s0 = LoadColumn(in) ^ rk[0];
  uint32_t s1 = LoadColumn(in + 4) ^ rk[1];
  uint32_t s2 = LoadColumn(in + 8) ^ rk[2];
  uint32_t s3 = LoadColumn(in + 12) ^ rk[3];
  // InvShiftRows: row r of column c comes from column c - r.
  for (int r = 1; r < rounds; ++r) {
    rk += 4;
    const uint32_t t0 = T0[Byte(s0, 0)] ^ T1[Byte(s3, 1)] ^ T2[Byte(s2, 2)] ^ T3[Byte(s1, 3)] ^ rk[0];
    const uint32_t t1 = T0[Byte(s1, 0)] ^ T1[Byte(s0, 1)] ^ T2[Byte(s3, 2)] ^ T3[Byte(s2, 3)] ^ rk[1];
    const uint32_t t2 = T0[Byte(s2, 0)] ^ T1[Byte(s1, 1)] ^ T2[Byte(s0, 2)] ^ T3[Byte(s3, 3)] ^ rk[2];
    const uint32_t t3 = T0[Byte(s3, 0)] ^ T1[Byte(s2, 1)] ^ T2[Byte(s1, 2)] ^ T3[Byte(s0, 3)] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  // As in encryption, the final round has no mixing, which is why StartDecryption leaves the last
  // key untransformed.
  const BYTE* S = t.invSbox;
  StoreColumn(out, Column(S[Byte(s0, 0)], S[Byte(s3, 1)], S[Byte(s2, 2)], S[Byte(s1, 3)]) ^ rk[0]);
  StoreColumn(out + 4, Column(S[Byte(s1, 0)], S[Byte(s0, 1)], S[Byte(s3, 2)], S[Byte(s2, 3)]) ^ rk[1]);
  StoreColumn(out + 8, Column(S[Byte(s2, 0)], S[Byte(s1, 1)], S[Byte(s0, 2)], S[Byte(s3, 3)]) ^ rk[2]);
  StoreColumn(out + 12, Column(S[Byte(s3, 0)], S[Byte(s2, 1)], S[Byte(s1, 2)], S[Byte(s0, 3)]) ^ rk[3]);
}

inline void XorBlock(BYTE* target, const BYTE* other) {
  for (size_t i = 0; i < CRijndael::kBlockBytes; ++i)
    target[i] ^= other[i];
}

}  // namespace

CRijndael::CRijndael() : CRijndael(DefaultEngine()) {}

// Key expansion and decryption setup read the tables, so they are built even for AES-instruction
// objects.
CRijndael::CRijndael(Engine engine) : m_engine(engine == Engine::AesNi && AesNiAvailable() ? engine : Engine::Table) {
  std::call_once(g_tablesBuilt, BuildTables);
}

CRijndael::~CRijndael() {
  // explicit_bzero is not dropped as a dead store the way a plain memset before destruction can
  // be.
  explicit_bzero(m_roundKeys, sizeof m_roundKeys);
  explicit_bzero(m_chain, sizeof m_chain);
}

bool CRijndael::AesNiAvailable() {
  // The processor check runs once per process, and the static's initialization is thread-safe.
  static const bool available = ZqAesNi::Supported();
  return available;
}

CRijndael::Engine CRijndael::DefaultEngine() {
  // Read on every call, so a change affects later default constructions. Any value other than
  // exactly "table" is ignored.
  const char* forced = std::getenv("ZQ_AES_ENGINE");
  if (forced && std::strcmp(forced, "table") == 0)
    return Engine::Table;
  return AesNiAvailable() ? Engine::AesNi : Engine::Table;
}

bool CRijndael::SetLengths(long keyBits, long blockBits) {
  // Cleared before validation, so a rejected call leaves no usable key, and a later start throws.
  m_direction = Direction::None;
  m_keyWords = 0;
  m_rounds = 0;
  if ((keyBits != 128 && keyBits != 192 && keyBits != 256) || blockBits != 128)
    return false;
  m_keyWords = static_cast<int>(keyBits / 32);
  // Key lengths of 128, 192 and 256 bits give Nk 4, 6 and 8, and 10, 12 and 14 rounds. 14 is
  // kMaxRounds, so m_roundKeys always has room.
  m_rounds = m_keyWords + 6;  // max(Nk, Nb) + 6 with Nb = 4
  return true;
}

void CRijndael::ExpandKey(const BYTE* key) {
  if (m_keyWords == 0)
    ZQ_THROW("CRijndael - No valid key and block lengths set");
  const int nk = m_keyWords;
  const int total = 4 * (m_rounds + 1);
  uint32_t* w = m_roundKeys;
  for (int i = 0; i < nk; ++i)
    w[i] = LoadColumn(key + 4 * i);
  for (int i = nk; i < total; ++i) {
    uint32_t temp = w[i - 1];
    // At the start of each nk-word group the rcon index is i / nk - 1, which reaches 9 for 128-bit
    // keys (i = 40), 7 for 192 and 6 for 256. Only 256-bit keys get the extra SubWord at position
    // 4.
    if (i % nk == 0)
      temp = SubWord(RotateLeft(temp, 24)) ^ g_tables.rcon[i / nk - 1];  // RotWord moves row 1 up to row 0
    else if (nk > 6 && i % nk == 4)
      temp = SubWord(temp);
    w[i] = w[i - nk] ^ temp;
  }
  // Every start resets the chain, so a new key never continues an old chain.
  std::memset(m_chain, 0, sizeof m_chain);
}

void CRijndael::StartEncryption(const BYTE* key) {
  // Cleared first, so if ExpandKey throws the object is left unstarted rather than in its earlier
  // direction with a half-written schedule.
  m_direction = Direction::None;
  ExpandKey(key);
  m_direction = Direction::Encrypt;
}

void CRijndael::StartDecryption(const BYTE* key) {
  m_direction = Direction::None;
  ExpandKey(key);
  // Reverse the rounds and run the middle keys through InvMixColumns.
  uint32_t* w = m_roundKeys;
  // Swaps whole 4-word keys end for end. With 10 rounds, 0 swaps with 40, 4 with 36, down to 16
  // with 24, and 20 stays in place.
  for (int i = 0, j = 4 * m_rounds; i < j; i += 4, j -= 4) {
    for (int k = 0; k < 4; ++k) {
      const uint32_t keep = w[i + k];
      w[i + k] = w[j + k];
      w[j + k] = keep;
    }
  }
  // Skips the first and last keys, because the initial key add and the final round have no
  // InvMixColumns.
  for (int i = 4; i < 4 * m_rounds; ++i)
    w[i] = InvMixColumn(w[i]);
  m_direction = Direction::Decrypt;
}

void CRijndael::EncryptCbc(const BYTE* in, BYTE* out, size_t blocks) {
  if (m_direction != Direction::Encrypt)
    ZQ_THROW("CRijndael - Encryption was not started");
  // Zero blocks leave the chain untouched on either engine.
  if (blocks == 0)
    return;
  if (m_engine == Engine::AesNi)
    return ZqAesNi::EncryptCbc(m_roundKeys, m_rounds, m_chain, in, out, blocks);
  BYTE block[kBlockBytes];
  for (size_t b = 0; b < blocks; ++b) {
    // The block is copied before out is written, so in and out may be one buffer. m_chain then
    // holds the new cipher block, which is the vector for the next block and the next call.
    std::memcpy(block, in + kBlockBytes * b, kBlockBytes);
    XorBlock(block, m_chain);
    EncryptBlock(m_roundKeys, m_rounds, block, m_chain);
    std::memcpy(out + kBlockBytes * b, m_chain, kBlockBytes);
  }
}

void CRijndael::DecryptCbc(const BYTE* in, BYTE* out, size_t blocks) {
  if (m_direction != Direction::Decrypt)
    ZQ_THROW("CRijndael - Decryption was not started");
  if (blocks == 0)
    return;
  if (m_engine == Engine::AesNi)
    return ZqAesNi::DecryptCbc(m_roundKeys, m_rounds, m_chain, in, out, blocks);
  BYTE cipher[kBlockBytes];
  BYTE plain[kBlockBytes];
  for (size_t b = 0; b < blocks; ++b) {
    // Kept before out is written, which may be the same buffer.
    std::memcpy(cipher, in + kBlockBytes * b, kBlockBytes);
    DecryptBlock(m_roundKeys, m_rounds, cipher, plain);
    XorBlock(plain, m_chain);
    // The chain becomes this cipher block only after it has served the current one.
    std::memcpy(m_chain, cipher, kBlockBytes);
    std::memcpy(out + kBlockBytes * b, plain, kBlockBytes);
  }
  explicit_bzero(plain, sizeof plain);
}
