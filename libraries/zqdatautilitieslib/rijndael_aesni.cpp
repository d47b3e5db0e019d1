// The AES engine on the processor's AES instructions; this file alone is compiled with -maes -msse4.1.
#include "libraries/zqdatautilitieslib/rijndael_aesni.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

namespace ZqAesNi {
namespace {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

template <int Rounds>
void LoadKeys(const uint32_t* roundKeys, __m128i* keys) {
  for (int i = 0; i <= Rounds; ++i)
    keys[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(roundKeys + 4 * i));
}

// Each block waits for the one before it, so encryption runs one block at a
// time; the first round key is applied to the plain block off that path.
template <int Rounds>
void EncryptCbcRounds(const uint32_t* roundKeys, uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blocks) {
  __m128i keys[Rounds + 1];
  LoadKeys<Rounds>(roundKeys, keys);
  __m128i previous = Load(chain);
  for (size_t b = 0; b < blocks; ++b) {
    __m128i plain = _mm_xor_si128(Load(in + 16 * b), keys[0]);
    // Keeps the compiler from folding the round key into the chain instead,
    // which would put a second XOR on the path from block to block.
    asm("" : "+x"(plain));
    __m128i x = _mm_xor_si128(plain, previous);
#pragma GCC unroll 14
    for (int r = 1; r < Rounds; ++r)
      x = _mm_aesenc_si128(x, keys[r]);
    previous = _mm_aesenclast_si128(x, keys[Rounds]);
    Store(out + 16 * b, previous);
  }
  Store(chain, previous);
}

// Blocks decrypt independently, so eight are kept in flight to hide the
// instructions' latency. All eight cipher blocks are read before any plain
// block is written, which keeps in-place decryption correct. The chain XOR
// rides on the last round key: aesdeclast(x, k ^ c) == aesdeclast(x, k) ^ c.
template <int Rounds>
void DecryptCbcRounds(const uint32_t* roundKeys, uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blocks) {
  constexpr size_t kLanes = 8;
  __m128i keys[Rounds + 1];
  LoadKeys<Rounds>(roundKeys, keys);
  const __m128i last = keys[Rounds];
  __m128i previous = Load(chain);
  size_t b = 0;
  for (; b + kLanes <= blocks; b += kLanes) {
    __m128i c[kLanes];
    __m128i x[kLanes];
#pragma GCC unroll 8
    for (size_t i = 0; i < kLanes; ++i) {
      c[i] = Load(in + 16 * (b + i));
      x[i] = _mm_xor_si128(c[i], keys[0]);
    }
#pragma GCC unroll 14
    for (int r = 1; r < Rounds; ++r) {
#pragma GCC unroll 8
      for (size_t i = 0; i < kLanes; ++i)
        x[i] = _mm_aesdec_si128(x[i], keys[r]);
    }
    x[0] = _mm_aesdeclast_si128(x[0], _mm_xor_si128(last, previous));
#pragma GCC unroll 8
    for (size_t i = 1; i < kLanes; ++i)
      x[i] = _mm_aesdeclast_si128(x[i], _mm_xor_si128(last, c[i - 1]));
    previous = c[kLanes - 1];
#pragma GCC unroll 8
    for (size_t i = 0; i < kLanes; ++i)
      Store(out + 16 * (b + i), x[i]);
  }
  for (; b < blocks; ++b) {
    const __m128i c = Load(in + 16 * b);
    __m128i x = _mm_xor_si128(c, keys[0]);
    for (int r = 1; r < Rounds; ++r)
      x = _mm_aesdec_si128(x, keys[r]);
    Store(out + 16 * b, _mm_aesdeclast_si128(x, _mm_xor_si128(last, previous)));
    previous = c;
  }
  Store(chain, previous);
}

}  // namespace

bool Supported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
}

void EncryptCbc(const uint32_t* roundKeys, int rounds, uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blocks) {
  switch (rounds) {
    case 10:
      return EncryptCbcRounds<10>(roundKeys, chain, in, out, blocks);
    case 12:
      return EncryptCbcRounds<12>(roundKeys, chain, in, out, blocks);
    default:
      return EncryptCbcRounds<14>(roundKeys, chain, in, out, blocks);
  }
}

void DecryptCbc(const uint32_t* roundKeys, int rounds, uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blocks) {
  switch (rounds) {
    case 10:
      return DecryptCbcRounds<10>(roundKeys, chain, in, out, blocks);
    case 12:
      return DecryptCbcRounds<12>(roundKeys, chain, in, out, blocks);
    default:
      return DecryptCbcRounds<14>(roundKeys, chain, in, out, blocks);
  }
}

}  // namespace ZqAesNi

#else  // not an x86 processor: the table engine does all the work

namespace ZqAesNi {

bool Supported() { return false; }
void EncryptCbc(const uint32_t*, int, uint8_t*, const uint8_t*, uint8_t*, size_t) {}
void DecryptCbc(const uint32_t*, int, uint8_t*, const uint8_t*, uint8_t*, size_t) {}

}  // namespace ZqAesNi

#endif
