// Tests of ReplacementFile: a file replaced whole or not at all, its permission bits kept, what it refuses, and an
// entry that replaces whatever is in its place.
#include "platform/file/replacementfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "platform/file/scratchfolder_testing.h"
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
