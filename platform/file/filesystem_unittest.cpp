// Tests of the file system functions: searches, folders, whole reads of regular files, known folders and the private
// temporary folder.
#include "platform/file/filesystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/file/scratchfolder_testing.h"
#include "platform/winerror/winerror.h"

namespace {

// Collects the name of each found file in the order FindFiles returned them, so one comparison
// checks both the names and their order against an expected list.
std::vector<std::string> Names(const std::vector<ZqFile::FoundFile>& found) {
  std::vector<std::string> names;
  for (const auto& f : found)
    names.push_back(f.name);
  return names;
}

// Every backslash becomes a slash, a trailing one included, and the empty path stays empty.
TEST(FileSystem, ToSystemPathTurnsBackslashesIntoSlashes) {
  EXPECT_EQ(ZqFile::ToSystemPath("a\\b/c\\"), "a/b/c/");
  EXPECT_EQ(ZqFile::ToSystemPath(""), "");
}

// Only * and ? are wildcards here. "ZqLog_?.*" takes ZqLog_1.log and ZqLog_1.txt but not
// ZqLog_22.log, since ? stands for exactly one character. "[x].*" matches the file literally named
// "[x].log", not x.log.
TEST(FileSystem, FindFilesMatchesOnlyStarAndQuestionMark) {
  ScratchFolder scratch;
  for (const char* name : {"ZqLog_1.log", "ZqLog_22.log", "ZqLog_1.txt", "other.log", "[x].log", "x.log"})
    scratch.Write(name, "12345");
  struct Case {
    std::string pattern;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"ZqLog_*.log", {"ZqLog_1.log", "ZqLog_22.log"}},
      {"ZqLog_?.*", {"ZqLog_1.log", "ZqLog_1.txt"}},
      {"[x].*", {"[x].log"}},  // brackets are plain characters
      {"other.log", {"other.log"}},
  };
  for (const Case& c : cases) {
    std::vector<ZqFile::FoundFile> found;
    // The pattern is joined with a backslash, so a search path in Windows spelling must be
    // accepted; the expected lists also fix the order the matches must come in.
    EXPECT_TRUE(ZqFile::FindFiles(scratch.Path() + "\\" + c.pattern, found)) << c.pattern;
    EXPECT_EQ(Names(found), c.names) << c.pattern;
  }
  std::vector<ZqFile::FoundFile> found;
  // A name without wildcards finds that one file; its size is the five bytes written, and a plain
  // file reports FILE_ATTRIBUTE_NORMAL.
  ASSERT_TRUE(ZqFile::FindFiles(scratch / "other.log", found));
  EXPECT_EQ(found[0].size, 5u);
  EXPECT_EQ(found[0].attributes, FILE_ATTRIBUTE_NORMAL);

  // No match and a missing folder both fail but set different errors, ERROR_FILE_NOT_FOUND against
  // ERROR_PATH_NOT_FOUND, so a caller can tell them apart.
  EXPECT_FALSE(ZqFile::FindFiles(scratch / "*.none", found));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(ZqFile::FindFiles(scratch / "missing/*.log", found));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(FileSystem, CreateDirectoryAndDeleteFileReportTheirErrors) {
  ScratchFolder scratch;
  EXPECT_TRUE(ZqFile::CreateDirectory(scratch / "new"));
  EXPECT_EQ(ZqFile::GetFileAttributes(scratch / "new"), FILE_ATTRIBUTE_DIRECTORY);
  // A second create of the same folder fails with ERROR_ALREADY_EXISTS, and a missing parent is
  // not made for the caller.
  EXPECT_FALSE(ZqFile::CreateDirectory(scratch / "new"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(ZqFile::CreateDirectory(scratch / "missing/new"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  // A folder is not deleted by DeleteFile (ERROR_ACCESS_DENIED). After a file is deleted, its
  // attributes read as INVALID_FILE_ATTRIBUTES with ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(ZqFile::DeleteFile(scratch / "new"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  const std::string file = scratch.Write("f.txt", "x");
  EXPECT_TRUE(ZqFile::DeleteFile(file));
  EXPECT_EQ(ZqFile::GetFileAttributes(file), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(FileSystem, ResolveRegularFileFollowsLinksAndRefusesWhatIsNoFile) {
  ScratchFolder scratch;
  // The expected paths use the canonical scratch folder, since a resolved path has every link
  // along it followed.
  const std::string real = std::filesystem::canonical(scratch.Path()).string();
  scratch.Write("f.txt", "x");
  ASSERT_EQ(symlink((scratch / "f.txt").c_str(), (scratch / "link").c_str()), 0);
  ASSERT_EQ(mkfifo((scratch / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string resolved;  // empty: refused
  };
  // A backslash and a "." component resolve to the same file as the plain path, and so does the
  // link. A missing name, a folder and a FIFO are refused.
  const Case cases[] = {
      {scratch / "f.txt", real + "/f.txt"},
      {scratch.Path() + "\\.\\f.txt", real + "/f.txt"},
      {scratch / "link", real + "/f.txt"},
      {scratch / "missing", ""},
      {scratch.Path(), ""},
      {scratch / "fifo", ""},
  };
  for (const Case& c : cases) {
    // resolved starts as "unchanged", so a refusal is shown to leave the output as it was.
    std::string resolved = "unchanged";
    EXPECT_EQ(ZqFile::ResolveRegularFile(c.path, resolved), !c.resolved.empty()) << c.path;
    EXPECT_EQ(resolved, c.resolved.empty() ? "unchanged" : c.resolved) << c.path;
  }
  // Not following the last link: the link itself is refused, the file still found.
  std::string resolved;
  // With the last argument false, a final link is refused with ERROR_ACCESS_DENIED, while a path
  // that is already the file still resolves.
  EXPECT_FALSE(ZqFile::ResolveRegularFile(scratch / "link", resolved, false));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(ZqFile::ResolveRegularFile(scratch / "f.txt", resolved, false));
  EXPECT_EQ(resolved, real + "/f.txt");
}

TEST(FileSystem, ReadRegularFileReadsOnlyABoundedRegularFileAndTellsMissingFromUnusable) {
  ScratchFolder scratch;
  scratch.Write("f.txt", "12345");
  scratch.Write("empty", "");
  ASSERT_EQ(symlink((scratch / "f.txt").c_str(), (scratch / "link").c_str()), 0);
  ASSERT_EQ(mkfifo((scratch / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((scratch / "folder").c_str(), 0700), 0);
  using Read = ZqFile::RegularFileRead;
  struct Case {
    std::string path;
    uint64_t maxBytes;
    Read result;
    DWORD error;  // the last error unless read
  };
  // The limit is inclusive: five bytes read with maxBytes 5 and are unusable with 4. A path
  // running through a regular file ("f.txt/f.txt") counts as missing but sets
  // ERROR_PATH_NOT_FOUND.
  const Case cases[] = {
      {scratch / "f.txt", 5, Read::read, 0},
      {scratch.Path() + "\\f.txt", 100, Read::read, 0},
      {scratch / "empty", 0, Read::read, 0},
      {scratch / "f.txt", 4, Read::unusable, ERROR_INSUFFICIENT_BUFFER},
      {scratch / "missing", 100, Read::missing, ERROR_FILE_NOT_FOUND},
      {scratch / "missing/f.txt", 100, Read::missing, ERROR_FILE_NOT_FOUND},
      {scratch / "f.txt/f.txt", 100, Read::missing, ERROR_PATH_NOT_FOUND},
      // Never the file a link leads to; a FIFO is refused without waiting for a writer.
      {scratch / "link", 100, Read::unusable, ERROR_ACCESS_DENIED},
      {scratch / "fifo", 100, Read::unusable, ERROR_ACCESS_DENIED},
      {scratch / "folder", 100, Read::unusable, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The output starts as "old" and the last error is cleared, so each case shows the bytes
    // replaced whole on a read, emptied otherwise, and the error set by this call alone.
    std::vector<BYTE> bytes = {'o', 'l', 'd'};
    SetLastError(0);
    EXPECT_EQ(ZqFile::ReadRegularFile(c.path, c.maxBytes, bytes), c.result);
    if (c.result == Read::read) {
      // The file is read back through its system path, as c.path may hold a backslash.
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), ScratchFolder::Read(ZqFile::ToSystemPath(c.path)));
    } else {
      EXPECT_TRUE(bytes.empty());
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
}

TEST(FileSystem, CurrentDirectoryFollowsSetCurrentDirectory) {
  ScratchFolder scratch;
  const std::string before = ZqFile::GetCurrentDirectory();
  ASSERT_TRUE(ZqFile::SetCurrentDirectory(scratch.Path()));
  // The current folder is reported canonically, and the earlier one is restored before the failing
  // case so later tests are unaffected.
  EXPECT_EQ(ZqFile::GetCurrentDirectory(), std::filesystem::canonical(scratch.Path()).string());
  ASSERT_TRUE(ZqFile::SetCurrentDirectory(before));
  EXPECT_FALSE(ZqFile::SetCurrentDirectory(scratch / "missing"));
}

TEST(FileSystem, AppDataFolderComesFromXdgDataHome) {
  ScratchFolder scratch;
  const char* oldData = getenv("XDG_DATA_HOME");
  const std::string saved = oldData ? oldData : "";
  setenv("XDG_DATA_HOME", (scratch / "data/share").c_str(), 1);
  std::string path;
  EXPECT_EQ(ZqFile::GetKnownFolderPath(ZqFile::CSIDL_APPDATA | ZqFile::CSIDL_FLAG_CREATE, path), 0);
  EXPECT_EQ(path, scratch / "data/share");
  EXPECT_EQ(ZqFile::GetFileAttributes(path), FILE_ATTRIBUTE_DIRECTORY);
  // A relative setting is not a valid one; the home folder's default is used.
  setenv("XDG_DATA_HOME", "relative/share", 1);
  EXPECT_EQ(ZqFile::GetKnownFolderPath(ZqFile::CSIDL_APPDATA, path), 0);
  EXPECT_EQ(path, ZqFile::GetHomeFolder() + "/.local/share");
  // The id 0x0005 is refused with a nonzero HRESULT rather than 0.
  EXPECT_EQ(ZqFile::GetKnownFolderPath(0x0005, path), static_cast<HRESULT>(0x80070057));
  if (oldData)
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
}

TEST(PrivateTempFolder, IsCreatedPrivateInTmpdir) {
  ScratchFolder scratch;
  std::string folder;
  ASSERT_TRUE(ZqFile::GetPrivateTempFolder(folder));
  // Inside a ScratchFolder the private folder is made in the scratch folder, named "zq-" and the
  // effective user id, with a trailing slash.
  EXPECT_EQ(folder, scratch / ("zq-" + std::to_string(geteuid()) + "/"));
  struct stat info {};
  // lstat is used so that a link in its place could not pass for the folder; the mode must be
  // exactly 0700.
  ASSERT_EQ(lstat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  // Found again as it is.
  std::string again;
  ASSERT_TRUE(ZqFile::GetPrivateTempFolder(again));
  EXPECT_EQ(again, folder);
}

TEST(PrivateTempFolder, RefusesAFolderOthersCouldUse) {
  const std::string name = "zq-" + std::to_string(geteuid());
  struct Case {
    const char* what;
    void (*plant)(const ScratchFolder& scratch, const std::string& path);
  };
  // Each case plants something at the folder's name: a folder with mode 0755, a link to a 0700
  // folder, and a plain file. Each must be refused.
  const Case cases[] = {
      {"group and others may enter",
       [](const ScratchFolder&, const std::string& path) {
         std::filesystem::create_directory(path);
         chmod(path.c_str(), 0755);
       }},
      {"a symbolic link to a private folder",
       [](const ScratchFolder& scratch, const std::string& path) {
         std::filesystem::create_directory(scratch / "elsewhere");
         chmod((scratch / "elsewhere").c_str(), 0700);
         std::filesystem::create_symlink(scratch / "elsewhere", path);
       }},
      {"a plain file",
       [](const ScratchFolder& scratch, const std::string&) { scratch.Write("zq-" + std::to_string(geteuid()), ""); }},
  };
  for (const Case& c : cases) {
    ScratchFolder scratch;
    c.plant(scratch, scratch / name);
    std::string folder;
    // The error is cleared so ERROR_ACCESS_DENIED must come from GetPrivateTempFolder. Even on
    // refusal, folder holds the path, without the trailing slash.
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(ZqFile::GetPrivateTempFolder(folder)) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << c.what;
    EXPECT_EQ(folder, scratch / name) << c.what;
  }
}

TEST(PrivateTempFolder, RefusesAFolderOfAnotherOwner) {
  if (geteuid() != 0)
    GTEST_SKIP() << "only root can give a folder to another user";
  ScratchFolder scratch;
  const std::string path = scratch / ("zq-" + std::to_string(geteuid()));
  std::filesystem::create_directory(path);
  chmod(path.c_str(), 0700);
  // The folder has the right mode but belongs to uid 12345, so ownership alone must make it
  // refused.
  ASSERT_EQ(chown(path.c_str(), 12345, 12345), 0);
  std::string folder;
  EXPECT_FALSE(ZqFile::GetPrivateTempFolder(folder));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

}  // namespace
