// Tests of the worker run as a process: start-up, the private folder, old logs and exit code 1.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "nonreleased/zqtsaddin/zqtsaddinstub/workerprocess_testing.h"

namespace {

using namespace WorkerProcessTesting;

// The worker is started with empty input, which ends it with 0 after start-up; start-up must
// delete only the general logs named ZqLog_*.log that are at least three days old (259200 = 3 ×
// 86400 seconds, so 259000 is 200 seconds short and stays), and leave other names and extensions
// alone.
TEST_F(WorkerProcessTest, OldGeneralLogsGoAtStartUpAndTheNewOneIsPrivate) {
  ASSERT_EQ(mkdir(PrivateFolder().c_str(), 0700), 0);
  ASSERT_EQ(mkdir(WorkingFolder().c_str(), 0700), 0);
  const time_t now = time(nullptr);
  struct Planted {
    const char* name;
    time_t age;
    bool stays;
  };
  const Planted planted[] = {
      {"ZqLog_20200101T000000_1.log", 259200, false},  // exactly three days
      {"ZqLog_old.log", 3000000, false},
      {"ZqLog_young.log", 259000, true},
      {"ZqLog_old.txt", 3000000, true},
      {"other.log", 3000000, true},
  };
  for (const Planted& file : planted) {
    const std::string path = WorkingFolder() + "/" + file.name;
    WriteFile(path, "x");
    // Both the access and the modification time are set to the planted age; utimensat takes them
    // in that order.
    const timespec times[2] = {{now - file.age, 0}, {now - file.age, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  // Run writes the empty input to a file, and reaching its end is what ends the worker.
  const RunResult result = Run("");
  EXPECT_EQ(result.exitCode, 0);
  for (const Planted& file : planted)
    EXPECT_EQ(access((WorkingFolder() + "/" + file.name).c_str(), F_OK) == 0, file.stays) << file.name;
  ASSERT_FALSE(result.logPath.empty());
  struct stat info {};
  ASSERT_EQ(stat(result.logPath.c_str(), &info), 0);
  // The 07777 mask also keeps the set-id and sticky bits, so any of them fails the check, as does
  // any group or other bit.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

struct StartUpCase {
  const char* name;
  int folderMode;        // the private folder made beforehand with this mode, or 0
  bool folderIsSymlink;  // the private folder is a link to a folder of ours
  bool closeInput;
  const char* why;  // the reason standard error gives after the folder's path, or null for nothing there
};

class FailedStartUpTest : public WorkerProcessTest, public testing::WithParamInterface<StartUpCase> {};

// Each case ends with 1, and no working folder may appear, neither in the private folder nor
// behind the link.
TEST_P(FailedStartUpTest, EndsWithOneBeforeTouchingAnything) {
  const StartUpCase& c = GetParam();
  if (c.folderMode) {
    ASSERT_EQ(mkdir(PrivateFolder().c_str(), 0700), 0);
    // chmod follows mkdir because the mode given to mkdir is narrowed by the umask, while chmod
    // sets it exactly.
    ASSERT_EQ(chmod(PrivateFolder().c_str(), c.folderMode), 0);
  }
  if (c.folderIsSymlink) {
    ASSERT_EQ(mkdir((tmpdir + "/elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(symlink((tmpdir + "/elsewhere").c_str(), PrivateFolder().c_str()), 0);
  }
  RunOptions options;
  options.closeInput = c.closeInput;
  const RunResult result = Run("", options);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.output, "Fatal Error: MFC initialization failed\r\n");
  EXPECT_EQ(
      result.errors,
      c.why ? "Fatal Error: the private temporary folder " + PrivateFolder() + " is refused: " + c.why + "\n" : "");
  EXPECT_NE(access(WorkingFolder().c_str(), F_OK), 0);
  EXPECT_NE(access((tmpdir + "/elsewhere/ZqTSAddin").c_str(), F_OK), 0);
}

// Each case is named by its name field, so a failure names its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedStartUpTest,
    testing::Values(StartUpCase{"PrivateFolderOpenToOthers", 0755, false, false, "its mode is 0755, not 0700"},
                    StartUpCase{"PrivateFolderTooClosed", 0500, false, false, "its mode is 0500, not 0700"},
                    StartUpCase{"PrivateFolderIsASymlink", 0, true, false, "it is a symbolic link"},
                    StartUpCase{"NoStandardInput", 0, false, true, nullptr}),
    [](const testing::TestParamInfo<StartUpCase>& info) { return std::string(info.param.name); });

}  // namespace
