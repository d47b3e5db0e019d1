// Tests of the cache cipher: agreement with OpenSSL's AES-256-CBC, the padding and filler, decryption limits, the key
// setting.
#include "libraries/zqdatautilitieslib/zqaes.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "libraries/errors/zqexception.h"
#include "libraries/zqdatautilitieslib/aesengine_testing.h"
#include "platform/clock/clock_testing.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/oleaut/olesafearray.h"
#include "platform/registry/registry_testing.h"

namespace {

using Bytes = std::vector<BYTE>;

// Reads digit pairs in either case, and an odd trailing digit is ignored.
Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Lowercase digits, to match the literal cipher texts below.
std::string ToHex(const Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (BYTE b : bytes) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

Bytes RandomBytes(std::mt19937& random, size_t count) {
  Bytes bytes(count);
  for (BYTE& b : bytes)
    b = static_cast<BYTE>(random());
  return bytes;
}

// AES-256-CBC with a zero vector through OpenSSL, with or without its PKCS#7 padding.
Bytes OpenSsl(bool encrypt, const Bytes& key, const Bytes& in, bool pkcs7) {
  // The output gets one extra block because PKCS#7 encryption can add a whole block, and it is
  // trimmed to written + final. Without padding, the input must be whole blocks or Final fails,
  // and the EXPECT reports it.
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  const BYTE vector[16] = {};
  Bytes out(in.size() + 16);
  int written = 0;
  int final = 0;
  const bool ok = EVP_CipherInit_ex(context, EVP_aes_256_cbc(), nullptr, key.data(), vector, encrypt ? 1 : 0) == 1 &&
                  EVP_CIPHER_CTX_set_padding(context, pkcs7 ? 1 : 0) == 1 &&
                  EVP_CipherUpdate(context, out.data(), &written, in.data(), static_cast<int>(in.size())) == 1 &&
                  EVP_CipherFinal_ex(context, out.data() + written, &final) == 1;
  EVP_CIPHER_CTX_free(context);
  EXPECT_TRUE(ok) << "OpenSSL failed";
  out.resize(static_cast<size_t>(written + final));
  return out;
}

// A cipher for a plain key, stored under the mask as the program keeps keys.
std::unique_ptr<ZqAES> MakeAES(const Bytes& plainKey) {
  Bytes stored = plainKey;
  for (BYTE& b : stored)
    b ^= ZqAES::kKeyMask;
  // The bit count comes from the byte count, so 32 bytes give 256 bits.
  return std::make_unique<ZqAES>(stored.data(), static_cast<long>(plainKey.size() * 8));
}

// The bytes of a byte safe array value.
Bytes ArrayBytes(VARIANT& value) {
  // Reads cElements, so an array shortened by decryption shows only the bytes that were kept.
  EXPECT_EQ(value.vt, VT_ARRAY | VT_UI1);
  if (value.vt != (VT_ARRAY | VT_UI1))
    return {};
  void* data = nullptr;
  EXPECT_EQ(SafeArrayAccessData(value.parray, &data), S_OK);
  const BYTE* bytes = static_cast<const BYTE*>(data);
  Bytes copy(bytes, bytes + value.parray->rgsabound[0].cElements);
  SafeArrayUnaccessData(value.parray);
  return copy;
}

VARIANT ByteArray(const Bytes& bytes) { return MakeVariantBytes(bytes.data(), bytes.size()); }

Bytes Decrypt(ZqAES& aes, const Bytes& cipher) {
  VARIANT out;
  aes.DecryptBytes(cipher.data(), cipher.size(), &out);
  return ArrayBytes(out);
}

// The message of the CZqException that call throws, or "<none>".
template <typename Call>
std::string ThrownMessage(Call call) {
  try {
    call();
  } catch (const CZqException& e) {
    return e.message;
  }
  return "<none>";
}

// The cipher tests run with the engine left to the processor and with the
// table engine forced, so both engines meet OpenSSL on every build.
class ZqAESEngineTest : public testing::TestWithParam<const char*> {
 protected:
  ScopedAesEngine engine{GetParam()};
};

// The null parameter is named "Default" and any other "Table"; the suite is instantiated with
// nullptr and "table".
std::string EngineName(const testing::TestParamInfo<const char*>& info) { return info.param ? "Table" : "Default"; }

// Covers each length 0 to 100 and two multi-block sizes (1 << 20 and (4 << 20) + 5), each with a
// fresh key and data. A raw OpenSSL decryption must show the data with p as its last byte, and
// re-encrypting must give our text back. When p is 1 (length 15 mod 16) there is no filler, so
// standard PKCS#7 matches exactly. Our decryption also reads PKCS#7 text, whose last byte is
// likewise p.
TEST_P(ZqAESEngineTest, AgreesWithOpenSslForEveryLength) {
  std::mt19937 random(1234);
  std::vector<size_t> lengths;
  for (size_t length = 0; length <= 100; ++length)
    lengths.push_back(length);
  lengths.push_back(1 << 20);
  lengths.push_back((4 << 20) + 5);
  for (size_t length : lengths) {
    SCOPED_TRACE(length);
    const Bytes key = RandomBytes(random, 32);
    const Bytes data = RandomBytes(random, length);
    auto aes = MakeAES(key);
    const Bytes ours = aes->EncryptBytes(data.data(), data.size());
    const size_t padding = 16 - length % 16;
    ASSERT_EQ(ours.size(), length + padding);

    // A standard decryption shows the data, the filler and the padding length...
    const Bytes padded = OpenSsl(false, key, ours, false);
    ASSERT_EQ(padded.size(), ours.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), padded.begin()));
    EXPECT_EQ(padded.back(), padding);
    // ...which a standard encryption turns back into our cipher text.
    EXPECT_EQ(OpenSsl(true, key, padded, false), ours);
    if (padding == 1) {
      EXPECT_EQ(OpenSsl(true, key, data, true), ours);  // no filler: plain PKCS#7
    }

    EXPECT_EQ(Decrypt(*aes, ours), data);
    EXPECT_EQ(Decrypt(*aes, OpenSsl(true, key, data, true)), data);
  }
}

TEST_P(ZqAESEngineTest, GivesFixedCipherTextsForAnInjectedSeed) {
  // Data "ABC..." under the key 00 01 ... 1f; the filler is the original C
  // runtime's for that seed. Within one seed, texts of 16 or more bytes share
  // their first block; a new seed changes only the block that holds filler.
  const struct {
    uint32_t seed;
    size_t length;
    const char* cipher;
  } cases[] = {
      {1234567890, 0, "053c8b25228c772b22d08131ba04775a"},
      {1234567890, 1, "92d82cc64b4c2ef5a85067c52e172978"},
      {1234567890, 15, "d28ccb9799e0d9cef22563f315c64867"},
      {1234567890, 16, "6f1f246238c9fa96a36c4e2f595085069bac2ccb27d4008fd380967986286879"},
      {1234567890, 17, "6f1f246238c9fa96a36c4e2f5950850632a608a8068363a660ecef5321c8f5c3"},
      {1234567890, 33,
       "6f1f246238c9fa96a36c4e2f59508506924408f3156e5763fe467baeadbe550f92ea7898fb3a27f03aef3bc1a0c9fec8"},
      {1234567891, 0, "cd5ba517d089647dade1cb0db4452cae"},
      {1234567891, 15, "d28ccb9799e0d9cef22563f315c64867"},
      {1234567891, 16, "6f1f246238c9fa96a36c4e2f59508506d1b42e24e782af4f344f69dbbb0cfe68"},
      {1234567891, 33,
       "6f1f246238c9fa96a36c4e2f59508506924408f3156e5763fe467baeadbe550fb922bc5c6cb27040f9b73ae3ff4151f1"},
  };
  Bytes key(32);
  for (size_t i = 0; i < key.size(); ++i)
    key[i] = static_cast<BYTE>(i);
  auto aes = MakeAES(key);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.seed) + ", " + std::to_string(c.length) + " bytes");
    // The manual clock counts milliseconds, so seed × 1000 + 999 is still within the second that
    // equals the seed.
    ZqClock::ScopedManualClock clock(int64_t{c.seed} * 1000 + 999);
    Bytes data(c.length);
    for (size_t i = 0; i < c.length; ++i)
      data[i] = static_cast<BYTE>(0x41 + i);
    EXPECT_EQ(ToHex(aes->EncryptBytes(data.data(), data.size())), c.cipher);
    VARIANT array;
    aes->EncryptBytesToSafeArray(data.data(), data.size(), &array);
    EXPECT_EQ(ToHex(ArrayBytes(array)), c.cipher);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, ZqAESEngineTest, testing::Values(nullptr, "table"), EngineName);

// The expected bytes are the low bytes of the listed rand() values: 41 = 0x29, 18467 = 0x4823
// gives 0x23, 6334 = 0x18BE gives 0xBE.
TEST(ZqAESTest, FillerFollowsTheOriginalGeneratorAndLeavesRandAlone) {
  // The C runtime's rand() after srand(1): 41, 18467, 6334, 26500, 19169, 15724, 11478, 29358.
  BYTE filler[8];
  ZqAES::MsvcRandFiller(1, filler, sizeof filler);
  EXPECT_EQ(ToHex(Bytes(filler, filler + 8)), "2923be84e16cd6ae");

  // Each encryption reseeds from the clock's whole seconds and asks for p - 1 bytes.
  ZqClock::ScopedManualClock clock(100000);
  auto aes = MakeAES(Bytes(32, 0x5A));
  std::vector<std::pair<uint32_t, size_t>> calls;
  aes->SetFillerGenerator([&](uint32_t seed, BYTE* out, size_t count) {
    calls.emplace_back(seed, count);
    std::fill(out, out + count, 0xEE);
  });
  srand(77);
  const int expected = rand();
  srand(77);
  const Bytes data(17, 1);
  aes->EncryptBytes(data.data(), 17);
  clock.Advance(999);
  aes->EncryptBytes(data.data(), 16);
  clock.Advance(1);
  aes->EncryptBytes(data.data(), 15);
  EXPECT_EQ(rand(), expected);
  const std::vector<std::pair<uint32_t, size_t>> want = {{100, 14}, {100, 15}, {101, 0}};
  EXPECT_EQ(calls, want);
}

// 40 bytes give 48: two blocks of data, then 8 data bytes, 7 filler bytes and the byte 8. Within
// one second the whole text repeats. A new second changes only the third block, because CBC
// chaining runs forward.
TEST(ZqAESTest, SameSecondGivesTheSameTextAndTheNextChangesOnlyTheLastBlock) {
  ZqClock::ScopedManualClock clock;
  auto aes = MakeAES(Bytes(32, 0x77));
  const Bytes data(40, 0x10);
  const Bytes first = aes->EncryptBytes(data.data(), data.size());
  clock.Advance(999);
  EXPECT_EQ(aes->EncryptBytes(data.data(), data.size()), first);
  clock.Advance(1);
  const Bytes later = aes->EncryptBytes(data.data(), data.size());
  ASSERT_EQ(later.size(), 48u);
  EXPECT_TRUE(std::equal(first.begin(), first.begin() + 32, later.begin()));
  EXPECT_FALSE(std::equal(first.begin() + 32, first.end(), later.begin() + 32));
}

TEST(ZqAESTest, DecryptionCutsByTheLastByteWithinTheBuffer) {
  Bytes key(32, 0x33);
  auto aes = MakeAES(key);
  // One whole block whose plain form ends in `last`, then `extra` bytes.
  const auto input = [&](BYTE last, size_t blocks, size_t extra) {
    Bytes plain(16 * blocks, 0x61);
    if (blocks)
      plain.back() = last;
    Bytes cipher = OpenSsl(true, key, plain, false);
    cipher.resize(cipher.size() + extra, 0xCC);
    return cipher;
  };
  const struct {
    const char* name;
    Bytes cipher;
    size_t plainLength;  // SIZE_MAX: throws
    BYTE lastKept;
  } cases[] = {
      {"empty", {}, 0, 0},
      {"no whole block stays zeros", Bytes(5, 0xCC), 5, 0},
      {"last byte 0 cuts nothing", input(0, 1, 0), 16, 0},
      {"last byte 1", input(1, 1, 0), 15, 0x61},
      {"last byte 16 leaves nothing", input(16, 1, 0), 0, 0},
      {"last byte 32 of 32", input(32, 2, 0), 0, 0},
      {"partial block stays zeros, nothing cut", input(7, 1, 4), 20, 0},
      {"last byte 17 of 16", input(17, 1, 0), SIZE_MAX, 0},
      {"last byte 255 of 32", input(255, 2, 0), SIZE_MAX, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // out starts holding an array to show it is replaced on success and cleared (VT_EMPTY) on a
    // throw.
    VARIANT out = ByteArray({1, 2, 3});
    if (c.plainLength == SIZE_MAX) {
      EXPECT_NE(ThrownMessage([&] { aes->DecryptBytes(c.cipher.data(), c.cipher.size(), &out); }).find("padding"),
                std::string::npos);
      EXPECT_EQ(out.vt, VT_EMPTY);
      continue;
    }
    // An empty input passes a null buffer, which is allowed with length 0.
    aes->DecryptBytes(c.cipher.empty() ? nullptr : c.cipher.data(), c.cipher.size(), &out);
    const Bytes plain = ArrayBytes(out);
    ASSERT_EQ(plain.size(), c.plainLength);
    if (!plain.empty()) {
      EXPECT_EQ(plain.back(), c.lastKept);
    }
  }
}

// 0 bits, a negative count and 512 bits are refused at construction. 100 bits copies 12 bytes and
// 64 bits copies 8, but both are refused at use. EncryptBytesToSafeArray reports with the
// EncryptBytes message.
TEST(ZqAESTest, RefusesMissingOrUnusableKeys) {
  const Bytes key(64, 0x11);
  const struct {
    const char* name;
    const BYTE* key;
    long keyBits;
  } cases[] = {
      {"no key", nullptr, 256},    {"0 bits", key.data(), 0},     {"not whole bytes", key.data(), 100},
      {"64 bits", key.data(), 64}, {"512 bits", key.data(), 512}, {"negative", key.data(), -256},
  };
  const Bytes data(20, 7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZqAES aes(c.key, c.keyBits);
    VARIANT out;
    EXPECT_EQ(ThrownMessage([&] { aes.EncryptBytes(data.data(), data.size()); }),
              "ZqAES::EncryptBytes - Invalid key/keysize");
    EXPECT_EQ(ThrownMessage([&] { aes.EncryptBytesToSafeArray(data.data(), data.size(), &out); }),
              "ZqAES::EncryptBytes - Invalid key/keysize");
    EXPECT_EQ(ThrownMessage([&] { aes.DecryptBytes(data.data(), data.size(), &out); }),
              "ZqAES::DecryptBytes - Invalid key/keysize");
  }
  // 128- and 192-bit keys work too.
  for (size_t bytes : {16, 24}) {
    auto aes = MakeAES(Bytes(bytes, 0x42));
    const Bytes cipher = aes->EncryptBytes(data.data(), data.size());
    EXPECT_EQ(Decrypt(*aes, cipher), data);
  }
  // A null buffer with a length is refused rather than read.
  auto aes = MakeAES(Bytes(32, 0x42));
  VARIANT out;
  EXPECT_NE(ThrownMessage([&] { aes->EncryptBytes(nullptr, 5); }), "<none>");
  EXPECT_NE(ThrownMessage([&] { aes->DecryptBytes(nullptr, 16, &out); }), "<none>");
}

TEST(ZqAESTest, RefusesLengthsBeyondWhatTheOutputCanHold) {
  // Checked before anything is read or allocated: the buffer is much shorter
  // than the length claimed.
  auto aes = MakeAES(Bytes(32, 0x42));
  const BYTE small[16] = {};
  VARIANT out;
  // 0xFFFFFFFF - 15 = 2^32 - 16, one more than ULONG max - 16, so the safe-array guard rejects it.
  const size_t beyondArray = size_t{0xFFFFFFFF} - 15;  // cipher text of more than 2^32 - 1 bytes
  EXPECT_EQ(ThrownMessage([&] { aes->EncryptBytes(small, SIZE_MAX); }), "Failed to allocate encryption storage");
  // SIZE_MAX - 16 passes the guard, but the size comes to SIZE_MAX - 15. resize then throws
  // length_error, which becomes the same message.
  EXPECT_EQ(ThrownMessage([&] { aes->EncryptBytes(small, SIZE_MAX - 16); }), "Failed to allocate encryption storage");
  EXPECT_EQ(ThrownMessage([&] { aes->EncryptBytesToSafeArray(small, beyondArray, &out); }),
            "Failed to allocate encryption storage");
  // 2^32 bytes exceed a ULONG count. All three failures leave out VT_EMPTY.
  EXPECT_EQ(ThrownMessage([&] { aes->DecryptBytes(small, size_t{0xFFFFFFFF} + 1, &out); }),
            "Failed to allocate decryption storage");
  EXPECT_EQ(out.vt, VT_EMPTY);
}

TEST(ZqAESTest, SafeArrayFormsDecryptToBytesAndText) {
  auto aes = MakeAES(Bytes(32, 0x24));
  // The embedded zero shows that DecryptSafeArray keeps all 7 bytes while the string form stops at
  // "abc".
  const std::string text("abc\0def", 7);
  VARIANT cipher;
  aes->EncryptBytesToSafeArray(reinterpret_cast<const BYTE*>(text.data()), text.size(), &cipher);
  ASSERT_EQ(cipher.vt, VT_ARRAY | VT_UI1);
  VARIANT plain;
  aes->DecryptSafeArray(cipher, &plain);
  EXPECT_EQ(ArrayBytes(plain), Bytes(text.begin(), text.end()));
  EXPECT_EQ(aes->DecryptSafeArrayToString(cipher), "abc");
  VARIANT whole;
  aes->EncryptBytesToSafeArray(reinterpret_cast<const BYTE*>("abcdef"), 6, &whole);
  EXPECT_EQ(aes->DecryptSafeArrayToString(whole), "abcdef");

  // A value may be decrypted or encrypted onto itself.
  aes->DecryptSafeArray(whole, &whole);
  EXPECT_EQ(ArrayBytes(whole), Bytes({'a', 'b', 'c', 'd', 'e', 'f'}));
  // Encrypts the 6 bytes of whole's own array into whole (16 bytes), then decrypts those 16 bytes
  // of its own array back to 6.
  aes->EncryptBytesToSafeArray(static_cast<const BYTE*>(whole.parray->pvData), 6, &whole);
  aes->DecryptBytes(static_cast<const BYTE*>(whole.parray->pvData), 16, &whole);
  EXPECT_EQ(ArrayBytes(whole), Bytes({'a', 'b', 'c', 'd', 'e', 'f'}));

  COleSafeArray longs;
  ASSERT_EQ(longs.CreateOneDim(VT_I4, 8), S_OK);
  // An empty value, text and an array of I4 all fail with the same access error in both forms.
  const VARIANT notArrays[] = {VARIANT(), MakeVariantText("not bytes"), longs};
  for (const VARIANT& in : notArrays) {
    SCOPED_TRACE(in.vt);
    EXPECT_EQ(ThrownMessage([&] { aes->DecryptSafeArray(in, &plain); }), "Failed to access data to decrypt");
    EXPECT_EQ(ThrownMessage([&] { aes->DecryptSafeArrayToString(in); }), "Failed to access data to decrypt");
  }
}

// The image-cache key setting, with both registry roots in a scratch folder.
class ImageCacheKeyTest : public testing::Test {
 protected:
  void WriteKey(const char* root, const char* value) {
    if (!value)
      return;
    const std::string path = scratch.Write(std::string(root) + ".reg",
                                           std::string("[SOFTWARE\\ZqTSAddin\\ImageCache]\r\nKey=") + value + "\r\n");
    chmod(path.c_str(), 0644);
  }

  ScratchFolder scratch;
  ScopedRegistryFolder registry{scratch.Path()};
};

TEST_F(ImageCacheKeyTest, MachineValueThenUserValueThenTheBuiltInKey) {
  // Files already in the cache were written with the built-in key: it must not change.
  const std::string builtInHex = "025e4a2b3624f5b75b8e1878604e9d2e71951156b8c889f120bad301707c6ac7";
  const char* machineKey = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
  const char* userKey = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";
  const struct {
    const char* name;
    const char* machine;  // null: no file
    const char* user;
    std::string expected;
  } cases[] = {
      {"nothing set", nullptr, nullptr, builtInHex},
      {"user only", nullptr, userKey, userKey},
      {"machine wins", machineKey, userKey, "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"},
      {"machine malformed", "0011", userKey, userKey},
      {"both malformed", "xyz", "00112233445566778899aabbccddeeff00112233445566778899aabbccddeefg", builtInHex},
      {"65 digits", nullptr, "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff0", builtInHex},
      {"blank inside", nullptr, "00112233445566778899aabbccddeeff 0112233445566778899aabbccddeeff", builtInHex},
      {"empty", "", nullptr, builtInHex},
  };
  const Bytes data = {'t', 'h', 'u', 'm', 'b'};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are removed before each case, so a key from an earlier case cannot carry over.
    std::remove((scratch / "HKEY_LOCAL_MACHINE.reg").c_str());
    std::remove((scratch / "HKEY_CURRENT_USER.reg").c_str());
    WriteKey("HKEY_LOCAL_MACHINE", c.machine);
    WriteKey("HKEY_CURRENT_USER", c.user);
    auto aes = CreateImageCacheAES();
    const Bytes cipher = aes->EncryptBytes(data.data(), data.size());
    // The expected key is proven by a raw OpenSSL decryption. 5 data bytes give p = 11, so the
    // last byte is 11. Uppercase digits are accepted, and the empty text, 65 digits, an inner
    // blank or a 'g' all count as absent.
    const Bytes plain = OpenSsl(false, FromHex(c.expected), cipher, false);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), plain.begin()));
    EXPECT_EQ(plain.back(), 11);
  }
}

}  // namespace
