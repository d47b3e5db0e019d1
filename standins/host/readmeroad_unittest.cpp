// The README's road by hand, run as it stands: each shell block of that section, read from README.md, in a scratch
// folder of its own, must print what its comments promise.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file/scratchfolder_testing.h"
#include "platform/process/processrunner_testing.h"

namespace {

// The "```sh" blocks of the README's section whose heading is `heading`.
std::vector<std::string> ShellBlocksOfSection(const std::string& readme, const std::string& heading) {
  std::vector<std::string> blocks;
  std::istringstream lines(readme);
  std::string line;
  bool inSection = false;
  bool inBlock = false;
  while (std::getline(lines, line)) {
    if (!inBlock && line.rfind("## ", 0) == 0) {
      inSection = line == "## " + heading;
      continue;
    }
    if (!inSection)
      continue;
    if (!inBlock && line == "```sh") {
      inBlock = true;
      blocks.emplace_back();
    } else if (inBlock && line.rfind("```", 0) == 0) {
      inBlock = false;
    } else if (inBlock) {
      blocks.back() += line + "\n";
    }
  }
  return blocks;
}

// What a block's comments promise: the lines its calls print ("# prints X"), in order, and whether one of them
// ends in a SOAP fault ("# a SOAP fault ...").
struct Promises {
  std::vector<std::string> printed;
  bool fault = false;
};

Promises PromisesOf(const std::string& block) {
  Promises promises;
  const std::regex prints(R"(#\s+prints\s+([^\s:,]+))");
  const std::regex fault(R"(#\s+a SOAP fault)");
  std::istringstream lines(block);
  std::string line;
  std::smatch match;
  while (std::getline(lines, line)) {
    if (std::regex_search(line, match, prints))
      promises.printed.push_back(match[1]);
    else if (std::regex_search(line, fault))
      promises.fault = true;
  }
  return promises;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);)
    lines.push_back(line);
  return lines;
}

// Each block runs with bash in a scratch folder whose "build" leads to this build tree, with a runtime folder,
// temporary folder, HOME and XDG_CONFIG_HOME of its own (the blocks make their own runtime folder below TMPDIR).
TEST(ReadmeRoad, EachBlockPrintsWhatItsCommentsPromise) {
  const std::vector<std::string> blocks = ShellBlocksOfSection(ScratchFolder::Read(ZQ_README), "The road by hand");
  // The two blocks: the plain machine's road, then a document through the Word stand-in.
  ASSERT_EQ(blocks.size(), 2u);
  for (size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE("block " + std::to_string(i + 1) + " of the road by hand:\n" + blocks[i]);
    ScratchFolder scratch;
    std::filesystem::create_directory_symlink(ZQ_BUILD_TREE, scratch / "build");
    for (const char* folder : {"runtime", "tmp", "home", "config"})
      std::filesystem::create_directory(scratch / folder);
    std::filesystem::permissions(scratch / "runtime", std::filesystem::perms::owner_all);
    const std::string script = scratch.Write("road.sh", blocks[i]);

    ZqTesting::ProcessOptions options;
    options.arguments = {"/bin/bash", script};
    options.environment.Set("XDG_RUNTIME_DIR", scratch / "runtime")
        .Set("TMPDIR", scratch / "tmp")
        .Set("HOME", scratch / "home")
        .Set("XDG_CONFIG_HOME", scratch / "config")
        .Unset("XDG_DATA_HOME");
    options.folder = scratch.Path();
    ZqTesting::ChildProcess road(std::move(options));
    const ZqTesting::ProcessEnd end = road.Wait(ZqTesting::BoundForBuild(60000));

    const Promises promises = PromisesOf(blocks[i]);
    ASSERT_FALSE(promises.printed.empty());
    ASSERT_FALSE(end.timedOut) << end.output << end.errors;
    // The last command stops the relay, which fails when the relay is not running any more.
    EXPECT_EQ(end.exitCode, 0) << end.errors;
    EXPECT_EQ(Lines(end.output), promises.printed) << end.errors;
    if (promises.fault)
      EXPECT_TRUE(std::regex_search(end.errors, std::regex(R"(Error: .+\s+at \S+ line [0-9]+)"))) << end.errors;
    else
      EXPECT_EQ(end.errors.find("Error"), std::string::npos) << end.errors;
  }
}

}  // namespace
