// Tests of the thumbnail cache: entry names, refused ids, both file forms, the cipher checked against OpenSSL's
// command, unusable entries read as misses, concurrent writers and failed writes.
#include "libraries/zqcanfieldlinklib/thumbnailcache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

#include "libraries/zqdatautilitieslib/base64.h"
#include "libraries/zqdatautilitieslib/zqaes.h"
#include "libraries/zqsystemutilitieslib/bitmaputils_testing.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/mfc/cfileexception.h"
#include "platform/process/processrunner_testing.h"
#include "platform/registry/registry_testing.h"

namespace {

// The same key goes to the registry in SetUp and to openssl's -K, so files either side writes are
// expected to be readable by the other.
constexpr char kKeyHex[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
// openssl is given this vector, so its files match the cache's only if the cache's cipher starts
// from the same zero vector.
constexpr char kZeroIv[] = "00000000000000000000000000000000";

// The packed bytes of a bitmap, which is deleted; empty for null.
std::vector<BYTE> TakePacked(HBITMAP bitmap) {
  if (!bitmap)
    return {};
  std::vector<BYTE> packed = PackedBitmapBytes(bitmap);
  // Deleting the bitmap once its bytes are taken keeps TearDown's GDI handle count balanced, also
  // for every bitmap a load returns.
  DeleteObject(bitmap);
  return packed;
}

std::string AsText(const std::vector<BYTE>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The parsed key is masked with ZqAES::kKeyMask before ZqAES gets it; the tests expect the files
// made here to load, so this must build the same cipher the cache uses.
std::vector<BYTE> EncryptWith(const char* keyHex, const std::vector<BYTE>& plain) {
  BYTE key[32];
  EXPECT_TRUE(ParseImageCacheKey(keyHex, key));
  for (BYTE& b : key)
    b ^= ZqAES::kKeyMask;
  ZqAES aes(key, 256);
  return aes.EncryptBytes(plain.data(), plain.size());
}

// Only the folder's direct entries, by name; tests compare them to show that no temporary or stray
// file was left behind.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

class ThumbnailCacheTest : public ::testing::Test {
 protected:
  // The registry file holds the key the tests expect the cache to use; the GDI handle count is
  // taken after setup, so TearDown sees only what the test itself leaves.
  void SetUp() override {
    const std::string path = scratch_.Write("HKEY_LOCAL_MACHINE.reg",
                                            std::string("[SOFTWARE\\ZqTSAddin\\ImageCache]\nKey=") + kKeyHex + "\n");
    chmod(path.c_str(), 0600);
    startHandles_ = GdiLiveHandleCount();
  }
  // Every bitmap made or loaded in a test must be deleted before the test ends.
  void TearDown() override { EXPECT_EQ(GdiLiveHandleCount(), startHandles_); }

  // Saves a fresh bitmap of seed as (P1, T9, 2) and returns its packed bytes.
  std::vector<BYTE> SaveEntry(BYTE seed, const std::string& folder) {
    HBITMAP bitmap = MakePatternedBitmap(7, 5, 32, seed);
    SaveCachedImage(folder, "P1", "T9", 2, bitmap);
    return TakePacked(bitmap);
  }

  // Puts AES-256-CBC with the test key and the zero vector first, so callers add only the
  // direction, padding and files.
  ZqTesting::ProcessEnd OpenSsl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"/usr/bin/openssl", "enc", "-aes-256-cbc", "-K", kKeyHex, "-iv", kZeroIv});
    return ZqTesting::RunCommand(std::move(arguments));
  }

  ScratchFolder scratch_;
  // Declared after scratch_, so it is built from the scratch folder's path; the members' order is
  // required.
  ScopedRegistryFolder registry_{scratch_.Path()};
  const std::string cache_ = scratch_ / "cache";
  size_t startHandles_ = 0;
};

TEST(ThumbnailCacheNames, EntryPathsAndRefusedIds) {
  struct Case {
    std::string patient, thumbnail;
    LONG quality;
    std::optional<std::string> expected;  // nullopt: refused
  };
  // "-2" and -7 show that signs pass through; each refused case carries one forbidden byte or is
  // one byte too long.
  const Case cases[] = {
      {"P1", "T9", 2, "C:\\Cache/P1_T9_2.dat"},
      {"P1", "-2", 1, "C:\\Cache/P1_-2_1.dat"},
      {"P1", "T9", -7, "C:\\Cache/P1_T9_-7.dat"},
      {"../P1", "T9", 2, std::nullopt},
      {"P1", "a\\b", 2, std::nullopt},
      {"C:P1", "T9", 2, std::nullopt},
      {"P1", "T\n9", 2, std::nullopt},
      {"P1", std::string("T\0", 2), 2, std::nullopt},
      {"P1", "T\x7f", 2, std::nullopt},
      // "_T9_2.dat" and 246 bytes fill the 255 a file name may hold.
      {std::string(246, 'p'), "T9", 2, "C:\\Cache/" + std::string(246, 'p') + "_T9_2.dat"},
      {std::string(247, 'p'), "T9", 2, std::nullopt},
  };
  // An empty folder is refused even when the name itself is good.
  EXPECT_EQ(ThumbnailCache::EntryPath("", "P1", "T9", 2, ".dat"), std::nullopt);
  for (const Case& c : cases)
    EXPECT_EQ(ThumbnailCache::EntryPath("C:\\Cache", c.patient, c.thumbnail, c.quality, ".dat"), c.expected)
        << c.patient << " " << c.thumbnail;
}

TEST_F(ThumbnailCacheTest, SaveWritesOnePrivateEntryInPrivateFoldersAndLoadRebuildsTheBitmap) {
  // Two missing folder levels, so that both created levels can be checked for mode 0700.
  const std::string folder = cache_ + "/deeper";
  const std::vector<BYTE> packed = SaveEntry(3, folder);
  EXPECT_EQ(Names(folder), (std::set<std::string>{"P1_T9_2.dat"}));
  struct stat info {};
  ASSERT_EQ(stat(cache_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((folder + "/P1_T9_2.dat").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The loaded bitmap must pack to the very bytes that were saved.
  EXPECT_EQ(TakePacked(LoadCachedImage(folder, "P1", "T9", 2)), packed);
  // Another quality makes another file name, so this is a miss.
  EXPECT_EQ(LoadCachedImage(folder, "P1", "T9", 3), nullptr);

  // The primary thumbnail's entry.
  HBITMAP primary = MakePatternedBitmap(4, 4, 32, 9);
  SaveCachedImage(folder, "P1", "-2", 1, primary);
  DeleteObject(primary);
  EXPECT_TRUE(Names(folder).count("P1_-2_1.dat"));

  // A bitmap that cannot be packed leaves no entry.
  SaveCachedImage(folder, "P1", "T7", 2, nullptr);
  EXPECT_EQ(Names(folder), (std::set<std::string>{"P1_T9_2.dat", "P1_-2_1.dat"}));
}

TEST_F(ThumbnailCacheTest, IdsThatLeaveTheFileNameAreNeitherWrittenNorRead) {
  // A good entry where "sub/P1" would lead.
  const std::vector<BYTE> packed = SaveEntry(1, cache_ + "/sub");
  HBITMAP bitmap = MakePatternedBitmap(7, 5, 32, 2);
  // Each id is refused for both save and load: a separator would lead into "sub", and 300 bytes
  // exceed the name limit.
  for (const std::string& patient : {std::string("sub/P1"), std::string("sub\\P1"), std::string(300, 'p')}) {
    SaveCachedImage(cache_, patient, "T9", 2, bitmap);
    EXPECT_EQ(LoadCachedImage(cache_, patient, "T9", 2), nullptr) << patient;
  }
  DeleteObject(bitmap);
  // Only the folder SaveEntry made remains: no refused id wrote a file.
  EXPECT_EQ(Names(cache_), (std::set<std::string>{"sub"}));
  EXPECT_EQ(TakePacked(LoadCachedImage(cache_ + "/sub", "P1", "T9", 2)), packed);
  // Nothing at all, not even the folder, for a refused id.
  HBITMAP other = MakePatternedBitmap(2, 2, 32, 0);
  SaveCachedImage(scratch_ / "never", "a:b", "T9", 2, other);
  DeleteObject(other);
  // The name is checked before the folder would be made, so "never" stays absent.
  EXPECT_FALSE(std::filesystem::exists(scratch_ / "never"));
}

TEST_F(ThumbnailCacheTest, OlderBase64EntryIsReadAndTheNewerFormWins) {
  HBITMAP bitmap = MakePatternedBitmap(6, 3, 32, 5);
  const std::vector<BYTE> packed = TakePacked(bitmap);
  // With line breaks on, the text holds CR LF pairs, which the decoder skips, so such an entry
  // still loads.
  const std::string text = CBase64::Encode(packed.data(), packed.size(), true);
  std::filesystem::create_directories(cache_);
  scratch_.Write("cache/P1_T9_2.bmp", AsText(EncryptWith(kKeyHex, std::vector<BYTE>(text.begin(), text.end()))));
  EXPECT_EQ(TakePacked(LoadCachedImage(cache_, "P1", "T9", 2)), packed);

  // With both files present, the ".dat" entry is the one loaded.
  const std::vector<BYTE> newer = SaveEntry(8, cache_);
  EXPECT_EQ(TakePacked(LoadCachedImage(cache_, "P1", "T9", 2)), newer);
  // An unusable newer entry is a miss; the older one is not read in its stead.
  scratch_.Write("cache/P1_T9_2.dat", "garbage!");
  // Eight bytes are no whole block: the ".dat" reads but does not decode, and the lookup stops
  // there.
  EXPECT_EQ(LoadCachedImage(cache_, "P1", "T9", 2), nullptr);
}

TEST_F(ThumbnailCacheTest, EntryIsTheCbcCipherWithZeroVectorOfThePackedBytesAndItsPadding) {
  const std::vector<BYTE> packed = SaveEntry(4, cache_);
  const std::string plainPath = scratch_ / "plain";
  // -nopad leaves the padding in the output, so its length and last byte can be checked.
  const ZqTesting::ProcessEnd end = OpenSsl({"-d", "-nopad", "-in", cache_ + "/P1_T9_2.dat", "-out", plainPath});
  ASSERT_EQ(end.Code(), 0) << end.errors;
  const std::string plain = ScratchFolder::Read(plainPath);
  ASSERT_GT(plain.size(), packed.size());
  // Bytes 1, 0, 0, 0 are version 1 in little-endian order, the only version UnpackEntry takes.
  EXPECT_EQ(plain.substr(0, 4), std::string("\x01\x00\x00\x00", 4));
  EXPECT_EQ(plain.substr(0, packed.size()), AsText(packed));
  // p = 16 - L % 16 bytes follow, the last one holding p.
  const size_t padding = 16 - packed.size() % 16;
  // For 150 packed bytes, 150 % 16 is 6, so 10 bytes follow; 160 bytes get a whole block of 16.
  EXPECT_EQ(plain.size(), packed.size() + padding);
  EXPECT_EQ(static_cast<BYTE>(plain.back()), padding);
}

TEST_F(ThumbnailCacheTest, EntryWrittenByOpenSslWithStandardPaddingLoads) {
  HBITMAP bitmap = MakePatternedBitmap(9, 4, 32, 6);
  const std::vector<BYTE> packed = TakePacked(bitmap);
  const std::string plainPath = scratch_.Write("packed", AsText(packed));
  std::filesystem::create_directories(cache_);
  // Without -nopad openssl adds its standard padding, which DecryptEntry must accept.
  const ZqTesting::ProcessEnd end = OpenSsl({"-e", "-in", plainPath, "-out", cache_ + "/P1_T9_2.dat"});
  ASSERT_EQ(end.Code(), 0) << end.errors;
  EXPECT_EQ(TakePacked(LoadCachedImage(cache_, "P1", "T9", 2)), packed);
}

TEST_F(ThumbnailCacheTest, UnusableEntriesAreMissesThatTheNextSaveReplaces) {
  HBITMAP bitmap = MakePatternedBitmap(7, 5, 32, 2);
  const std::vector<BYTE> packed = PackedBitmapBytes(bitmap);
  ASSERT_FALSE(packed.empty());
  const std::vector<BYTE> whole = EncryptWith(kKeyHex, packed);
  std::vector<BYTE> longer = packed;
  longer.push_back(0);
  const std::vector<BYTE> shorterBits(packed.begin(), packed.end() - 1);
  std::vector<BYTE> version2 = packed;
  version2[0] = 2;
  const std::string path = cache_ + "/P1_T9_2.dat";
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  // Each case leaves an entry that must read as a miss; a save over it must then load again.
  const Case cases[] = {
      {"empty", [&] { scratch_.Write("cache/P1_T9_2.dat", ""); }},
      {"five bytes", [&] { scratch_.Write("cache/P1_T9_2.dat", "\x01\x02\x03\x04\x05"); }},
      {"cut inside a block", [&] { scratch_.Write("cache/P1_T9_2.dat", AsText(whole).substr(0, whole.size() - 5)); }},
      {"cut by a block", [&] { scratch_.Write("cache/P1_T9_2.dat", AsText(whole).substr(0, whole.size() - 16)); }},
      {"garbage", [&] { scratch_.Write("cache/P1_T9_2.dat", std::string(1024, '\x5a')); }},
      {"another key",
       [&] {
         // This key differs from the test key in its first byte only.
         scratch_.Write(
             "cache/P1_T9_2.dat",
             AsText(EncryptWith("ff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", packed)));
       }},
      {"a byte behind the bitmap", [&] { scratch_.Write("cache/P1_T9_2.dat", AsText(EncryptWith(kKeyHex, longer))); }},
      {"a byte short", [&] { scratch_.Write("cache/P1_T9_2.dat", AsText(EncryptWith(kKeyHex, shorterBits))); }},
      {"version 2", [&] { scratch_.Write("cache/P1_T9_2.dat", AsText(EncryptWith(kKeyHex, version2))); }},
      {"over the maximum",
       [&] {
         // truncate extends the empty file past kMaxEntryBytes without writing its bytes, so its
         // size alone must refuse it.
         scratch_.Write("cache/P1_T9_2.dat", "");
         ASSERT_EQ(truncate(path.c_str(), ThumbnailCache::kMaxEntryBytes + 16), 0);
       }},
      {"FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
      {"folder", [&] { std::filesystem::create_directory(path); }},
      {"link to an entry",
       [&] {
         // The link points at a whole valid entry, so only its being a link can make it a miss.
         scratch_.Write("elsewhere.dat", AsText(whole));
         std::filesystem::create_symlink(scratch_ / "elsewhere.dat", path);
       }},
  };
  for (const Case& c : cases) {
    std::filesystem::create_directories(cache_);
    c.make();
    // The FIFO case passes only because the read refuses it without waiting on a writer.
    EXPECT_EQ(LoadCachedImage(cache_, "P1", "T9", 2), nullptr) << c.name;
    // A folder cannot be replaced by a file, so it is removed before the save; every other case is
    // written over.
    if (std::filesystem::is_directory(path))
      scratch_.Remove(path);
    SaveCachedImage(cache_, "P1", "T9", 2, bitmap);
    EXPECT_EQ(TakePacked(LoadCachedImage(cache_, "P1", "T9", 2)), packed) << c.name;
    // Removing the whole cache folder gives each case a fresh start.
    EXPECT_TRUE(scratch_.Remove(cache_));
  }
  DeleteObject(bitmap);
}

TEST_F(ThumbnailCacheTest, TwoWritersOfOneEntryLeaveOneWholeFile) {
  HBITMAP first = MakePatternedBitmap(64, 48, 32, 1);
  HBITMAP second = MakePatternedBitmap(64, 48, 32, 2);
  // The packed bytes differ per seed, so the set tells which writer's file a read saw.
  const std::set<std::vector<BYTE>> written = {PackedBitmapBytes(first), PackedBitmapBytes(second)};
  auto writer = [&](HBITMAP bitmap) {
    for (int i = 0; i < 40; ++i)
      SaveCachedImage(cache_, "P1", "T9", 2, bitmap);
  };
  std::thread a(writer, first), b(writer, second);
  // Read while they write: every read sees one whole bitmap or nothing yet.
  for (int i = 0; i < 40; ++i) {
    const std::vector<BYTE> seen = TakePacked(LoadCachedImage(cache_, "P1", "T9", 2));
    EXPECT_TRUE(seen.empty() || written.count(seen));
  }
  a.join();
  b.join();
  EXPECT_TRUE(written.count(TakePacked(LoadCachedImage(cache_, "P1", "T9", 2))));
  // One name is left: neither writer's new file remains beside the entry.
  EXPECT_EQ(Names(cache_), (std::set<std::string>{"P1_T9_2.dat"}));
  DeleteObject(first);
  DeleteObject(second);
}

TEST_F(ThumbnailCacheTest, FailedWriteThrowsTheFileExceptionAndLeavesNoNewFile) {
  // A folder in the entry's place cannot be replaced by a file.
  std::filesystem::create_directories(cache_ + "/P1_T9_2.dat/inside");
  HBITMAP bitmap = MakePatternedBitmap(3, 3, 32, 1);
  try {
    SaveCachedImage(cache_, "P1", "T9", 2, bitmap);
    ADD_FAILURE() << "no exception";
  } catch (const CFileException& e) {
    // The exception names the entry, not the private file the bytes went to.
    EXPECT_EQ(e.m_strFileName, cache_ + "/P1_T9_2.dat");
  }
  DeleteObject(bitmap);
  // Only the folder remains, so the private file was removed after the failure.
  EXPECT_EQ(Names(cache_), (std::set<std::string>{"P1_T9_2.dat"}));
}

}  // namespace
