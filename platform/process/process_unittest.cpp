// Tests of starting programs and of splitting Windows command lines.
#include "platform/process/process.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file/scratchfolder_testing.h"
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

bool WaitForFile(const std::string& path) { return ZqTesting::WaitForFile(path, 10000); }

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

}  // namespace
