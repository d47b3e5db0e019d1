// Tests of SpoolFile: bytes written and read back by offset, a private file that no name leads to and that its
// destruction removes, and the errors it reports.
#include "platform/file/spoolfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file/scratchfolder_testing.h"
#include "platform/file/smallfilesystem_testing.h"

namespace {

using Making = ZqFile::SpoolFile::Making;

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

// The modes of the files this process holds open below folder.
std::vector<mode_t> OpenFileModes(const std::string& folder) {
  std::vector<mode_t> modes;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    struct stat info {};
    if (!error && target.rfind(folder + "/", 0) == 0 && stat(entry.path().c_str(), &info) == 0)
      modes.push_back(info.st_mode & 07777);
  }
  return modes;
}

TEST(SpoolFile, WritesReadBackByOffsetInAPrivateFileThatNoNameLeadsTo) {
  for (const Making making : {Making::unnamed, Making::namedThenRemoved}) {
    SCOPED_TRACE(making == Making::unnamed ? "unnamed" : "named, then removed");
    ScratchFolder scratch;
    {
      ZqFile::SpoolFile spool(scratch.Path(), making);
      EXPECT_TRUE(Names(scratch.Path()).empty());
      EXPECT_EQ(OpenFileModes(scratch.Path()), std::vector<mode_t>{0600});
      ASSERT_TRUE(spool.Write("hello ", 6));
      ASSERT_TRUE(spool.Write("", 0));
      ASSERT_TRUE(spool.Write("world", 5));
      char buffer[16] = {};
      spool.ReadAt(0, buffer, 11);
      EXPECT_EQ(std::string(buffer, 11), "hello world");
      spool.ReadAt(6, buffer, 3);
      EXPECT_EQ(std::string(buffer, 3), "wor");
      // Reading back leaves the end where writes go.
      ASSERT_TRUE(spool.Write("!", 1));
      spool.ReadAt(9, buffer, 3);
      EXPECT_EQ(std::string(buffer, 3), "ld!");
      spool.ReadAt(12, buffer, 0);
      // Bytes beyond the end are an error of their own: number 0.
      try {
        spool.ReadAt(10, buffer, 3);
        ADD_FAILURE() << "read beyond the end";
      } catch (const ZqFile::SpoolFileError& e) {
        EXPECT_EQ(e.Error(), 0);
      }
    }
    // Closed with its object.
    EXPECT_TRUE(OpenFileModes(scratch.Path()).empty());
    EXPECT_TRUE(Names(scratch.Path()).empty());
  }
}

TEST(SpoolFile, AFolderItCannotBeMadeInThrowsTheSystemsErrorNumber) {
  ScratchFolder scratch;
  scratch.Write("file", "x");
  ASSERT_EQ(mkdir((scratch / "closed").c_str(), 0500), 0);
  struct Case {
    std::string folder;
    int error;
    bool skipAsRoot;  // root may write any folder
  };
  const Case cases[] = {
      {scratch / "missing", ENOENT, false},
      {scratch / "file", ENOTDIR, false},
      {scratch / "closed", EACCES, true},
  };
  for (const Making making : {Making::unnamed, Making::namedThenRemoved}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.folder);
      if (c.skipAsRoot && geteuid() == 0)
        continue;
      try {
        ZqFile::SpoolFile spool(c.folder, making);
        ADD_FAILURE() << "made";
      } catch (const ZqFile::SpoolFileError& e) {
        EXPECT_EQ(e.Error(), c.error);
      }
    }
  }
  EXPECT_TRUE(Names(scratch / "closed").empty());
}

// A full disk: the write says so, and what went before stays counted and readable.
TEST(SpoolFile, AWriteThatFindsTheDiskFullTellsWhyAndHowMuchWent) {
  ScratchFolder scratch;
  ASSERT_EQ(mkdir((scratch / "full").c_str(), 0700), 0);
  SmallFileSystem disk(scratch / "full", 128 * 1024, 16);
  if (!disk.Mounted())
    GTEST_SKIP() << "no file system can be mounted here";
  ASSERT_TRUE(disk.Fill("filler", 8 * 1024));
  ZqFile::SpoolFile spool(scratch / "full");
  EXPECT_EQ(spool.WriteError(), 0);
  ASSERT_TRUE(spool.Write("head", 4));
  const std::string bytes(64 * 1024, 'b');
  EXPECT_FALSE(spool.Write(bytes.data(), bytes.size()));
  EXPECT_EQ(spool.WriteError(), ENOSPC);
  EXPECT_GE(spool.Size(), 4u);
  EXPECT_LT(spool.Size(), 4u + bytes.size());
  std::string back(spool.Size(), '\0');
  spool.ReadAt(0, back.data(), back.size());
  EXPECT_EQ(back, "head" + bytes.substr(0, back.size() - 4));
  EXPECT_EQ(ZqFile::SpoolFileError::Cause(ENOSPC), "No space left on device");
}

}  // namespace
