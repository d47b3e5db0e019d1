// Tests of the AES block engine: published known answers, CBC chaining and the two engines against each other.
#include "libraries/zqdatautilitieslib/rijndael.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "libraries/errors/zqexception.h"
#include "libraries/zqdatautilitieslib/aesengine_testing.h"

namespace {

using Bytes = std::vector<BYTE>;
using Engine = CRijndael::Engine;

// Reads two hex digits at a time; an odd trailing digit is dropped.
Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Gives bytes 00, 01, 02 and so on, the key pattern of the FIPS-197 appendix C examples.
Bytes Counting(size_t count) {
  Bytes bytes(count);
  for (size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<BYTE>(i);
  return bytes;
}

std::string EngineName(const testing::TestParamInfo<Engine>& info) {
  return info.param == Engine::Table ? "Table" : "AesNi";
}

// Every test runs on both engines; the AES-instruction one is skipped only on
// a processor without them.
class RijndaelEngineTest : public testing::TestWithParam<Engine> {
 protected:
  // Because of the skip, Encrypt's engine check runs only where AesNi can really be used, so it
  // catches a silent fallback.
  void SetUp() override {
    if (GetParam() == Engine::AesNi && !CRijndael::AesNiAvailable())
      GTEST_SKIP() << "this processor has no AES instructions";
  }

  Bytes Encrypt(const Bytes& key, const Bytes& plain) {
    CRijndael engine(GetParam());
    EXPECT_EQ(engine.GetEngine(), GetParam());
    EXPECT_TRUE(engine.SetLengths(static_cast<long>(key.size() * 8), 128));
    engine.StartEncryption(key.data());
    Bytes out(plain.size());
    // Whole blocks only: a tail shorter than 16 bytes would stay zero in out.
    engine.EncryptCbc(plain.data(), out.data(), plain.size() / 16);
    return out;
  }

  // A fresh object, so decryption shares no state with the encryption that produced the text.
  Bytes Decrypt(const Bytes& key, const Bytes& cipher) {
    CRijndael engine(GetParam());
    EXPECT_TRUE(engine.SetLengths(static_cast<long>(key.size() * 8), 128));
    engine.StartDecryption(key.data());
    Bytes out(cipher.size());
    engine.DecryptCbc(cipher.data(), out.data(), cipher.size() / 16);
    return out;
  }
};

TEST_P(RijndaelEngineTest, GivesTheStandardsKnownAnswers) {
  // FIPS-197 appendix C: one block, so CBC with a zero vector is the bare cipher.
  const struct {
    size_t keyBytes;
    const char* cipher;
  } cases[] = {
      {16, "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {24, "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {32, "8ea2b7ca516745bfeafc49904b496089"},
  };
  const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyBytes);
    const Bytes key = Counting(c.keyBytes);
    // Checking each key length in both directions catches a faulty decryption key order even when
    // encryption is right.
    EXPECT_EQ(Encrypt(key, plain), FromHex(c.cipher));
    EXPECT_EQ(Decrypt(key, FromHex(c.cipher)), plain);
  }
}

TEST_P(RijndaelEngineTest, ChainsLikeTheCbcAes256Example) {
  // NIST SP 800-38A F.2.5 uses the vector 000102...0f; folding it into the
  // first plain block gives the same cipher text from the zero vector.
  const Bytes key = FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  Bytes plain = FromHex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  for (int i = 0; i < 16; ++i)
    plain[i] ^= static_cast<BYTE>(i);
  const Bytes cipher = FromHex(
      "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
      "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");
  EXPECT_EQ(Encrypt(key, plain), cipher);
  EXPECT_EQ(Decrypt(key, cipher), plain);
}

TEST_P(RijndaelEngineTest, ContinuesTheChainAcrossCallsAndWorksInPlace) {
  std::mt19937 random(7);
  Bytes key(32);
  for (BYTE& b : key)
    b = static_cast<BYTE>(random());
  // 37 blocks = 1 + 3 + 8 + 9 + 16, so the pieces cover the buffer exactly.
  Bytes plain(16 * 37);
  for (BYTE& b : plain)
    b = static_cast<BYTE>(random());
  const Bytes whole = Encrypt(key, plain);

  // Pieces of 1, 3, 8, 9 and 16 blocks cross the 8-block groups of the fast path.
  CRijndael encryptor(GetParam());
  encryptor.SetLengths(256, 128);
  encryptor.StartEncryption(key.data());
  CRijndael decryptor(GetParam());
  decryptor.SetLengths(256, 128);
  decryptor.StartDecryption(key.data());
  Bytes buffer = plain;
  size_t done = 0;
  for (size_t piece : {1, 3, 8, 9, 16}) {
    // Working in place and in pieces, the chain must carry across calls for the result to match
    // the single call.
    encryptor.EncryptCbc(buffer.data() + 16 * done, buffer.data() + 16 * done, piece);
    done += piece;
  }
  EXPECT_EQ(buffer, whole);
  done = 0;
  // The reverse order puts the large pieces first, so the 8-block groups start at different
  // offsets than during encryption.
  for (size_t piece : {16, 9, 8, 3, 1}) {
    decryptor.DecryptCbc(buffer.data() + 16 * done, buffer.data() + 16 * done, piece);
    done += piece;
  }
  EXPECT_EQ(buffer, plain);
}

INSTANTIATE_TEST_SUITE_P(Engines, RijndaelEngineTest, testing::Values(Engine::Table, Engine::AesNi), EngineName);

TEST(RijndaelTest, BothEnginesGiveTheSameBytes) {
  if (!CRijndael::AesNiAvailable())
    GTEST_SKIP() << "this processor has no AES instructions";
  std::mt19937 random(11);
  for (long keyBits : {128L, 192L, 256L}) {
    // 0 checks the no-op path; 7 through 17 sit around the 8-block groups of AES-instruction
    // decryption; 1000 runs many full groups.
    for (size_t blocks : {0, 1, 2, 7, 8, 9, 15, 16, 17, 100, 1000}) {
      SCOPED_TRACE(std::to_string(keyBits) + " bits, " + std::to_string(blocks) + " blocks");
      Bytes key(static_cast<size_t>(keyBits / 8));
      for (BYTE& b : key)
        b = static_cast<BYTE>(random());
      Bytes plain(16 * blocks);
      for (BYTE& b : plain)
        b = static_cast<BYTE>(random());
      Bytes cipher[2];
      Bytes back[2];
      for (Engine engine : {Engine::Table, Engine::AesNi}) {
        // Table runs first, so cipher[0] already exists when the AES-instruction object decrypts
        // it.
        const int i = engine == Engine::Table ? 0 : 1;
        CRijndael rijndael(engine);
        ASSERT_TRUE(rijndael.SetLengths(keyBits, 128));
        rijndael.StartEncryption(key.data());
        cipher[i].resize(plain.size());
        rijndael.EncryptCbc(plain.data(), cipher[i].data(), blocks);
        // Restarting the same object in the other direction re-expands the key and resets the
        // chain.
        rijndael.StartDecryption(key.data());
        back[i].resize(plain.size());
        // Decrypt the other engine's cipher text.
        rijndael.DecryptCbc(cipher[0].data(), back[i].data(), blocks);
      }
      // Once the cipher texts are equal, back[1] checks AES-instruction decryption of table
      // output, and back[0] checks the table round trip.
      EXPECT_EQ(cipher[0], cipher[1]);
      EXPECT_EQ(back[0], plain);
      EXPECT_EQ(back[1], plain);
    }
  }
}

TEST(RijndaelTest, ThreadsStartingTogetherSeeCompleteTables) {
  // Each test runs in a process of its own, so here the tables do not exist
  // yet and every thread races to the first construction.
  const Bytes key = Counting(32);
  const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
  // The 32-byte counting key gives the 256-bit known answer used above.
  const Bytes expected = FromHex("8ea2b7ca516745bfeafc49904b496089");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Half the threads ask for AesNi; without the instructions they fall back to Table and must
      // still give the same bytes.
      CRijndael engine(t % 2 ? Engine::Table : Engine::AesNi);
      engine.SetLengths(256, 128);
      engine.StartEncryption(key.data());
      Bytes out(16);
      engine.EncryptCbc(plain.data(), out.data(), 1);
      // A thread that read half-built tables would produce a different block, and the atomic
      // counter collects that from all threads.
      if (out != expected)
        ++wrong;
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(wrong, 0);
}

TEST(RijndaelTest, EnvironmentSwitchForcesTheTableEngine) {
  const Engine fastest = CRijndael::AesNiAvailable() ? Engine::AesNi : Engine::Table;
  const struct {
    const char* value;
    Engine expected;
  } cases[] = {{nullptr, fastest}, {"table", Engine::Table}, {"other", fastest}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    // Each case runs with ScopedAesEngine given the value. "other" behaving like the unset case
    // shows that only "table" forces the table engine.
    ScopedAesEngine environment(c.value);
    EXPECT_EQ(CRijndael::DefaultEngine(), c.expected);
    // The default constructor must make the same choice.
    EXPECT_EQ(CRijndael().GetEngine(), c.expected);
  }
}

TEST(RijndaelTest, RejectsUnsupportedLengthsAndUnstartedUse) {
  // The lengths are tried on one object, each call replacing the previous result.
  CRijndael engine;
  const struct {
    long keyBits;
    long blockBits;
    bool accepted;
  } cases[] = {{128, 128, true},  {192, 128, true},  {256, 128, true},  {0, 128, false},   {64, 128, false},
               {160, 128, false}, {512, 128, false}, {256, 192, false}, {256, 256, false}, {-256, 128, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.keyBits) + "/" + std::to_string(c.blockBits));
    EXPECT_EQ(engine.SetLengths(c.keyBits, c.blockBits), c.accepted);
  }

  const Bytes key(32);
  BYTE block[16] = {};
  // The rejected call clears the key set by the last accepted case, so the start below must throw.
  EXPECT_FALSE(engine.SetLengths(64, 128));
  EXPECT_THROW(engine.StartEncryption(key.data()), CZqException);
  // The object was never started, so CBC throws as well.
  EXPECT_THROW(engine.EncryptCbc(block, block, 1), CZqException);
  ASSERT_TRUE(engine.SetLengths(256, 128));
  engine.StartDecryption(key.data());
  // A decryption start does not allow encryption, and after a restart for encryption, decryption
  // is refused.
  EXPECT_THROW(engine.EncryptCbc(block, block, 1), CZqException);
  engine.StartEncryption(key.data());
  EXPECT_THROW(engine.DecryptCbc(block, block, 1), CZqException);
}

}  // namespace
