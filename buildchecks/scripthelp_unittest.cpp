// Every script under scripts/ and .ci/run answers --help and -h with what it does, the environment it reads and its
// exit codes, and exits 0 without building or starting anything; a mistyped option or an argument a script does not
// take exits 2 before anything starts; a build check on a partly built tree names what is missing.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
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

// What a recording tool does after recording its call: by default it fails, so a script that got past its
// command line stops at its first tool.
using ToolBodies = std::map<std::string, std::string>;

class ScriptRun {
 public:
  explicit ScriptRun(const ToolBodies& bodies = {}) {
    std::filesystem::create_directory(m_scratch / "bin");
    for (const char* tool : kRecordingTools) {
      const auto body = bodies.find(tool);
      const std::string path =
          m_scratch.Write(std::string("bin/") + tool, "#!/bin/sh\necho \"$0 $*\" >>\"" + (m_scratch / "called") +
                                                          "\"\n" + (body != bodies.end() ? body->second : "exit 1\n"));
      chmod(path.c_str(), 0755);
    }
  }

  // Runs the script directly, as its help shows it run.
  ZqTesting::ProcessEnd Run(const std::filesystem::path& script, const std::vector<std::string>& arguments,
                            const std::map<std::string, std::string>& variables = {}) const {
    ZqTesting::ProcessOptions options;
    options.arguments = {script.string()};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.environment.Set("PATH", (m_scratch / "bin") + ":" + options.environment.Get("PATH"));
    // The plain build: a sanitizer build's script would judge its real tree's compiler by the fake one, and
    // start that tree afresh.
    options.environment.Unset("ZQ_SANITIZE").Unset("ZQ_JOBS");
    for (const auto& [name, value] : variables)
      options.environment.Set(name, value);
    options.folder = m_scratch.Path();
    return ZqTesting::ChildProcess(std::move(options)).Wait();
  }

  // What the recording tools were called with, one line a call.
  std::string Called() const { return ScratchFolder::Read(m_scratch / "called"); }
  const ScratchFolder& Scratch() const { return m_scratch; }

 private:
  ScratchFolder m_scratch;
};

// A script and the name its help shows it by.
struct Script {
  std::filesystem::path path;
  std::string name;
};

std::vector<Script> Scripts() {
  std::vector<Script> scripts;
  for (const auto& entry : std::filesystem::directory_iterator(ZQ_SCRIPTS_FOLDER)) {
    const std::string extension = entry.path().extension().string();
    if (entry.is_regular_file() && (extension == ".sh" || extension == ".py"))
      scripts.push_back({entry.path(), "scripts/" + entry.path().filename().string()});
  }
  scripts.push_back({ZQ_CI_RUN, ".ci/run"});
  return scripts;
}

std::filesystem::path ScriptPath(const std::string& name) {
  return name == ".ci/run" ? std::filesystem::path(ZQ_CI_RUN)
                           : std::filesystem::path(ZQ_SCRIPTS_FOLDER) / name.substr(std::string("scripts/").size());
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ScriptHelp, EveryScriptIsExecutableAndAnswersHelpWithoutStartingAnything) {
  const std::vector<Script> scripts = Scripts();
  ASSERT_GT(scripts.size(), 1u);
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.name);
    struct stat info {};
    ASSERT_EQ(stat(script.path.c_str(), &info), 0);
    // Its help shows it run directly.
    EXPECT_EQ(info.st_mode & 0111, 0111u) << script.name << " is not executable (git update-index --chmod=+x)";
    const ScriptRun run;
    const ZqTesting::ProcessEnd help = run.Run(script.path, {"--help"});
    EXPECT_EQ(help.Code(), 0) << help.errors;
    EXPECT_TRUE(Contains(help.output, script.name + " ")) << help.output;
    for (const char* part : {"--help|-h", "Environment", "Exit codes"})
      EXPECT_TRUE(Contains(help.output, part)) << part << " in:\n" << help.output;
    const ZqTesting::ProcessEnd shortHelp = run.Run(script.path, {"-h"});
    EXPECT_EQ(shortHelp.Code(), 0);
    EXPECT_EQ(shortHelp.output, help.output);
    EXPECT_EQ(run.Called(), "");
  }
}

// A typo of --help is an unknown option: refused before install-deps, a build or a fuzz run starts.
TEST(ScriptHelp, EveryScriptRefusesAnUnknownOptionWithoutStartingAnything) {
  for (const Script& script : Scripts()) {
    SCOPED_TRACE(script.name);
    const ScriptRun run;
    const ZqTesting::ProcessEnd end = run.Run(script.path, {"--hlep"});
    EXPECT_EQ(end.Code(), 2) << end.errors;
    EXPECT_TRUE(Contains(end.errors, "unknown option: --hlep") || Contains(end.errors, "unknown argument: --hlep"))
        << end.errors;
    EXPECT_EQ(run.Called(), "");
  }
}

TEST(ScriptHelp, AnArgumentAScriptDoesNotTakeIsRefusedWithoutStartingAnything) {
  const struct {
    std::string script;
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      // Scripts that take no argument.
      {".ci/run", {"now"}, "unknown argument: now"},
      {"scripts/test.sh", {"now"}, "unknown argument: now"},
      {"scripts/check-format.sh", {"all"}, "unknown argument: all"},
      {"scripts/install-deps.sh", {"clang"}, "unknown argument: clang"},
      // fuzz.sh takes the seconds per target alone.
      {"scripts/fuzz.sh", {"ten"}, "not \"ten\""},
      {"scripts/fuzz.sh", {"0"}, "not \"0\""},
      {"scripts/fuzz.sh", {"10", "20"}, "one argument at most"},
      {"scripts/fuzz.sh", {"10", "--hlep"}, "one argument at most"},
      // run-example.sh takes zq-host call's arguments: --ns leads, anything else with "-" is a typo.
      {"scripts/run-example.sh", {"--ns", "imaging", "-v"}, "unknown option: -v"},
      {"scripts/run-example.sh", {"CheckMSWordInstalled", "--ns", "word"}, "unknown option: --ns"},
      {"scripts/pgcluster.sh", {"start", "now"}, "unknown argument: now"},
      {"scripts/pgcluster.sh", {"stop", "/tmp/zq-pgcluster.x", "now"}, "unknown argument: now"},
      {"scripts/check-includes.py", {"rules.txt", "-v"}, "unknown option: -v"},
      {"scripts/check-shipped.sh", {}, "no nm given"},
      {"scripts/check-shipped.sh", {"--build"}, "--build needs the build folder"},
      {"scripts/check-layercopies.sh", {"nm", "file", "--", "-v"}, "unknown option: -v"},
      {"scripts/check-loads.sh", {"program", "-v"}, "unknown option: -v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script + " " + testing::PrintToString(c.arguments));
    const ScriptRun run;
    const ZqTesting::ProcessEnd end = run.Run(ScriptPath(c.script), c.arguments);
    EXPECT_EQ(end.Code(), 2) << end.errors;
    EXPECT_TRUE(Contains(end.errors, c.error)) << end.errors;
    EXPECT_EQ(run.Called(), "");
  }
}

// ZQ_JOBS sets the compile jobs of both scripts that build: every package is there, configuring succeeds, and the
// build (which the fake cmake fails) shows the jobs it was given.
TEST(ScriptHelp, TheScriptsThatBuildTakeTheirJobsFromZqJobs) {
  const ToolBodies bodies = {
      {"dpkg-query", "printf 'install ok installed'\n"},
      {"cmake", "[ \"$1\" = --build ] && exit 1\nexit 0\n"},
  };
  for (const char* script : {"scripts/test.sh", "scripts/run-example.sh"}) {
    SCOPED_TRACE(script);
    const ScriptRun run(bodies);
    const ZqTesting::ProcessEnd end = run.Run(ScriptPath(script), {}, {{"ZQ_JOBS", "2"}});
    EXPECT_EQ(end.Code(), 1) << end.errors;
    EXPECT_TRUE(Contains(run.Called(), "/cmake --build build -j 2")) << run.Called();
  }
}

// On a partly built tree (scripts/run-example.sh builds three programs) the build checks name the files not built
// yet and the command that builds them, before nm or ldd reads anything.
TEST(ScriptHelp, ABuildCheckOnAPartlyBuiltTreeNamesWhatIsMissingAndHowToBuildIt) {
  const ScriptRun run;
  std::filesystem::create_directory(run.Scratch() / "build");
  const std::string built = run.Scratch().Write("build/zq-host", "built");
  const std::string archive = run.Scratch() / "build/platform/file/libzqp_file_testing.a";
  const std::string layer = run.Scratch() / "build/platform/file/libzqp_file.so";
  const std::string relay = run.Scratch() / "build/standins/relay/zqtsaddin-relay";
  const std::string build = run.Scratch() / "build";
  const struct {
    std::string script;
    std::vector<std::string> arguments;
    std::vector<std::string> errors;
  } cases[] = {
      {"scripts/check-shipped.sh",
       {"--build", build, "nm", built, "--", archive},
       {"1 of the files to check are not built yet:\n  " + archive + "\n"}},
      {"scripts/check-layercopies.sh",
       {"--build", build, "nm", built, relay, "--", layer},
       {"2 of the files to check are not built yet:\n  " + relay + "\n  " + layer + "\n"}},
      {"scripts/check-loads.sh", {"--build", build, relay, "pq"}, {relay + " is not built yet"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const ZqTesting::ProcessEnd end = run.Run(ScriptPath(c.script), c.arguments);
    EXPECT_EQ(end.Code(), 1) << end.errors;
    for (const std::string& error : c.errors)
      EXPECT_TRUE(Contains(end.errors, error)) << end.errors;
    EXPECT_TRUE(Contains(end.errors, "build the whole tree first: cmake --build " + build + "\n")) << end.errors;
  }
  EXPECT_EQ(run.Called(), "");
}

}  // namespace
