// Tests of ReplacementFile: a file replaced whole or not at all and flushed before it is in place, its permission
// bits kept, what it refuses, a file written in place where its folder refuses new files, the system's refusals
// read as the nearest cause, and an entry that replaces whatever is in its place.
#include "platform/file/replacementfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/file/file_testing.h"
#include "platform/file/filesystem.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/file/smallfilesystem_testing.h"
#include "platform/process/processrunner_testing.h"
#include "platform/winerror/winerror.h"

namespace {

// The names in a folder: no new file may be left beside the target.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(ReplacementFile, ReplacesWholeOnCommitAndOtherwiseLeavesTheOldFile) {
  struct Case {
    const char* name;
    std::optional<mode_t> existing;  // the old file's mode, none for no file
    std::string written;
    bool commit;
    std::optional<std::string> after;  // the target's content, none for no file
    mode_t mode;                       // the target's mode after
  };
  const Case cases[] = {
      {"replaced, its bits kept", 0640, "new content", true, "new content", 0640},
      {"replaced, read-only to others", 0604, "new content", true, "new content", 0604},
      {"made where none was", std::nullopt, "new content", true, "new content", 0600},
      {"abandoned half-way", 0644, "half", false, "old content", 0644},
      {"abandoned with no old file", std::nullopt, "half", false, std::nullopt, 0},
      {"empty over an old file", 0644, "", true, "old content", 0644},
      {"empty where none was", std::nullopt, "", true, "", 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    const std::string target = scratch / "letter.doc";
    if (c.existing) {
      scratch.Write("letter.doc", "old content");
      chmod(target.c_str(), *c.existing);
    }
    {
      ZqFile::ReplacementFile file(target);
      EXPECT_NE(file.TemporaryPath().find(scratch.Path() + "/."), std::string::npos) << file.TemporaryPath();
      // Until the commit the old file is what readers see.
      file.Write(c.written.data(), static_cast<UINT>(c.written.size()));
      EXPECT_EQ(std::filesystem::exists(target), c.existing.has_value());
      if (c.existing) {
        EXPECT_EQ(ScratchFolder::Read(target), "old content");
      }
      if (c.commit)
        file.Commit();
    }
    EXPECT_EQ(Names(scratch.Path()), c.after ? std::set<std::string>{"letter.doc"} : std::set<std::string>{});
    if (c.after) {
      EXPECT_EQ(ScratchFolder::Read(target), *c.after);
      EXPECT_EQ(ModeOf(target), c.mode);
    }
  }
}

// A user's file reaches the disk before its name points at it, and the name
// after the rename; a cache entry, which can be made again, waits for neither.
TEST(ReplacementFile, AUserFileIsFlushedBeforeTheRenameAndItsFolderAfter) {
  using Target = ZqFile::ReplacementFile::Target;
  struct Case {
    const char* name;
    Target target;
    bool flushed;
  };
  const Case cases[] = {{"a user's file", Target::userFile, true}, {"a cache entry", Target::entry, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    const std::string target = scratch.Write("letter.doc", "old content");
    ZqFile::ScopedReplacementSteps steps;
    ZqFile::ReplacementFile file(target, c.target);
    const std::string temporary = file.TemporaryPath();
    file.Write("new content", 11);
    file.Commit();
    std::vector<std::string> expected = {"rename " + temporary + " " + target};
    if (c.flushed)
      expected = {"flush " + temporary, expected[0], "flush folder " + scratch.Path()};
    EXPECT_EQ(steps.Steps(), expected);
    EXPECT_EQ(ScratchFolder::Read(target), "new content");
  }
}

TEST(ReplacementFile, RefusesWhatItMayNotReplaceAndNamesTheTarget) {
  struct Case {
    const char* name;
    void (*prepare)(const ScratchFolder&);
    const char* target;
    DWORD error;
    bool skipAsRoot;  // root may write any file
  };
  const Case cases[] = {
      {"a symbolic link", [](const ScratchFolder& s) { symlink((s / "other.doc").c_str(), (s / "t").c_str()); }, "t",
       ERROR_ACCESS_DENIED, false},
      {"a folder", [](const ScratchFolder& s) { mkdir((s / "t").c_str(), 0700); }, "t", ERROR_ACCESS_DENIED, false},
      {"a read-only file",
       [](const ScratchFolder& s) {
         s.Write("t", "old content");
         chmod((s / "t").c_str(), 0400);
       },
       "t", ERROR_ACCESS_DENIED, true},
      {"a missing folder", [](const ScratchFolder&) {}, "missing/t", ERROR_FILE_NOT_FOUND, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.skipAsRoot && geteuid() == 0)
      continue;
    ScratchFolder scratch;
    scratch.Write("other.doc", "other content");
    c.prepare(scratch);
    const std::set<std::string> before = Names(scratch.Path());
    const std::string target = scratch / c.target;
    try {
      ZqFile::ReplacementFile file(target);
      ADD_FAILURE() << "not refused";
    } catch (const CFileException& e) {
      EXPECT_EQ(static_cast<DWORD>(e.m_lOsError), c.error);
      EXPECT_EQ(e.m_strFileName, target);
    }
    EXPECT_EQ(Names(scratch.Path()), before);
    EXPECT_EQ(ScratchFolder::Read(scratch / "other.doc"), "other content");
  }
}

// A file another handle holds is not replaced, whether it was held before
// the new content was written or only when it is committed.
TEST(ReplacementFile, AFileAnotherHandleHoldsIsNotReplaced) {
  ScratchFolder scratch;
  const std::string target = scratch.Write("letter.doc", "old content");
  {
    CFile holder(target, CFile::modeRead | CFile::shareExclusive);
    try {
      ZqFile::ReplacementFile file(target);
      ADD_FAILURE() << "not refused";
    } catch (const CFileException& e) {
      EXPECT_EQ(static_cast<DWORD>(e.m_lOsError), ERROR_SHARING_VIOLATION);
    }
  }
  ZqFile::ReplacementFile file(target);
  file.Write("new", 3);
  {
    CFile holder(target, CFile::modeRead | CFile::shareDenyNone);
    EXPECT_THROW(file.Commit(), CFileException);
  }
  EXPECT_EQ(Names(scratch.Path()), std::set<std::string>{"letter.doc"});
  EXPECT_EQ(ScratchFolder::Read(target), "old content");
}

// A link put in the target's place while the new content was written is not
// replaced either: the commit checks again.
TEST(ReplacementFile, ACommitOverALinkThatAppearedIsRefused) {
  ScratchFolder scratch;
  const std::string target = scratch / "letter.doc";
  scratch.Write("other.doc", "other content");
  ZqFile::ReplacementFile file(target);
  file.Write("new", 3);
  ASSERT_EQ(symlink((scratch / "other.doc").c_str(), target.c_str()), 0);
  EXPECT_THROW(file.Commit(), CFileException);
  EXPECT_EQ(Names(scratch.Path()), (std::set<std::string>{"letter.doc", "other.doc"}));
  EXPECT_EQ(ScratchFolder::Read(target), "other content");
}

// Runs body in a forked child to which permissions apply (nobody, for root),
// whose temporary folder is one of the scratch folder's that it owns. body
// says what went wrong on standard error and answers non-zero.
ZqTesting::ProcessEnd RunUnprivileged(const ScratchFolder& scratch, const std::function<int()>& body) {
  const std::string tmp = scratch.MakeFolderForUnprivilegedChild("tmp");
  if (tmp.empty())
    return {};
  return ZqTesting::RunUnprivilegedInForkedChild([&] {
    setenv("TMPDIR", tmp.c_str(), 1);
    return body();
  });
}

// The checks of a forked child, which cannot report to the test directly.
int Failed(const std::string& what) {
  fprintf(stderr, "%s\n", what.c_str());
  return 1;
}

// The error text of what throws; empty when nothing is thrown.
std::string FileErrorOf(const std::function<void()>& what) {
  try {
    what();
  } catch (const CFileException& e) {
    char text[512] = {};
    e.GetErrorMessage(text, sizeof text);
    return text;
  }
  return "";
}

// Whether the file system of folder reserves room for a file (fallocate).
bool ReservingWorksIn(const std::string& folder) {
  const std::string probe = folder + "/reserve-probe";
  const int fd = open(probe.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  const bool works = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 4096) == 0;
  close(fd);
  unlink(probe.c_str());
  return works;
}

// A folder nobody may create files in, holding a file anybody may write:
// the content is made whole in a private spool first and only then written
// over the file in place, which keeps its name, inode and permission bits.
TEST(ReplacementFile, AFileInAFolderThatRefusesNewFilesIsWrittenInPlace) {
  struct Case {
    const char* name;
    std::string written;
    bool commit;
    rlim_t fileSizeLimit;  // 0: none; the spool cannot grow past it
    std::string error;     // the text thrown, "%1" standing for the file
    std::string after;
  };
  const std::string old = "old content, longer than the new";
  const bool reserves = [] {
    ScratchFolder probe;
    return ReservingWorksIn(probe.Path());
  }();
  const Case cases[] = {
      {"written over it and cut", "new content", true, 0, "", "new content"},
      {"longer than it", old + old, true, 0, "", old + old},
      {"empty: kept", "", true, 0, "", old},
      {"abandoned: kept", "half", false, 0, "", old},
      {"no room for the spool: kept", std::string(8192, 'x'), true, 4096, "Disk full while accessing %1.", old},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    const std::string folder = scratch / "locked";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string target = scratch.Write("locked/letter.doc", old);
    struct stat before {};
    ASSERT_EQ(chmod(target.c_str(), 0666), 0);
    ASSERT_EQ(stat(target.c_str(), &before), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    const ZqTesting::ProcessEnd end = RunUnprivileged(scratch, [&] {
      if (c.fileSizeLimit != 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{c.fileSizeLimit, c.fileSizeLimit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
          return Failed("no file size limit");
      }
      ZqFile::ScopedReplacementSteps steps;
      const std::string error = FileErrorOf([&] {
        ZqFile::ReplacementFile file(target);
        if (!file.WritesInPlace() || !file.TemporaryPath().empty())
          throw std::runtime_error("not written in place");
        file.Write(c.written.data(), static_cast<UINT>(c.written.size()));
        if (c.commit)
          file.Commit();
      });
      std::string expected = c.error;
      if (const size_t at = expected.find("%1"); at != std::string::npos)
        expected.replace(at, 2, target);
      if (error != expected)
        return Failed("error \"" + error + "\", expected \"" + expected + "\"");
      // Room made, written whole from the spool, then flushed; nothing else done.
      const bool written = c.commit && c.error.empty() && !c.written.empty();
      std::vector<std::string> expectedSteps;
      if (written && reserves)
        expectedSteps.push_back("reserve " + target);
      else if (written && c.written.size() > old.size())
        expectedSteps.push_back("grow " + target);
      if (written)
        expectedSteps.insert(expectedSteps.end(), {"write in place " + target, "flush " + target});
      if (steps.Steps() != expectedSteps)
        return Failed("other steps than expected, " + std::to_string(steps.Steps().size()));
      // The spool leaves nothing in the private temporary folder.
      std::string privateFolder;
      if (!ZqFile::GetPrivateTempFolder(privateFolder) || !std::filesystem::is_empty(privateFolder))
        return Failed("the private temporary folder is not empty");
      return 0;
    });
    chmod(folder.c_str(), 0755);
    EXPECT_EQ(end.Code(), 0) << "see the child's lines above";
    EXPECT_EQ(ScratchFolder::Read(target), c.after);
    EXPECT_EQ(Names(folder), std::set<std::string>{"letter.doc"});
    struct stat after {};
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0666u);
  }
}

// A write in place makes room for the new content before it overwrites the
// first byte of the old: a full disk stops it with the file as it was, byte
// for byte, and the room it took given back, whether the room is reserved or,
// where reserving is not supported, made by growing the file first. A content
// no longer than the file needs no new room.
TEST(ReplacementFile, AWriteInPlaceMakesRoomBeforeItOverwritesTheOldContent) {
  struct Case {
    const char* name;
    bool refuseReserving;
    size_t written;
    bool full;  // the file system filled but for a little more than a page
    std::vector<const char*> steps;
  };
  const Case cases[] = {
      {"reserved: no room, kept", false, 200000, true, {}},
      {"grown first: no room, kept", true, 200000, true, {}},
      {"reserved", false, 200000, false, {"reserve", "write in place", "flush"}},
      {"grown first", true, 200000, false, {"grow", "write in place", "flush"}},
      {"shorter on a full disk, reserved", false, 10000, true, {"reserve", "write in place", "flush"}},
      {"shorter on a full disk, not reserved", true, 10000, true, {"write in place", "flush"}},
  };
  const auto pattern = [](size_t length, char first, int kinds) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
      bytes[i] = static_cast<char>(first + static_cast<int>(i % kinds));
    return bytes;
  };
  const std::string old = pattern(40000, 'a', 26);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    const std::string folder = scratch / "locked";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    SmallFileSystem disk(folder, 512 * 1024, 16);
    if (!disk.Mounted()) {
      GTEST_SKIP() << "no file system can be mounted here";
    }
    const std::string target = scratch.Write("locked/letter.doc", old);
    ASSERT_EQ(chmod(target.c_str(), 0666), 0);
    if (c.full) {
      ASSERT_TRUE(disk.Fill("filler", 8 * 1024));
    }
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    struct statvfs before {};
    ASSERT_EQ(statvfs(folder.c_str(), &before), 0);
    const std::string content = pattern(c.written, '0', 10);
    const bool fails = c.steps.empty();
    const ZqTesting::ProcessEnd end = RunUnprivileged(scratch, [&] {
      ZqFile::ScopedReplacementSteps steps;
      if (c.refuseReserving)
        steps.RefuseReserving();
      const std::string error = FileErrorOf([&] {
        ZqFile::ReplacementFile file(target);
        if (!file.WritesInPlace())
          throw std::runtime_error("not written in place");
        file.Write(content.data(), static_cast<UINT>(content.size()));
        file.Commit();
      });
      const std::string expected = fails ? "Disk full while accessing " + target + "." : "";
      if (error != expected)
        return Failed("error \"" + error + "\", expected \"" + expected + "\"");
      std::vector<std::string> expectedSteps;
      for (const char* step : c.steps)
        expectedSteps.push_back(step + (" " + target));
      if (steps.Steps() != expectedSteps)
        return Failed("other steps than expected, " + std::to_string(steps.Steps().size()));
      return 0;
    });
    chmod(folder.c_str(), 0755);
    EXPECT_EQ(end.Code(), 0) << "see the child's lines above";
    EXPECT_TRUE(ScratchFolder::Read(target) == (fails ? old : content)) << "the file is not what it should be";
    if (fails) {
      struct statvfs after {};
      ASSERT_EQ(statvfs(folder.c_str(), &after), 0);
      EXPECT_EQ(after.f_bfree, before.f_bfree);
    }
  }
}

// Only a file the user may write is written in place: where the folder
// refuses new files, a read-only file is refused as before.
TEST(ReplacementFile, AReadOnlyFileInAFolderThatRefusesNewFilesIsRefused) {
  ScratchFolder scratch;
  const std::string folder = scratch / "locked";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string target = scratch.Write("locked/letter.doc", "old content");
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  const ZqTesting::ProcessEnd end = RunUnprivileged(scratch, [&] {
    const std::string error = FileErrorOf([&] { ZqFile::ReplacementFile file(target); });
    return error == "Access to " + target + " was denied." ? 0 : Failed("error \"" + error + "\"");
  });
  chmod(folder.c_str(), 0755);
  EXPECT_EQ(end.Code(), 0) << "see the child's lines above";
  EXPECT_EQ(ScratchFolder::Read(target), "old content");
}

// What the system refuses with a cause of its own reads as the nearest cause
// the file layer has, not as an unknown error: a file the system holds (a
// mount point: EBUSY) as a sharing violation, a write past the file size
// limit (EFBIG) as a full disk. The old file stays, nothing is left beside it.
TEST(ReplacementFile, TheSystemsRefusalsReadAsTheNearestCause) {
  constexpr int kMountRefused = 77;
  struct Case {
    const char* name;
    std::function<int(const std::string& target, const std::string& other)> prepare;
    const char* error;  // "%1" standing for the file
  };
  const Case cases[] = {
      {"a mount point",
       [](const std::string& target, const std::string& other) {
         // In a mount namespace of the child's own, gone with it.
         if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             mount(other.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
           return kMountRefused;
         return 0;
       },
       "A sharing violation occurred while accessing %1."},
      {"past the file size limit",
       [](const std::string&, const std::string&) {
         signal(SIGXFSZ, SIG_IGN);
         const rlimit limit{4096, 4096};
         return setrlimit(RLIMIT_FSIZE, &limit) == 0 ? 0 : Failed("no file size limit");
       },
       "Disk full while accessing %1."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    const std::string target = scratch.Write("letter.doc", "old content");
    const std::string other = scratch.Write("other.doc", "other content");
    const ZqTesting::ProcessEnd end = ZqTesting::RunInForkedChild([&] {
      if (const int prepared = c.prepare(target, other); prepared != 0)
        return prepared;
      const std::string content(8192, 'x');
      const std::string error = FileErrorOf([&] {
        ZqFile::ReplacementFile file(target);
        file.Write(content.data(), static_cast<UINT>(content.size()));
        file.Commit();
      });
      std::string expected = c.error;
      expected.replace(expected.find("%1"), 2, target);
      return error == expected ? 0 : Failed("error \"" + error + "\", expected \"" + expected + "\"");
    });
    if (end.Code() == kMountRefused) {
      GTEST_SKIP() << "mounting is refused here";
    }
    EXPECT_EQ(end.Code(), 0) << "see the child's lines above";
    EXPECT_EQ(ScratchFolder::Read(target), "old content");
    EXPECT_EQ(Names(scratch.Path()), (std::set<std::string>{"letter.doc", "other.doc"}));
  }
}

// An entry replaces whatever is at its path but a folder, always by a private
// file with exactly the new content.
TEST(ReplacementFile, AnEntryReplacesWhatIsInItsPlace) {
  struct Case {
    const char* name;
    void (*prepare)(const ScratchFolder&);
    std::string written;
  };
  const Case cases[] = {
      {"nothing", [](const ScratchFolder&) {}, "new content"},
      {"a file open to others",
       [](const ScratchFolder& s) {
         s.Write("t", "old content");
         chmod((s / "t").c_str(), 0644);
       },
       "new content"},
      {"a read-only file",
       [](const ScratchFolder& s) {
         s.Write("t", "old content");
         chmod((s / "t").c_str(), 0400);
       },
       "new content"},
      {"empty over a file", [](const ScratchFolder& s) { s.Write("t", "old content"); }, ""},
      {"a link, not what it leads to",
       [](const ScratchFolder& s) { symlink((s / "other.doc").c_str(), (s / "t").c_str()); }, "new content"},
      {"a FIFO", [](const ScratchFolder& s) { mkfifo((s / "t").c_str(), 0644); }, "new content"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    scratch.Write("other.doc", "other content");
    c.prepare(scratch);
    const std::string target = scratch / "t";
    {
      ZqFile::ReplacementFile file(target, ZqFile::ReplacementFile::Target::entry);
      file.Write(c.written.data(), static_cast<UINT>(c.written.size()));
      file.Commit();
    }
    EXPECT_EQ(Names(scratch.Path()), (std::set<std::string>{"other.doc", "t"}));
    EXPECT_EQ(ScratchFolder::Read(target), c.written);
    EXPECT_EQ(ModeOf(target), 0600u);
    EXPECT_EQ(ScratchFolder::Read(scratch / "other.doc"), "other content");
  }

  // A file another handle holds is replaced too.
  ScratchFolder scratch;
  const std::string target = scratch.Write("t", "old content");
  CFile holder(target, CFile::modeRead | CFile::shareExclusive);
  ZqFile::ReplacementFile file(target, ZqFile::ReplacementFile::Target::entry);
  file.Write("new", 3);
  file.Commit();
  EXPECT_EQ(ScratchFolder::Read(target), "new");
}

TEST(ReplacementFile, AnEntryOverAFolderFailsAtCommitAndLeavesNoNewFile) {
  ScratchFolder scratch;
  const std::string target = scratch / "t";
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  scratch.Write("t/inside", "kept");
  ZqFile::ReplacementFile file(target, ZqFile::ReplacementFile::Target::entry);
  file.Write("new", 3);
  try {
    file.Commit();
    ADD_FAILURE() << "not refused";
  } catch (const CFileException& e) {
    EXPECT_EQ(e.m_strFileName, target);
  }
  EXPECT_EQ(Names(scratch.Path()), std::set<std::string>{"t"});
  EXPECT_EQ(ScratchFolder::Read(scratch / "t/inside"), "kept");
}

}  // namespace
