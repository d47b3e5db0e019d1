// Tests of the general log of the ZqUtils stand-in.
#include "platform/zqutils/zqutils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/file/scratchfolder_testing.h"

namespace {

// TearDown clears the log path, which closes the open log file, so later tests do not log into a
// removed scratch folder.
class ZqUtilsLogTest : public testing::Test {
 protected:
  void TearDown() override { SetLogFilePathName(""); }
  ScratchFolder scratch;
  // Initialized after scratch because members are initialized in declaration order.
  const std::string folder = scratch.Path();
};

TEST_F(ZqUtilsLogTest, WritesFormattedLinesToAPrivateFile) {
  const std::string path = folder + "/general.log";
  // The backslash is turned into "/", so the file appears at the slash path read below.
  SetLogFilePathName(folder + "\\general.log");
  EXPECT_GT(Log("Error %d attempting to delete file: %s", 5, "a.tmp"), 0);
  EXPECT_GT(Log("%s", "second"), 0);

  const std::string text = ScratchFolder::Read(path);
  EXPECT_NE(text.find("] Error 5 attempting to delete file: a.tmp\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] second\r\n"), std::string::npos) << text;
  // Each line starts with the "[" of its date-and-time prefix.
  EXPECT_EQ(text[0], '[');
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(ZqUtilsLogTest, LinesWithoutAPathAreDropped) {
  SetLogFilePathName("");
  EXPECT_EQ(Log("nowhere"), -1);
}

TEST_F(ZqUtilsLogTest, ASymbolicLinkInPlaceOfTheLogIsNotFollowed) {
  const std::string target = folder + "/target";
  { std::ofstream(target) << "keep"; }
  const std::string path = folder + "/general.log";
  // The log is opened with O_NOFOLLOW, so a symbolic link in its place makes Log return -1 and the
  // target keeps its bytes.
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  SetLogFilePathName(path);
  EXPECT_EQ(Log("secret"), -1);
  EXPECT_EQ(ScratchFolder::Read(target), "keep");
}

TEST_F(ZqUtilsLogTest, AnExistingLooseFileIsMadePrivate) {
  const std::string path = folder + "/general.log";
  { std::ofstream(path) << "old\r\n"; }
  // The existing file is reset to mode 0600 and appended to, so its old line still comes first.
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  SetLogFilePathName(path);
  EXPECT_GT(Log("new"), 0);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(ScratchFolder::Read(path).substr(0, 5), "old\r\n");
}

}  // namespace
