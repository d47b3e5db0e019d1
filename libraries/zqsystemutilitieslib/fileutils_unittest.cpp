// Tests of the file and path utilities.
#include "libraries/zqsystemutilitieslib/fileutils.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "libraries/errors/zqexception.h"
#include "libraries/errors/zqexception_testing.h"
#include "platform/file/filesystem.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/winerror/winerror.h"

namespace {

// The cases show how CombinePaths joins: separators and blanks at the end of the first part and at
// the start of the second are dropped and one "/" is put between them, while the far ends are
// kept. For example, "C:\a\" and "\b" give "C:\a/b", and the trailing "\" of "b\" stays.
TEST(FileUtilsPaths, CombinePathsTrimsBothSidesOfTheJoint) {
  struct Case {
    const char* first;
    const char* second;
    const char* combined;
  };
  // An empty or null second part still gets the joining "/", so "C:\a" gives "C:\a/", and an empty
  // first part gives "/name".
  const Case cases[] = {
      {"C:\\a\\", "\\b", "C:\\a/b"}, {"C:\\a", "", "C:\\a/"},
      {"C:\\a", nullptr, "C:\\a/"},  {"/tmp/zq-1/ \t", "\t /x/y", "/tmp/zq-1/x/y"},
      {"", "name", "/name"},         {"a", "b\\", "a/b\\"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileUtils::CombinePaths(c.first, c.second), c.combined) << c.first;
    // The std::string overload must agree with the const char* one on every case. The first part
    // is never null here, so building the std::string is valid.
    EXPECT_EQ(FileUtils::CombinePaths(std::string(c.first), c.second), c.combined) << c.first;
  }
}

TEST(FileUtilsPaths, SplitsPathsAtEitherSeparator) {
  struct Case {
    const char* path;
    const char* name;
    const char* folder;
    const char* extension;
    const char* nameWithoutExtension;
  };
  // Both "\" and "/" split the folder from the name, and the last one of either kind counts, so
  // "a/b.c\d" has the name "d". Only the last dot of the name starts the extension: "x.tar.gz"
  // gives "gz" and "x.tar". A dot inside the folder, as in "dir.d", is not an extension. A
  // trailing dot gives an empty extension but is dropped from the name without extension.
  const Case cases[] = {
      {"C:\\dir\\file.txt", "file.txt", "C:\\dir", "txt", "file"},
      {"/home/u/x.tar.gz", "x.tar.gz", "/home/u", "gz", "x.tar"},
      {"C:\\dir.d\\file", "file", "C:\\dir.d", "", "file"},
      {"a/b.c\\d", "d", "a/b.c", "", "d"},
      {"plain", "plain", "", "", "plain"},
      {"dir/", "", "dir", "", ""},
      {"name.", "name.", "", "", "name"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileUtils::GetFileName(c.path), c.name) << c.path;
    EXPECT_EQ(FileUtils::GetFilePath(c.path), c.folder) << c.path;
    EXPECT_EQ(FileUtils::GetFileExtension(c.path), c.extension) << c.path;
    EXPECT_EQ(FileUtils::GetFileNameWithoutExtension(c.path), c.nameWithoutExtension) << c.path;
  }
}

TEST(FileUtilsPaths, GetFullPathCompletesAgainstTheCurrentFolder) {
  struct Case {
    const char* path;
    const char* directory;
    const char* full;
  };
  // A relative path is joined to the directory with "/", unless the directory already ends in a
  // separator ("C:\" gives "C:\f.txt"). A path rooted without a drive takes the directory's drive,
  // so "\tmp\f.txt" in "C:\work" gives "C:\tmp\f.txt". Paths with a drive and server paths stay as
  // they are. An empty directory leaves the path unchanged, and an empty path gives the directory
  // itself.
  const Case cases[] = {
      {"\\tmp\\f.txt", "C:\\work", "C:\\tmp\\f.txt"},
      {"/tmp/f.txt", "C:\\work", "C:/tmp/f.txt"},
      {"f.txt", "C:\\work", "C:\\work/f.txt"},
      {"f.txt", "C:\\", "C:\\f.txt"},
      {"D:\\x", "C:\\work", "D:\\x"},
      {"\\\\server\\share", "C:\\work", "\\\\server\\share"},
      {"f.txt", "", "f.txt"},
      {"", "C:\\work", "C:\\work"},
      // This system's own folders have no drive: a rooted path is complete.
      {"/tmp/f.txt", "/home/u", "/tmp/f.txt"},
      {"\\tmp\\f.txt", "/home/u", "\\tmp\\f.txt"},
      {"f.txt", "/home/u", "/home/u/f.txt"},
      {"f.txt", "/", "/f.txt"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FileUtils::GetFullPath(c.path, c.directory), c.full) << c.path << " in " << c.directory;

  // Without a directory argument, GetFullPath completes against the process's current folder.
  ScratchFolder scratch;
  const std::string before = ZqFile::GetCurrentDirectory();
  ASSERT_TRUE(ZqFile::SetCurrentDirectory(scratch.Path()));
  // The expectation is built from the folder as read back rather than from scratch.Path(), so it
  // matches whatever spelling GetCurrentDirectory reports.
  const std::string current = ZqFile::GetCurrentDirectory();
  // EXPECT rather than ASSERT, so the original folder is still restored below even when this check
  // fails.
  EXPECT_EQ(FileUtils::GetFullPath("f.txt"), current + "/f.txt");
  ASSERT_TRUE(ZqFile::SetCurrentDirectory(before));
}

TEST(FileUtilsFiles, DoesExistGetFileSizeAndCreatePath) {
  ScratchFolder scratch;
  scratch.Write("ZqLog_1.log", "1234567");
  // The cast picks the const char* overload. A null path counts as missing rather than raising.
  EXPECT_FALSE(FileUtils::DoesExist(static_cast<const char*>(nullptr)));
  EXPECT_FALSE(FileUtils::DoesExist(""));
  EXPECT_TRUE(FileUtils::DoesExist(scratch.Path()));
  // A backslash separator works on this system too.
  EXPECT_TRUE(FileUtils::DoesExist(scratch.Path() + "\\ZqLog_1.log"));
  // Names with wildcards exist when some file matches the pattern: "*" matches "1" here, but no
  // ".txt" file matches the pattern in the next line.
  EXPECT_TRUE(FileUtils::DoesExist(scratch.Path() + "\\ZqLog_*.log"));
  EXPECT_FALSE(FileUtils::DoesExist(scratch.Path() + "\\ZqLog_?.txt"));
  EXPECT_FALSE(FileUtils::DoesExist(scratch / "missing"));

  // 7 is the length of the "1234567" written above.
  EXPECT_EQ(FileUtils::GetFileSize(scratch / "ZqLog_1.log"), 7u);
  // A wildcard pattern reports the size of the matching file.
  EXPECT_EQ(FileUtils::GetFileSize(scratch / "ZqLog_*"), 7u);
  const std::string missing = scratch / "missing.txt";
  // A missing file raises an exception whose text names the path, rather than returning a size.
  EXPECT_EQ(ExceptionText([&] { FileUtils::GetFileSize(missing); }),
            "FileUtils::GetFileSize: File '" + missing + "' could not be found!");

  // Mixed separators, with three levels to create under the scratch folder.
  const std::string deep = scratch.Path() + "\\a\\b/c";
  EXPECT_TRUE(FileUtils::CreatePath(deep));
  EXPECT_TRUE(std::filesystem::is_directory(scratch / "a/b/c"));
  // CreatePath returns false when nothing had to be created.
  EXPECT_FALSE(FileUtils::CreatePath(deep));  // it exists already
}

// The expectations place the private temporary folder inside the scratch folder, so the scratch
// folder stands as the temporary root while it lives. That folder is named after the effective
// user id, and GetTempFolderPath returns it with a trailing "/".
TEST(FileUtilsFolders, TempFoldersAreThePrivateFolder) {
  ScratchFolder scratch;
  const std::string temp = FileUtils::GetTempFolderPath();
  EXPECT_EQ(temp, scratch / ("zq-" + std::to_string(geteuid()) + "/"));
  const std::string zqTemp = FileUtils::GetZqTempPath();
  EXPECT_EQ(zqTemp, scratch / ("zq-" + std::to_string(geteuid()) + "/ZqTemp"));
  // GetZqTempPath creates its folder as well as naming it, and so does the subfolder form below.
  EXPECT_TRUE(std::filesystem::is_directory(ZqFile::ToSystemPath(zqTemp)));
  const std::string sub = FileUtils::GetZqTempPath("Merge");
  EXPECT_EQ(sub, zqTemp + "/Merge");
  EXPECT_TRUE(std::filesystem::is_directory(ZqFile::ToSystemPath(sub)));
}

// A folder with the private folder's name already exists but is open to every user, so every temp
// helper must refuse it rather than write into it.
TEST(FileUtilsFolders, ARefusedTempFolderIsNeverUsed) {
  ScratchFolder scratch;
  const std::string planted = scratch / ("zq-" + std::to_string(geteuid()));
  std::filesystem::create_directory(planted);
  chmod(planted.c_str(), 0777);
  EXPECT_EQ(ExceptionText([] { FileUtils::GetTempFolderPath(); }),
            "FileUtils::GetTempFolderPath: The temporary folder " + planted + " cannot be used safely (error 5)");
  EXPECT_THROW(FileUtils::GetZqTempPath(), CZqException);
  std::string created = "unchanged";
  // CreateTempFile reports the refusal through a closed file and the last error. It does not
  // raise, and it leaves the out-name untouched.
  CFile file = FileUtils::CreateTempFile("", "", &created, FALSE, FILE_ATTRIBUTE_NORMAL);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(created, "unchanged");
  // Nothing was created inside the refused folder.
  EXPECT_TRUE(std::filesystem::is_empty(planted));
}

TEST(FileUtilsFolders, AppDataPathIsCreatedUnderXdgDataHome) {
  ScratchFolder scratch;
  // The optional tells an unset variable apart from a set one, so the end of the test can restore
  // either state.
  const char* old = getenv("XDG_DATA_HOME");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("XDG_DATA_HOME", (scratch / "share").c_str(), 1);
  // GetAppDataPath(true) returns XDG_DATA_HOME as it is and creates that folder.
  EXPECT_EQ(FileUtils::GetAppDataPath(true), scratch / "share");
  EXPECT_TRUE(std::filesystem::is_directory(scratch / "share"));
  // GetFolderPath raises for this id, and the message gives the id and the error code in the form
  // shown.
  EXPECT_EQ(ExceptionText([] { FileUtils::GetFolderPath(0x0005, false); }),
            "Failed to get folder path for 0x00008005. Error 0x80070057");
  // Only EXPECTs come before this point, so the restore always runs.
  if (saved)
    setenv("XDG_DATA_HOME", saved->c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
}

// Empty prefix and extension default to "zqtp" and "tmp". Names are tried unnumbered first and
// then with 1, 2 and so on, so with zqtp.tmp and zqtp1.tmp already present the new file is
// zqtp2.tmp.
TEST(FileUtilsTempFiles, CreateTempFileInFolderTakesTheNextFreeNumber) {
  ScratchFolder scratch;
  scratch.Write("zqtp.tmp", "first");
  scratch.Write("zqtp1.tmp", "second");
  std::string created;
  CFile file = FileUtils::CreateTempFileInFolder(scratch.Path(), "", "", &created, FALSE, FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(created, scratch.Path() + "/zqtp2.tmp");
  file.Write("x", 1);
  file.Close();
  EXPECT_EQ(ScratchFolder::Read(scratch / "zqtp2.tmp"), "x");
  // A taken name is skipped, not overwritten.
  EXPECT_EQ(ScratchFolder::Read(scratch / "zqtp.tmp"), "first");

  // With overwrite the first name is emptied and reused.
  CFile again = FileUtils::CreateTempFileInFolder(scratch.Path(), "zqtp", "tmp", &created, TRUE, FILE_ATTRIBUTE_NORMAL);
  // With overwrite set, the unnumbered name is taken even though it exists, and its old content is
  // cut to zero length.
  ASSERT_TRUE(again.IsOpen());
  EXPECT_EQ(created, scratch.Path() + "/zqtp.tmp");
  EXPECT_EQ(again.GetLength(), 0u);
}

// Many files of one name through one TempFileNumbers get the names they get
// without it, a name taken meanwhile included; each name and extension
// counts on its own, and the last number is still the limit.
TEST(FileUtilsTempFiles, RememberedNumbersGiveTheSameNames) {
  // Both folders get the same planted files. plain looks up every name afresh, while remembered
  // goes through one shared TempFileNumbers, and each step must give the same name in both.
  ScratchFolder plain, remembered;
  FileUtils::TempFileNumbers numbers;
  auto create = [](const ScratchFolder& folder, const char* prefix, const char* extension,
                   FileUtils::TempFileNumbers* numbers) {
    std::string created;
    CFile file = FileUtils::CreateTempFileInFolder(folder.Path(), prefix, extension, &created, FALSE,
                                                   FILE_ATTRIBUTE_NORMAL, numbers);
    // The returned value is the name without the folder and its separator, or "(none)" when no
    // file was opened.
    return file.IsOpen() ? created.substr(folder.Path().size() + 1) : std::string("(none)");
  };
  struct Step {
    const char* plant;  // a file someone else makes first, or null
    const char* prefix;
    const char* extension;
    const char* expected;
  };
  // Trace of the steps: photo.png and photo1.png are free; photo2.png is planted, so the next png
  // is photo3.png. The jpg count starts on its own at photo.jpg. Then photo4.png is free,
  // photo5.png is planted during that step and so is skipped to give photo6.png. The default
  // prefix is counted separately again.
  const Step steps[] = {
      {"photo2.png", "photo", "png", "photo.png"},
      {nullptr, "photo", "png", "photo1.png"},
      {nullptr, "photo", "png", "photo3.png"},  // past theirs
      {nullptr, "photo", "jpg", "photo.jpg"},   // another extension counts on its own
      {"photo5.png", "photo", "png", "photo4.png"},
      {nullptr, "photo", "png", "photo6.png"},  // taken since the last look
      {nullptr, "photo", "jpg", "photo1.jpg"},
      {nullptr, "", "", "zqtp.tmp"},
      {nullptr, "photo", "png", "photo7.png"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.expected);
    if (step.plant != nullptr) {
      plain.Write(step.plant, "theirs");
      remembered.Write(step.plant, "theirs");
    }
    EXPECT_EQ(create(plain, step.prefix, step.extension, nullptr), step.expected);
    EXPECT_EQ(create(remembered, step.prefix, step.extension, &numbers), step.expected);
  }
  // The skipped planted file keeps its content in the folder that uses remembered numbers.
  EXPECT_EQ(ScratchFolder::Read(remembered / "photo5.png"), "theirs");

  // Past the last number nothing is tried, as when every name is taken.
  numbers.Next(remembered / "photo", "png") = 9999;
  EXPECT_EQ(create(remembered, "photo", "png", &numbers), "photo9999.png");
  // After 9999 no further number is tried, and the failure reads like a folder where every name is
  // taken.
  EXPECT_EQ(create(remembered, "photo", "png", &numbers), "(none)");
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  // Overwriting takes the first name, whatever was remembered.
  std::string created;
  // With overwrite, the unnumbered name is used and the stored number plays no part.
  EXPECT_TRUE(FileUtils::CreateTempFileInFolder(remembered.Path(), "photo", "png", &created, TRUE,
                                                FILE_ATTRIBUTE_NORMAL, &numbers)
                  .IsOpen());
  EXPECT_EQ(created, remembered / "photo.png");
}

// doc.txt is a symbolic link to another file. Without overwrite its name counts as taken; with
// overwrite the create fails instead of writing through the link.
TEST(FileUtilsTempFiles, CreateTempFileSkipsAPlantedSymbolicLink) {
  ScratchFolder scratch;
  const std::string target = scratch.Write("victim.txt", "keep me");
  std::filesystem::create_symlink(target, scratch / "doc.txt");
  std::string created;
  CFile file = FileUtils::CreateTempFileInFolder(scratch.Path(), "doc", "txt", &created, FALSE, FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(created, scratch.Path() + "/doc1.txt");
  CFile overwriting = FileUtils::CreateTempFileInFolder(scratch.Path(), "doc", "txt", &created, TRUE, 0x80);
  EXPECT_FALSE(overwriting.IsOpen());
  // The link's target still holds its original bytes after the refused overwrite.
  EXPECT_EQ(ScratchFolder::Read(target), "keep me");
}

// CreateTempFile puts prefix.extension, unnumbered when free, in the private folder, with read and
// write rights for the owner only.
TEST(FileUtilsTempFiles, CreateTempFileUsesThePrivateFolder) {
  ScratchFolder scratch;
  std::string created;
  CFile file = FileUtils::CreateTempFile("letter", "doc", &created, FALSE, FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(created, scratch / ("zq-" + std::to_string(geteuid()) + "/letter.doc"));
  struct stat info {};
  // stat needs the system form of the path, not the one CreateTempFile reported.
  ASSERT_EQ(stat(ZqFile::ToSystemPath(created).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A folder that does not exist gives ERROR_PATH_NOT_FOUND rather than a name clash, and the
// out-name is left as it was.
TEST(FileUtilsTempFiles, CreateTempFileInAMissingFolderReportsPathNotFound) {
  ScratchFolder scratch;
  std::string created = "unchanged";
  CFile file =
      FileUtils::CreateTempFileInFolder(scratch / "absent", "doc", "txt", &created, FALSE, FILE_ATTRIBUTE_NORMAL);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(created, "unchanged");
}

TEST(FileUtilsTempFiles, GetTempFileNameNumbersAfterTheExtension) {
  ScratchFolder scratch;
  // The number goes after the extension, and a name that already ends in ".doc" does not get it
  // twice. Numbering starts at 1, not at the unnumbered name.
  EXPECT_EQ(FileUtils::GetTempFileName("letter.doc", "doc", scratch.Path()), scratch.Path() + "/letter.doc1");
  scratch.Write("letter.doc1", "");
  scratch.Write("letter.doc2", "");
  // letter.doc1 and letter.doc2 exist, so the next free name is letter.doc3.
  EXPECT_EQ(FileUtils::GetTempFileName("letter", "doc", scratch.Path()), scratch.Path() + "/letter.doc3");
  EXPECT_FALSE(std::filesystem::exists(scratch / "letter.doc3"));  // the caller creates it
  // An empty folder means the private temporary folder.
  const std::string inTemp = FileUtils::GetTempFileName("ZqWordDoc", "wrd", "");
  EXPECT_EQ(inTemp, FileUtils::CombinePaths(FileUtils::GetTempFolderPath(), "ZqWordDoc.wrd1"));
}

class FileUtilsByteArrays : public ::testing::Test {
 protected:
  // Builds a header as the tests expect it: one version byte, then the time in 8 bytes, least
  // significant first. For example, time 0x0102 gives bytes[1] = 0x02 and bytes[2] = 0x01.
  static std::vector<BYTE> Header(BYTE version, uint64_t time) {
    std::vector<BYTE> bytes{version};
    for (int i = 0; i < 8; ++i)
      bytes.push_back(static_cast<BYTE>(time >> (8 * i)));
    return bytes;
  }
  // Reads the 8 time bytes back from the top byte (index 8) down, the reverse of Header.
  static uint64_t HeaderTime(const std::vector<BYTE>& bytes) {
    uint64_t time = 0;
    for (int i = 8; i >= 1; --i)
      time = (time << 8) | bytes[i];
    return time;
  }
  // EXPECT, not ASSERT, because a helper that returns a value cannot use ASSERT. A failed read is
  // reported and the test goes on.
  static uint64_t LastWriteTime(const std::string& path) {
    FILETIME time;
    EXPECT_TRUE(ZqFile::GetFileLastWriteTime(path, time));
    return ZqFile::FileTimeToUInt64(time);
  }

  ScratchFolder scratch;
};

// A file read with a header gives version 2, then the file's last write time, then the whole
// content from the start, whatever the current position was. The size is 1 + 8 + 3 = 12.
TEST_F(FileUtilsByteArrays, ReadsAFileBehindADatedHeader) {
  const std::string path = scratch.Write("three.bin", "abc");
  FILETIME date;
  ASSERT_TRUE(ZqFile::TimeToFileTime(1600000000, date));
  ASSERT_TRUE(ZqFile::SetFileLastWriteTime(path, date));

  CFile file(path, CFile::modeRead | CFile::shareDenyNone);
  file.Seek(2, CFile::begin);
  const std::vector<BYTE> bytes = FileUtils::ReadFileForByteArray(file, TRUE, nullptr);
  ASSERT_EQ(bytes.size(), 12u);
  EXPECT_EQ(bytes[0], 2);
  EXPECT_EQ(HeaderTime(bytes), ZqFile::FileTimeToUInt64(date));
  EXPECT_EQ(std::string(bytes.begin() + 9, bytes.end()), "abc");
  // The file position is put back to where the caller left it.
  EXPECT_EQ(file.GetPosition(), 2u);  // restored

  EXPECT_EQ(FileUtils::ReadFileForByteArray(file, FALSE, nullptr), std::vector<BYTE>({'a', 'b', 'c'}));
  // A file that has its own modified date refuses a date passed in.
  EXPECT_EQ(ExceptionText([&] { FileUtils::ReadFileForByteArray(file, TRUE, &date); }),
            "FileUtils::LoadFileIntoSafeArrayOfBytes: A modified date already exists for this file so a date may "
            "not be passed in!");
}

// A memory file has no date of its own, so the header takes the given date, or the current time
// when none is given. The size is 9 + 2 = 11.
TEST_F(FileUtilsByteArrays, AMemoryFileTakesTheGivenDateOrNow) {
  const BYTE content[] = {1, 2};
  CMemFile file(content, sizeof content);
  FILETIME date = ZqFile::FileTimeFromUInt64(0x0123456789ABCDEFULL);
  std::vector<BYTE> bytes = FileUtils::ReadFileForByteArray(file, TRUE, &date);
  ASSERT_EQ(bytes.size(), 11u);
  EXPECT_EQ(HeaderTime(bytes), 0x0123456789ABCDEFULL);

  const uint64_t before = ZqFile::FileTimeToUInt64(ZqFile::GetSystemTimeAsFileTime());
  bytes = FileUtils::ReadFileForByteArray(file, TRUE, nullptr);
  // The header time must lie between clock readings taken before and after the call.
  EXPECT_GE(HeaderTime(bytes), before);
  EXPECT_LE(HeaderTime(bytes), ZqFile::FileTimeToUInt64(ZqFile::GetSystemTimeAsFileTime()));

  CMemFile empty;
  // An empty file read without a header gives an empty vector.
  EXPECT_TRUE(FileUtils::ReadFileForByteArray(empty, FALSE, nullptr).empty());
}

TEST_F(FileUtilsByteArrays, CreateFileFromMemoryWritesAndDatesTheFile) {
  const std::string path = scratch / "out.bin";
  const BYTE plain[] = {'x', 'y'};
  // Without a header flag, the bytes are written exactly as given.
  FileUtils::CreateFileFromMemory(path, plain, sizeof plain, FALSE);
  EXPECT_EQ(ScratchFolder::Read(path), "xy");

  FILETIME date;
  ASSERT_TRUE(ZqFile::TimeToFileTime(1500000000, date));
  // With a version 2 header, the 9 header bytes are cut off and the rest is written. The time is
  // applied exactly; the offset of 1234500 in 100 ns units keeps sub-second parts that a
  // whole-second round trip would lose.
  std::vector<BYTE> v2 = Header(2, ZqFile::FileTimeToUInt64(date) + 1234500);
  v2.push_back('z');
  FileUtils::CreateFileFromMemory(path, v2.data(), static_cast<DWORD>(v2.size()), TRUE);
  EXPECT_EQ(ScratchFolder::Read(path), "z");
  EXPECT_EQ(LastWriteTime(path), ZqFile::FileTimeToUInt64(date) + 1234500);

  // A header with nothing behind it makes an empty, dated file.
  const std::vector<BYTE> headerOnly = Header(2, ZqFile::FileTimeToUInt64(date));
  // Size 9 is the header alone.
  FileUtils::CreateFileFromMemory(path, headerOnly.data(), 9, TRUE);
  EXPECT_EQ(ScratchFolder::Read(path), "");
  EXPECT_EQ(LastWriteTime(path), ZqFile::FileTimeToUInt64(date));
}

TEST_F(FileUtilsByteArrays, VersionOneTimesKeepTheirInstantInEverySeason) {
  const char* oldZone = getenv("TZ");
  const std::optional<std::string> saved = oldZone ? std::optional<std::string>(oldZone) : std::nullopt;
  // A zone with daylight saving time, so that any local-time conversion would shift one of the two
  // instants.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  const std::string path = scratch / "dated.bin";
  // A version 1 header holds seconds, and both in winter and in summer they must become the same
  // file time that TimeToFileTime gives.
  for (int64_t seconds : {1704110400LL, 1719835200LL}) {  // winter and summer
    std::vector<BYTE> data = Header(1, static_cast<uint64_t>(seconds));
    data.push_back('a');
    FileUtils::CreateFileFromMemory(path, data.data(), static_cast<DWORD>(data.size()), TRUE);
    FILETIME expected;
    ASSERT_TRUE(ZqFile::TimeToFileTime(seconds, expected));
    EXPECT_EQ(LastWriteTime(path), ZqFile::FileTimeToUInt64(expected)) << seconds;
    EXPECT_EQ(ScratchFolder::Read(path), "a");
  }
  if (saved)
    setenv("TZ", saved->c_str(), 1);
  else
    unsetenv("TZ");
  // tzset again so the restored TZ takes effect for later tests.
  tzset();
}

TEST_F(FileUtilsByteArrays, CreateFileFromMemoryRefusesBadHeaders) {
  const std::string path = scratch / "bad.bin";
  // Version 3 is unsupported.
  const std::vector<BYTE> v3 = Header(3, 0);
  EXPECT_EQ(ExceptionText([&] { FileUtils::CreateFileFromMemory(path, v3.data(), 9, TRUE); }),
            "FileUtils::CreateFileFromMemory: Given data contains an unsupported fileinfo version (3)");
  // The target file has already been created by the time the version is checked, so it is left
  // behind empty.
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);

  const std::string untouched = scratch.Write("short.bin", "keep");
  // Fewer than 9 bytes fail before the file is opened, so the existing content stays.
  EXPECT_EQ(ExceptionText([&] { FileUtils::CreateFileFromMemory(untouched, v3.data(), 8, TRUE); }),
            "FileUtils::CreateFileFromMemory: Given data is too short for the fileinfo header (8 bytes)");
  EXPECT_EQ(ScratchFolder::Read(untouched), "keep");

  const std::vector<BYTE> farFuture = Header(1, 0x7FFFFFFFFFFFFFFFULL);
  // A time too large to set on the file makes the call raise a CFileException.
  EXPECT_THROW(FileUtils::CreateFileFromMemory(path, farFuture.data(), 9, TRUE), CFileException);

  // A target whose folder does not exist raises on create, even without a header.
  EXPECT_THROW(FileUtils::CreateFileFromMemory(scratch / "missing/x.bin", v3.data(), 9, FALSE), CFileException);
}

TEST_F(FileUtilsByteArrays, RoundTripKeepsBytesAndDate) {
  // The length is given so that the leading zero byte and the other control bytes are kept in the
  // string.
  const std::string source = scratch.Write("source.bin", std::string("\0\1\2\3 data", 9));
  FILETIME date;
  ASSERT_TRUE(ZqFile::TimeToFileTime(1234567890, date));
  ASSERT_TRUE(ZqFile::SetFileLastWriteTime(source, date));
  CFile file(source, CFile::modeRead | CFile::shareDenyNone);
  const std::vector<BYTE> bytes = FileUtils::ReadFileForByteArray(file, TRUE, nullptr);
  const std::string copy = scratch / "copy.bin";
  FileUtils::CreateFileFromMemory(copy, bytes.data(), static_cast<DWORD>(bytes.size()), TRUE);
  EXPECT_EQ(ScratchFolder::Read(copy), ScratchFolder::Read(source));
  // Bytes and date survive being read with a header and written back from it.
  EXPECT_EQ(LastWriteTime(copy), ZqFile::FileTimeToUInt64(date));
}

}  // namespace
