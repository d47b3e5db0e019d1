// Benchmarks: the cache cipher's encryption and decryption on both engines, beside OpenSSL's EVP AES-256-CBC.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>
#include <vector>

#include "libraries/zqdatautilitieslib/aesengine_testing.h"
#include "libraries/zqdatautilitieslib/rijndael.h"
#include "libraries/zqdatautilitieslib/zqaes.h"

namespace {

// Arguments: data size, engine (0 the table engine, 1 the AES instructions).
constexpr int64_t kSizes[] = {4 << 10, 256 << 10, 4 << 20};

// The fixed seed makes the data repeat from run to run; each byte is the low byte of one mt19937
// output.
std::vector<BYTE> RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<BYTE> bytes(size);
  for (BYTE& byte : bytes)
    byte = static_cast<BYTE>(random());
  return bytes;
}

// A 256-bit key in the clear, from seed 1, used as it is by the block engine and OpenSSL
// benchmarks.
const std::vector<BYTE> kPlainKey = RandomBytes(32, 1);

ZqAES MakeAES() {
  std::vector<BYTE> stored = kPlainKey;
  // ZqAES is constructed from the key XORed byte by byte with its kKeyMask rather than from
  // kPlainKey itself.
  for (BYTE& b : stored)
    b ^= ZqAES::kKeyMask;
  return ZqAES(stored.data(), 256);
}

// False (and the benchmark skipped) when the engine cannot run here.
bool ChooseEngine(benchmark::State& state) {
  // range(1) is the engine argument, and only engine 1 needs the processor check.
  if (state.range(1) == 1 && !CRijndael::AesNiAvailable()) {
    state.SkipWithError("this processor has no AES instructions");
    return false;
  }
  return true;
}

void BM_ZqAESEncrypt(benchmark::State& state) {
  // The engine choice lives for the whole benchmark in a scoped object: the name "table" for
  // argument 0, nullptr for argument 1.
  ScopedAesEngine engine(state.range(1) == 0 ? "table" : nullptr);
  if (!ChooseEngine(state))
    return;
  const std::vector<BYTE> data = RandomBytes(static_cast<size_t>(state.range(0)), 2);
  ZqAES aes = MakeAES();
  for (auto _ : state)
    benchmark::DoNotOptimize(aes.EncryptBytes(data.data(), data.size()));
  // Bytes processed are the input size, so figures at 4 KB, 256 KB and 4 MB compare across engines
  // and with OpenSSL.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_ZqAESDecrypt(benchmark::State& state) {
  ScopedAesEngine engine(state.range(1) == 0 ? "table" : nullptr);
  if (!ChooseEngine(state))
    return;
  const std::vector<BYTE> data = RandomBytes(static_cast<size_t>(state.range(0)), 2);
  ZqAES aes = MakeAES();
  // The ciphertext is made once outside the loop, so only decryption is timed.
  const std::vector<BYTE> cipher = aes.EncryptBytes(data.data(), data.size());
  for (auto _ : state) {
    VARIANT plain;
    aes.DecryptBytes(cipher.data(), cipher.size(), &plain);
    benchmark::DoNotOptimize(plain.parray);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The block engine alone, in place over a buffer that exists already.
void BM_RijndaelDecryptCbc(benchmark::State& state) {
  if (!ChooseEngine(state))
    return;
  std::vector<BYTE> buffer = RandomBytes(static_cast<size_t>(state.range(0)), 2);
  CRijndael engine(state.range(1) == 0 ? CRijndael::Engine::Table : CRijndael::Engine::AesNi);
  engine.SetLengths(256, 128);
  for (auto _ : state) {
    // The key schedule is rebuilt in every iteration, as OpenSslCipher rebuilds it on each call.
    engine.StartDecryption(kPlainKey.data());
    // buffer.size() / 16 counts 16-byte blocks, 4 KB giving 256; the buffer is random bytes
    // decrypted in place, each pass working over the last one's output.
    engine.DecryptCbc(buffer.data(), buffer.data(), buffer.size() / 16);
    // ClobberMemory keeps the writes into buffer, which nothing reads, from being dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The same work through OpenSSL: a fresh key schedule, PKCS#7 padding and a
// new output buffer for every call, as the cache does with ZqAES.
std::vector<BYTE> OpenSslCipher(bool encrypt, EVP_CIPHER_CTX* context, const std::vector<BYTE>& in) {
  static const BYTE vector[16] = {};
  // PKCS#7 adds 1 to 16 bytes when encrypting, so 16 spare bytes cover it; 4096 bytes encrypt to
  // 4112.
  std::vector<BYTE> out(in.size() + 16);
  int written = 0;
  int final = 0;
  EVP_CipherInit_ex(context, EVP_aes_256_cbc(), nullptr, kPlainKey.data(), vector, encrypt ? 1 : 0);
  EVP_CipherUpdate(context, out.data(), &written, in.data(), static_cast<int>(in.size()));
  EVP_CipherFinal_ex(context, out.data() + written, &final);
  // The output is cut to what Update and Final wrote: 4096 bytes become 4112 on encryption and
  // 4112 come back to 4096 on decryption.
  out.resize(static_cast<size_t>(written + final));
  return out;
}

void BM_OpenSslEncrypt(benchmark::State& state) {
  const std::vector<BYTE> data = RandomBytes(static_cast<size_t>(state.range(0)), 2);
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  for (auto _ : state)
    benchmark::DoNotOptimize(OpenSslCipher(true, context, data));
  EVP_CIPHER_CTX_free(context);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_OpenSslDecrypt(benchmark::State& state) {
  const std::vector<BYTE> data = RandomBytes(static_cast<size_t>(state.range(0)), 2);
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  // The ciphertext is made once, padding included, so each decryption strips the padding again.
  const std::vector<BYTE> cipher = OpenSslCipher(true, context, data);
  for (auto _ : state)
    benchmark::DoNotOptimize(OpenSslCipher(false, context, cipher));
  EVP_CIPHER_CTX_free(context);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Engine 0 is registered for every size first, then engine 1: six runs, each as {size, engine} to
// match range(0) and range(1).
void EngineArguments(benchmark::internal::Benchmark* b) {
  for (int64_t engine : {0, 1})
    for (int64_t size : kSizes)
      b->Args({size, engine});
}

void SizeArguments(benchmark::internal::Benchmark* b) {
  for (int64_t size : kSizes)
    b->Arg(size);
}

}  // namespace

BENCHMARK(BM_ZqAESEncrypt)->Apply(EngineArguments);
BENCHMARK(BM_ZqAESDecrypt)->Apply(EngineArguments);
BENCHMARK(BM_RijndaelDecryptCbc)->Apply(EngineArguments);
BENCHMARK(BM_OpenSslEncrypt)->Apply(SizeArguments);
BENCHMARK(BM_OpenSslDecrypt)->Apply(SizeArguments);
