// Tests of starting programs and of splitting Windows command lines.
#include "platform/process/process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "platform/file/scratchfolder_testing.h"
#include "platform/process/process_testing.h"
#include "platform/process/processrunner_testing.h"
#include "platform/winerror/winerror.h"

namespace {

TEST(SplitCommandLine, FollowsTheWindowsRules) {
  struct Case {
    const char* line;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"prog a b", {"prog", "a", "b"}},
      {"\"C:\\Program Files\\p.exe\" -x", {"C:\\Program Files\\p.exe", "-x"}},
      {"C:\\dir\\\"p.exe a\" b", {"C:\\dir\\p.exe a", "b"}},  // the program's name keeps its backslashes
      {"p \"a b\"  c\td", {"p", "a b", "c", "d"}},
      {"p a\\\\b", {"p", "a\\\\b"}},
      {"p a\\\\\"b c\"", {"p", "a\\b c"}},
      {"p a\\\"b", {"p", "a\"b"}},
      {"p \"a\"\"b\"", {"p", "a\"b"}},
      {"p \"\"", {"p", ""}},
      {"p \"unterminated arg", {"p", "unterminated arg"}},
      {"p $HOME;rm -rf *|x>y", {"p", "$HOME;rm", "-rf", "*|x>y"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ZqProcess::SplitCommandLine(c.line), c.arguments) << c.line;
}

bool WaitForFile(const std::string& path) { return ZqTesting::WaitForFile(path, ZqTesting::BoundForBuild(10000)); }

TEST(StartProgram, PassesArgumentsWithoutAShell) {
  ScratchFolder scratch;
  const std::string odd = scratch / "a b;$(x)|*";
  ASSERT_TRUE(ZqProcess::StartProgram("/usr/bin/touch", {"touch", odd}));
  EXPECT_TRUE(WaitForFile(odd));
}

TEST(StartProgram, ReportsAProgramThatCannotStart) {
  ScratchFolder scratch;
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(ZqProcess::StartProgram(scratch / "missing", {}));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(ZqProcess::StartProgram("", {"x"}));
}

std::optional<ZqProcess::RunningProcess> FindProcess(pid_t id) {
  for (const ZqProcess::RunningProcess& process : ZqProcess::ListRunningProcesses()) {
    if (process.id == id)
      return process;
  }
  return std::nullopt;
}

TEST(ListRunningProcesses, ReadsEachProgramFileAndSkipsWhatItCannotRead) {
  // This test program, and a child started from a copy of a program whose path has a blank in it.
  const std::optional<ZqProcess::RunningProcess> self = FindProcess(getpid());
  ASSERT_TRUE(self);
  EXPECT_EQ(self->imagePath, std::filesystem::read_symlink("/proc/self/exe").string());

  ScratchFolder scratch;
  const std::string copy = scratch / "mirror dir";
  std::filesystem::create_directory(copy);
  std::filesystem::copy_file("/bin/cat", copy + "/MPRO.EXE");
  ZqTesting::ProcessOptions options;
  options.arguments = {copy + "/MPRO.EXE"};
  options.input = ZqTesting::Stream::Pipe();
  ZqTesting::ChildProcess child(std::move(options));
  // Once the copy echoes a line it runs as itself (not as the test program it was forked from).
  ASSERT_TRUE(child.WriteInput("ready\n"));
  ASSERT_EQ(child.ReadLine(), "ready\n");
  const std::optional<ZqProcess::RunningProcess> found = FindProcess(child.Pid());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->imagePath, copy + "/MPRO.EXE");
  child.CloseInput();
  EXPECT_EQ(child.Wait().Code(), 0);

  // Whatever cannot be read is left out, never listed with an empty path: another user's process (process 1, when it
  // is not ours and the test does not run as root) among them.
  struct stat first {};
  const bool othersFirst = stat("/proc/1", &first) == 0 && first.st_uid != getuid() && getuid() != 0;
  for (const ZqProcess::RunningProcess& process : ZqProcess::ListRunningProcesses()) {
    EXPECT_GT(process.id, 0);
    EXPECT_FALSE(process.imagePath.empty()) << process.id;
    if (othersFirst) {
      EXPECT_NE(process.id, 1);
    }
  }

  // A process that has ended but is not reaped yet has no program file to read.
  ZqTesting::ForkedChild zombie([] { return 0; });
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(zombie.Pid()), &info, WEXITED | WNOWAIT), 0);
  EXPECT_TRUE(std::filesystem::exists("/proc/" + std::to_string(zombie.Pid())));
  EXPECT_FALSE(FindProcess(zombie.Pid()));
  EXPECT_EQ(zombie.Wait().Code(), 0);
}

TEST(ListRunningProcesses, TestFormListsMadeUpProcessesAndRecordsStarts) {
  const std::vector<ZqProcess::RunningProcess> madeUp{{100, "/opt/Mirror/MPRO/Mpro.exe"}, {200, "/usr/bin/other"}};
  {
    ScopedRunningProcesses processes(madeUp);
    EXPECT_EQ(ZqProcess::ListRunningProcesses(), madeUp);
    processes.Set({});
    EXPECT_TRUE(ZqProcess::ListRunningProcesses().empty());
  }
  EXPECT_TRUE(FindProcess(getpid()));  // the real listing is back

  ScratchFolder scratch;
  const std::string marker = scratch / "started";
  {
    ScopedStartRecording starts;
    EXPECT_TRUE(ZqProcess::StartProgram("/usr/bin/touch", {"touch", marker}));
    EXPECT_TRUE(ZqProcess::StartProgram("/opt/Mirror/mpro/mpro.exe", {}));
    EXPECT_EQ(starts.Calls(), (std::vector<ZqProcess::StartRecorder::Call>{{"/usr/bin/touch", {"touch", marker}},
                                                                           {"/opt/Mirror/mpro/mpro.exe", {}}}));
    ScopedStartRecording failing(false);
    EXPECT_FALSE(ZqProcess::StartProgram("/usr/bin/touch", {"touch", marker}));
    EXPECT_EQ(failing.Calls().size(), 1u);
    EXPECT_EQ(starts.Calls().size(), 2u);
  }
  EXPECT_FALSE(std::filesystem::exists(marker));  // nothing was started
  ASSERT_TRUE(ZqProcess::StartProgram("/usr/bin/touch", {"touch", marker}));
  EXPECT_TRUE(WaitForFile(marker));
}

}  // namespace
