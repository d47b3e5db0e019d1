// Every script under scripts/ answers --help and -h with what it does, the environment it reads and its exit codes,
// and exits 0 without building or starting anything.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/file/scratchfolder_testing.h"
#include "platform/process/processrunner_testing.h"

namespace {

// The tools a script builds, installs, formats or starts with: in the test they come first in PATH and record
// that they were called.
const char* const kRecordingTools[] = {"cmake",        "ctest", "ninja",   "apt-get", "dpkg-query",
                                       "clang-format", "clang", "clang++", "nm",      "ldd",
                                       "runuser",      "git",   "nproc",   "xargs",   "make"};

// Scripts that take no argument besides --help refuse any other, so a mistyped --help starts nothing.
const std::set<std::string> kScriptsWithoutArguments = {"test.sh", "check-format.sh", "install-deps.sh"};

class ScriptRun {
 public:
  ScriptRun() {
    std::filesystem::create_directory(m_scratch / "bin");
    for (const char* tool : kRecordingTools) {
      const std::string path = m_scratch.Write(
          std::string("bin/") + tool, "#!/bin/sh\necho \"$0 $*\" >>\"" + (m_scratch / "called") + "\"\nexit 1\n");
      chmod(path.c_str(), 0755);
    }
  }

  ZqTesting::ProcessEnd Run(const std::filesystem::path& script, const std::string& argument) const {
    ZqTesting::ProcessOptions options;
    if (script.extension() == ".py")
      options.arguments = {ZQ_PYTHON3, script.string(), argument};
    else
      options.arguments = {script.string(), argument};
    options.environment.Set("PATH", (m_scratch / "bin") + ":" + options.environment.Get("PATH"));
    options.folder = m_scratch.Path();
    return ZqTesting::ChildProcess(std::move(options)).Wait();
  }

  // What the recording tools were called with, one line a call.
  std::string Called() const { return ScratchFolder::Read(m_scratch / "called"); }

 private:
  ScratchFolder m_scratch;
};

std::vector<std::filesystem::path> Scripts() {
  std::vector<std::filesystem::path> scripts;
  for (const auto& entry : std::filesystem::directory_iterator(ZQ_SCRIPTS_FOLDER)) {
    const std::string extension = entry.path().extension().string();
    if (entry.is_regular_file() && (extension == ".sh" || extension == ".py"))
      scripts.push_back(entry.path());
  }
  return scripts;
}

TEST(ScriptHelp, EveryScriptAnswersHelpWithoutStartingAnything) {
  const std::vector<std::filesystem::path> scripts = Scripts();
  ASSERT_FALSE(scripts.empty());
  for (const std::filesystem::path& script : scripts) {
    SCOPED_TRACE(script.string());
    const ScriptRun run;
    const ZqTesting::ProcessEnd help = run.Run(script, "--help");
    EXPECT_EQ(help.Code(), 0) << help.errors;
    EXPECT_NE(help.output.find("scripts/" + script.filename().string()), std::string::npos) << help.output;
    for (const char* part : {"--help|-h", "Environment", "Exit codes"})
      EXPECT_NE(help.output.find(part), std::string::npos) << part << " in:\n" << help.output;
    const ZqTesting::ProcessEnd shortHelp = run.Run(script, "-h");
    EXPECT_EQ(shortHelp.Code(), 0);
    EXPECT_EQ(shortHelp.output, help.output);
    EXPECT_EQ(run.Called(), "");
  }
}

TEST(ScriptHelp, AScriptWithoutArgumentsRefusesAnUnknownOneWithoutStartingAnything) {
  for (const std::string& name : kScriptsWithoutArguments) {
    SCOPED_TRACE(name);
    const ScriptRun run;
    const ZqTesting::ProcessEnd end = run.Run(std::filesystem::path(ZQ_SCRIPTS_FOLDER) / name, "--hlep");
    EXPECT_EQ(end.Code(), 2);
    EXPECT_NE(end.errors.find("unknown argument: --hlep"), std::string::npos) << end.errors;
    EXPECT_EQ(run.Called(), "");
  }
}

}  // namespace
