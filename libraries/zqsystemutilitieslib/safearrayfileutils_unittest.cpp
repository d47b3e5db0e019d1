// Tests of files carried as VARIANT byte arrays: the array checks, loading with the date header, writing back.
#include "libraries/zqsystemutilitieslib/safearrayfileutils.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "libraries/errors/zqexception.h"
#include "libraries/errors/zqexception_testing.h"
#include "libraries/zqsystemutilitieslib/fileutils.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/oleaut/olesafearray.h"

namespace {

// Test helper that puts the given bytes into a VARIANT byte array indexed from lowerBound, which
// is 0 unless a test asks for another start.
VARIANT ByteArray(const std::vector<BYTE>& bytes, LONG lowerBound = 0) {
  return MakeVariantBytes(bytes.data(), bytes.size(), lowerBound);
}

// Copies the bytes out and unlocks the array straight away, so its lock count is back where it
// was; the later cLocks checks on the same array depend on this.
std::vector<BYTE> BytesOf(VARIANT& array) {
  void* data = nullptr;
  const DWORD size = AccessDataFromSafeArrayOfBytes(array, &data);
  std::vector<BYTE> bytes(static_cast<BYTE*>(data), static_cast<BYTE*>(data) + size);
  SafeArrayUnaccessData(array.parray);
  return bytes;
}

// Reads bytes 1 to 8 as a little-endian 64-bit date. Byte 8 is shifted in first, so it ends up
// most significant: 8,7,6,5,4,3,2,1 at indexes 1 to 8 gives 0x0102030405060708.
uint64_t HeaderTime(const std::vector<BYTE>& bytes) {
  uint64_t time = 0;
  for (int i = 8; i >= 1; --i)
    time = (time << 8) | bytes[i];
  return time;
}

// Each case is traced through max - min + 1 on the bounds cast to DWORD. {0,0} has upper -1, so
// max is 4294967295 and the count wraps to 0. {-3,2} gives 4294967293..4294967294, a count of 2,
// so bounds wholly below 0 still pass. The test also checks that exactly one lock is taken on the
// array's own data.
TEST(AccessDataFromSafeArrayOfBytesTest, CountsTheBytesAndLocksThem) {
  struct Case {
    LONG lower;
    ULONG count;
  };
  const Case cases[] = {{0, 3}, {0, 0}, {1, 2}, {-3, 2}, {-2, 2}};
  for (const Case& c : cases) {
    VARIANT array = MakeVariantArray(SafeArrayCreateVector(VT_UI1, c.lower, c.count), VT_UI1);
    void* data = nullptr;
    EXPECT_EQ(AccessDataFromSafeArrayOfBytes(array, &data), c.count) << c.lower;
    EXPECT_EQ(data, array.parray->pvData);
    EXPECT_EQ(array.parray->cLocks, 1u);
    SafeArrayUnaccessData(array.parray);
  }
}

TEST(AccessDataFromSafeArrayOfBytesTest, RejectsWhatIsNotAOneDimensionalByteArray) {
  const std::string prefix = "AccessDataFromSafeArrayOfBytes: ";
  const SAFEARRAYBOUND square[] = {{2, 0}, {2, 0}};
  struct Case {
    VARIANT array;
    std::string text;
  };
  // Cases in the order the checks run. {-1,3} has bounds -1..1, which read as 4294967295..1 and
  // are refused. {5,0} has upper bound 4, which is below 5.
  const Case cases[] = {
      {VARIANT(), prefix + "The given Safe Array does not exist"},
      {MakeVariantText("abc"), prefix + "The given Safe Array does not exist"},
      {MakeVariantArray(nullptr, VT_UI1), prefix + "The given Safe Array does not exist"},
      {MakeVariantArray(SafeArrayCreate(VT_UI1, 2, square), VT_UI1),
       prefix + "The given Safe Array has the wrong number of dimensions (expected 1 dimension)"},
      {MakeVariantArray(SafeArrayCreateVector(VT_I2, 0, 4), VT_I2),
       prefix + "The given Safe Array was an array of the wrong type elements (expected 1-byte elements)"},
      // Bounds compare as unsigned: an array that starts below 0 and ends above it is refused.
      {MakeVariantArray(SafeArrayCreateVector(VT_UI1, -1, 3), VT_UI1),
       prefix + "Invalid bounds (min: 4294967295, max: 1) for Safe Array"},
      {MakeVariantArray(SafeArrayCreateVector(VT_UI1, 5, 0), VT_UI1),
       prefix + "Invalid bounds (min: 5, max: 4) for Safe Array"},
  };
  for (const Case& c : cases) {
    VARIANT array = c.array;
    void* data = nullptr;
    EXPECT_EQ(ExceptionText([&] { AccessDataFromSafeArrayOfBytes(array, &data); }), c.text);
    // Only an existing array has a lock count to check. Every refusal comes before
    // SafeArrayAccessData, so none of these may leave a lock behind.
    if ((array.vt & VT_ARRAY) && array.parray) {
      EXPECT_EQ(array.parray->cLocks, 0u);
    }
  }
}

TEST(LoadFileIntoSafeArrayOfBytesTest, FileOnDiskWithAndWithoutItsDate) {
  ScratchFolder folder;
  const std::string path = folder.Write("three.bin", "abc");
  CFile file(path, CFile::modeRead | CFile::shareDenyNone);
  const uint64_t written = ZqFile::FileTimeToUInt64(file.GetLastWriteTime());
  // The file position is moved away from the start to show that loading still reads from the start
  // and then restores the position.
  file.Seek(2, CFile::begin);

  VARIANT withInfo = FileUtils::LoadFileIntoSafeArrayOfBytes(file, TRUE, nullptr);
  EXPECT_EQ(withInfo.vt, VT_ARRAY | VT_UI1);
  EXPECT_EQ(withInfo.parray->cLocks, 0u);
  const std::vector<BYTE> bytes = BytesOf(withInfo);
  // 12 bytes: the 9-byte header (version byte, then the 8-byte date) followed by the 3 bytes of
  // "abc".
  ASSERT_EQ(bytes.size(), 12u);
  EXPECT_EQ(bytes[0], 2);
  EXPECT_EQ(HeaderTime(bytes), written);
  EXPECT_EQ(std::string(bytes.begin() + 9, bytes.end()), "abc");
  EXPECT_EQ(file.GetPosition(), 2u);

  VARIANT plain = FileUtils::LoadFileIntoSafeArrayOfBytes(path, FALSE);
  EXPECT_EQ(BytesOf(plain), (std::vector<BYTE>{'a', 'b', 'c'}));

  // A disk file already has a modified date, so passing one of its own is refused.
  const FILETIME date{1, 2};
  EXPECT_EQ(ExceptionText([&] { (void)FileUtils::LoadFileIntoSafeArrayOfBytes(file, TRUE, &date); }),
            "FileUtils::LoadFileIntoSafeArrayOfBytes: A modified date already exists for this file so a date may "
            "not be passed in!");
}

TEST(LoadFileIntoSafeArrayOfBytesTest, MemoryFileTakesTheGivenDate) {
  const BYTE content[] = {7, 8};
  CMemFile file(content, sizeof content);
  const FILETIME date = ZqFile::FileTimeFromUInt64(0x0102030405060708);
  VARIANT dated = FileUtils::LoadFileIntoSafeArrayOfBytes(file, TRUE, &date);
  // The header is version 2, then the date's bytes from lowest to highest, then the content 7,8.
  EXPECT_EQ(BytesOf(dated), (std::vector<BYTE>{2, 8, 7, 6, 5, 4, 3, 2, 1, 7, 8}));

  // An empty file still yields a typed zero-length array rather than a missing one.
  CMemFile empty;
  VARIANT nothing = FileUtils::LoadFileIntoSafeArrayOfBytes(empty, FALSE, nullptr);
  EXPECT_EQ(nothing.vt, VT_ARRAY | VT_UI1);
  EXPECT_TRUE(BytesOf(nothing).empty());
}

// The CFile constructor fails on the missing path before any array is made.
TEST(LoadFileIntoSafeArrayOfBytesTest, MissingFileThrowsTheFileException) {
  ScratchFolder folder;
  EXPECT_THROW((void)FileUtils::LoadFileIntoSafeArrayOfBytes(folder / "missing.bin", FALSE), CFileException);
}

// A round trip with the date. The header's date is written back as the copy's last-write time.
TEST(CreateFileFromSafeArrayOfBytesTest, WritesBytesAndDateAndUnlocks) {
  ScratchFolder folder;
  const std::string source = folder.Write("source.bin", "hello");
  VARIANT array = FileUtils::LoadFileIntoSafeArrayOfBytes(source, TRUE);
  const uint64_t date = HeaderTime(BytesOf(array));

  const std::string copy = folder / "copy.bin";
  FileUtils::CreateFileFromSafeArrayOfBytes(array, copy, TRUE);
  EXPECT_EQ(array.parray->cLocks, 0u);
  EXPECT_EQ(ScratchFolder::Read(copy), "hello");
  EXPECT_EQ(ZqFile::FileTimeToUInt64(CFile(copy, CFile::modeRead).GetLastWriteTime()), date);

  // Without withFileInfo every byte is content; no header is looked for.
  VARIANT plain = ByteArray({'x', 'y'});
  FileUtils::CreateFileFromSafeArrayOfBytes(plain, copy, FALSE);
  EXPECT_EQ(ScratchFolder::Read(copy), "xy");
}

TEST(CreateFileFromSafeArrayOfBytesTest, FailuresLeaveTheArrayUnlocked) {
  ScratchFolder folder;
  // The first byte, 3, is read as the header version and refused. The DataLock still unlocks the
  // array.
  VARIANT badVersion = ByteArray({3, 0, 0, 0, 0, 0, 0, 0, 0, 'z'});
  EXPECT_EQ(ExceptionText([&] { FileUtils::CreateFileFromSafeArrayOfBytes(badVersion, folder / "v.bin", TRUE); }),
            "FileUtils::CreateFileFromMemory: Given data contains an unsupported fileinfo version (3)");
  EXPECT_EQ(badVersion.parray->cLocks, 0u);

  VARIANT bytes = ByteArray({1, 2});
  // The folder does not exist, so writing throws; the array must still end up unlocked.
  EXPECT_THROW(FileUtils::CreateFileFromSafeArrayOfBytes(bytes, folder / "no/such/folder.bin", FALSE), CFileException);
  EXPECT_EQ(bytes.parray->cLocks, 0u);

  // A default VARIANT holds no array, so the check throws before any lock is taken.
  VARIANT none;
  EXPECT_EQ(ExceptionText([&] { FileUtils::CreateFileFromSafeArrayOfBytes(none, folder / "n.bin", FALSE); }),
            "AccessDataFromSafeArrayOfBytes: The given Safe Array does not exist");
}

}  // namespace
