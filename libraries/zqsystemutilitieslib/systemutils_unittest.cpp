// Tests of the system utilities: registry paths, starting programs, versions and module paths.
#include "libraries/zqsystemutilitieslib/systemutils.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "generated/zqbuildversion.h"
#include "libraries/errors/zqexception.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/process/processrunner_testing.h"
#include "platform/registry/registry_testing.h"

namespace {

// Each root's .reg file holds the key SOFTWARE\Zq with the value Where set to the root's own name,
// so a result shows which file was read.
class GetRegistryValueStringTest : public ::testing::Test {
 protected:
  GetRegistryValueStringTest() {
    for (const char* root : {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_DYN_DATA"})
      chmod(scratch.Write(std::string(root) + ".reg", std::string("[SOFTWARE\\Zq]\nWhere=") + root + "\n").c_str(),
            0644);
  }
  ScratchFolder scratch;
  // Declared after scratch, so it is made after the folder and removed before it.
  ScopedRegistryFolder registryFolder{scratch.Path()};
};

TEST_F(GetRegistryValueStringTest, KnowsOnlyTheLongRootNames) {
  struct Case {
    const char* path;
    const char* defaultValue;
    const char* result;
  };
  // Short or lower-case root names match no prefix and give empty text. A missing value gives the
  // default, while a missing key gives empty text even when a default is given.
  const Case cases[] = {
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Zq\\Where", "dflt", "HKEY_LOCAL_MACHINE"},
      {"HKEY_CURRENT_USER\\SOFTWARE\\Zq\\Where", "dflt", "HKEY_CURRENT_USER"},
      {"HKEY_DYN_DATA\\SOFTWARE\\Zq\\Where", "dflt", "HKEY_DYN_DATA"},
      {"HKLM\\SOFTWARE\\Zq\\Where", "dflt", ""},
      {"hkey_local_machine\\SOFTWARE\\Zq\\Where", "dflt", ""},
      {"HKEY_NOWHERE\\SOFTWARE\\Zq\\Where", "dflt", ""},
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Zq\\Missing", "dflt", "dflt"},
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Zq\\Missing", nullptr, ""},
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\NoKey\\Where", "dflt", ""},
      {"HKEY_USERS\\SOFTWARE\\Zq\\Where", "dflt", ""},  // that root has no file
      {"HKEY_LOCAL_MACHINE", "dflt", ""},
      {"", "dflt", ""},
      {nullptr, "dflt", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetRegistryValueString(c.path, c.defaultValue), c.result) << (c.path ? c.path : "(null)");
}

TEST_F(GetRegistryValueStringTest, EndsAtTheFirstZeroByte) {
  constexpr char kText[] = "[K]\nV=before\0after\n";
  // sizeof - 1 keeps the embedded zero byte and drops only the literal's terminator.
  chmod(scratch.Write("HKEY_CLASSES_ROOT.reg", std::string(kText, sizeof kText - 1)).c_str(), 0644);
  EXPECT_EQ(GetRegistryValueString("HKEY_CLASSES_ROOT\\K\\V", ""), "before");
}

// LaunchProcess does not wait, so the test polls for the file the program makes.
bool WaitForFile(const std::string& path) { return ZqTesting::WaitForFile(path, ZqTesting::BoundForBuild(10000)); }

TEST(LaunchProcess, SplitsTheCommandLineWithoutAShell) {
  ScratchFolder scratch;
  const std::string quoted = scratch / "two words";
  const std::string plain = scratch / "x;y";
  // The quoted path with a space must arrive as one argument. "x;y" also stays one argument,
  // because no shell reads the ';'.
  const std::string commandLine = "touch \"" + quoted + "\" " + plain;
  LaunchProcess("/usr/bin/touch", commandLine.c_str(), FALSE);
  EXPECT_TRUE(WaitForFile(quoted));
  EXPECT_TRUE(WaitForFile(plain));

  // Without an application the command line names the program.
  const std::string third = scratch / "third";
  LaunchProcess(nullptr, ("/usr/bin/touch " + third).c_str(), TRUE);
  EXPECT_TRUE(WaitForFile(third));

  // A program that cannot start is not reported, so nothing is thrown.
  EXPECT_NO_THROW(LaunchProcess((scratch / "missing.exe").c_str(), "", FALSE));
}

TEST(ModuleVersions, OwnProgramAnswersTheBuildVersion) {
  const std::string program = GetModulePath(nullptr);
  EXPECT_EQ(program, std::filesystem::canonical("/proc/self/exe").string());
  EXPECT_EQ(GetFileVersionString(program), ZQ_BUILD_VERSION_TEXT);

  ScratchFolder scratch;
  EXPECT_EQ(GetFileVersionString(scratch.Write("other.exe", "")), "");

  // While a host version is registered it is answered for the program instead of the build
  // version, so it is cleared again afterwards.
  ASSERT_TRUE(ZqVersion::RegisterHostProgramVersion("10.20.30.40"));
  EXPECT_EQ(GetFileVersionString(program), "10.20.30.40");
  ZqVersion::ClearHostProgramVersion();
}

TEST(ModuleVersions, UnknownModuleThrows) {
  try {
    // 0x10 is not a loaded module, so the lookup fails with error 6.
    GetModulePath(reinterpret_cast<HMODULE>(0x10));
    FAIL() << "no exception";
  } catch (const CZqException& e) {
    EXPECT_EQ(e.message, "GetModuleFileName failed for 0x00000010 with error 0x00000006");
  }
}

}  // namespace
