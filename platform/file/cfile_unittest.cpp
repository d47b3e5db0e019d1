// Tests of the file classes: opening modes, sharing, symbolic links, reading and writing, and the memory file.
#include "platform/file/cfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/file/scratchfolder_testing.h"
#include "platform/winerror/winerror.h"

namespace {

// The two creating modes used below: kCreateNew refuses any name that already exists, while
// kCreateAlways empties a file that is there.
constexpr UINT kCreateNew = CFile::modeCreateNew | CFile::modeReadWrite | CFile::shareDenyWrite;
constexpr UINT kCreateAlways = CFile::modeCreate | CFile::modeReadWrite | CFile::shareDenyWrite;

TEST(CFile, WritesReadsSeeksAndCutsAFile) {
  ScratchFolder scratch;
  CFile file(scratch / "data.bin", kCreateNew);
  file.Write("hello world", 11);
  EXPECT_EQ(file.GetLength(), 11u);
  EXPECT_EQ(file.GetPosition(), 11u);
  // Seeking 5 back from the end of the 11 bytes lands on 6, the start of "world"; the read then
  // asks for 16 bytes and gets the 5 that are left.
  EXPECT_EQ(file.Seek(-5, CFile::end), 6u);
  char buffer[16] = {};
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 5u);
  EXPECT_EQ(std::string(buffer, 5), "world");
  // At the end of the file a read returns 0 instead of throwing.
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u);
  file.SetLength(5);
  EXPECT_EQ(file.GetLength(), 5u);
  // A position before the start throws rather than being clamped to 0.
  EXPECT_THROW(file.Seek(-1, CFile::begin), CFileException);
  file.Close();
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(ScratchFolder::Read(scratch / "data.bin"), "hello");
}

TEST(CFile, CreatesFilesPrivateToTheUser) {
  ScratchFolder scratch;
  CFile file(scratch / "private.txt", kCreateAlways);
  struct stat info {};
  ASSERT_EQ(stat((scratch / "private.txt").c_str(), &info), 0);
  // Only the permission bits are compared; the file-type bits of st_mode are masked away.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(CFile, OpensPathsWrittenWithBackslashes) {
  ScratchFolder scratch;
  std::filesystem::create_directory(scratch / "sub");
  scratch.Write("sub/f.txt", "abc");
  // The path joins the scratch folder's own spelling to backslash-separated parts; GetFilePath
  // must hand it back exactly as given, not in system spelling.
  std::string path = scratch.Path() + "\\sub\\f.txt";
  CFile file(path, CFile::modeRead | CFile::shareDenyNone);
  EXPECT_EQ(file.GetLength(), 3u);
  EXPECT_EQ(file.GetFilePath(), path);
}

TEST(CFile, ReportsFailuresWithTheWin32Code) {
  ScratchFolder scratch;
  scratch.Write("exists.txt", "x");
  std::filesystem::create_directory(scratch / "folder");
  struct Case {
    std::string path;
    UINT flags;
    DWORD error;
    int cause;
  };
  // Each case pairs a failing open with the last error, the exception's OS code and its cause; a
  // path below an existing file gives ERROR_PATH_NOT_FOUND, and a folder opened as a file gives
  // ERROR_ACCESS_DENIED.
  const Case cases[] = {
      {scratch / "missing.txt", CFile::modeRead, ERROR_FILE_NOT_FOUND, CFileException::fileNotFound},
      {scratch / "exists.txt", kCreateNew, ERROR_FILE_EXISTS, CFileException::accessDenied},
      {scratch / "folder", CFile::modeRead, ERROR_ACCESS_DENIED, CFileException::accessDenied},
      {scratch / "exists.txt/below", CFile::modeRead, ERROR_PATH_NOT_FOUND, CFileException::badPath},
  };
  for (const Case& c : cases) {
    CFile file;
    CFileException error(CFileException::none, 0, "");
    // The last error is cleared first, so a matching value afterwards can only come from Open.
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(file.Open(c.path, c.flags, &error)) << c.path;
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(GetLastError(), c.error) << c.path;
    EXPECT_EQ(error.m_lOsError, static_cast<int32_t>(c.error)) << c.path;
    EXPECT_EQ(error.m_cause, c.cause) << c.path;
    EXPECT_EQ(error.m_strFileName, c.path);
  }
  // The constructor reports the same failure by throwing instead of returning FALSE.
  try {
    CFile file(scratch / "missing.txt", CFile::modeRead);
    FAIL() << "no exception";
  } catch (const CFileException& e) {
    EXPECT_EQ(e.m_cause, CFileException::fileNotFound);
  }
}

TEST(CFile, CreatingOpensNeverFollowAPlantedSymbolicLink) {
  ScratchFolder scratch;
  const std::string target = scratch.Write("target.txt", "keep me");
  // Each creating mode, open-always with modeNoTruncate included, must refuse the link and leave
  // its target's bytes as they were; the link is made again on every turn.
  for (UINT flags : {kCreateNew, kCreateAlways, kCreateAlways | CFile::modeNoTruncate}) {
    const std::string link = scratch / "link.tmp";
    std::filesystem::remove(link);
    std::filesystem::create_symlink(target, link);
    CFile file;
    EXPECT_FALSE(file.Open(link, flags)) << flags;
    EXPECT_EQ(ScratchFolder::Read(target), "keep me") << flags;
  }
  // A dangling link is not a way to create its target either.
  const std::string dangling = scratch / "dangling.tmp";
  // Following this dangling link would create its target, so the check is that the target still
  // does not exist after the refused open.
  std::filesystem::create_symlink(scratch / "created-through-link.txt", dangling);
  CFile file;
  EXPECT_FALSE(file.Open(dangling, kCreateNew));
  EXPECT_FALSE(std::filesystem::exists(scratch / "created-through-link.txt"));
}

TEST(CFile, ExclusiveOpenExcludesEveryOtherHandle) {
  ScratchFolder scratch;
  const std::string path = scratch.Write("log.txt", "content");
  {
    CFile shared(path, CFile::modeReadWrite | CFile::shareDenyNone);
    CFile alsoShared(path, CFile::modeRead | CFile::shareDenyNone);
    CFile exclusive;
    // Two shared handles are open, so the exclusive create fails with a sharing violation, and
    // modeCreate must not have emptied the file before refusing.
    EXPECT_FALSE(exclusive.Open(path, CFile::modeCreate | CFile::modeReadWrite | CFile::shareExclusive));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // The refused create did not empty the file its holders are using.
    EXPECT_EQ(shared.GetLength(), 7u);
  }
  CFile exclusive(path, CFile::modeReadWrite | CFile::shareExclusive);
  CFile other;
  // The reverse also holds: while the exclusive handle is open even a shareDenyNone open fails,
  // and after Close the same object opens.
  EXPECT_FALSE(other.Open(path, CFile::modeRead | CFile::shareDenyNone));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  exclusive.Close();
  EXPECT_TRUE(other.Open(path, CFile::modeRead | CFile::shareDenyNone));
}

TEST(CFile, CreateAlwaysEmptiesAndOpenAlwaysKeeps) {
  ScratchFolder scratch;
  const std::string path = scratch.Write("f.txt", "old");
  {
    CFile keep(path, CFile::modeCreate | CFile::modeNoTruncate | CFile::modeReadWrite | CFile::shareDenyNone);
    EXPECT_EQ(keep.GetLength(), 3u);
  }
  CFile empty(path, kCreateAlways);
  EXPECT_EQ(empty.GetLength(), 0u);
}

TEST(CFile, SetsAndReadsTheLastWriteTime) {
  ScratchFolder scratch;
  CFile file(scratch / "dated.txt", kCreateNew);
  FILETIME when;
  // FILETIME counts 100-nanosecond ticks, so adding 1234500 ticks puts 0.12345 s on top of a whole
  // second; the round trip must keep that fraction.
  ASSERT_TRUE(ZqFile::TimeToFileTime(1000000000, when));
  when = ZqFile::FileTimeFromUInt64(ZqFile::FileTimeToUInt64(when) + 1234500);
  file.SetLastWriteTime(when);
  EXPECT_EQ(ZqFile::FileTimeToUInt64(file.GetLastWriteTime()), ZqFile::FileTimeToUInt64(when));
}

TEST(CFile, ClosedFileThrowsInvalidHandle) {
  CFile file;
  char c;
  try {
    // Reading a file that was never opened throws with ERROR_INVALID_HANDLE, while Close on it
    // does nothing.
    file.Read(&c, 1);
    FAIL() << "no exception";
  } catch (const CFileException& e) {
    EXPECT_EQ(e.m_lOsError, static_cast<int32_t>(ERROR_INVALID_HANDLE));
  }
  EXPECT_NO_THROW(file.Close());
}

TEST(CMemFile, GrowsOnWriteAndReadsBack) {
  const BYTE initial[] = {'a', 'b', 'c'};
  // The constructor copies the three bytes and leaves the position at 0.
  CMemFile file(initial, sizeof initial);
  EXPECT_EQ(file.GetLength(), 3u);
  file.Seek(0, CFile::end);
  file.Write("def", 3);
  file.SeekToBegin();
  char buffer[8] = {};
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 6u);
  EXPECT_EQ(std::string(buffer, 6), "abcdef");
  // Position 8 is two bytes past the six-byte end; the write zero-fills bytes 6 and 7 and puts "!"
  // at 8, giving length 9.
  file.Seek(8, CFile::begin);
  file.Write("!", 1);  // past the end: the gap is zero-filled
  EXPECT_EQ(file.GetLength(), 9u);
  EXPECT_EQ(file.GetData()[7], 0);
  // From position 9, an offset of -10 would land before the start.
  EXPECT_THROW(file.Seek(-10, CFile::current), CFileException);
  EXPECT_THROW(file.GetLastWriteTime(), CFileException);
}

}  // namespace
