// Tests of module paths and of the file-version layer.
#include "platform/version/moduleversion.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "generated/zqbuildversion.h"
#include "platform/file/scratchfolder_testing.h"

namespace {

TEST(ModuleVersion, ParsesOnlyFourPartVersions) {
  ZqVersion::FileVersion version{};
  ASSERT_TRUE(ZqVersion::ParseFileVersion("1.2.3.65535", version));
  EXPECT_EQ(version, (ZqVersion::FileVersion{1, 2, 3, 65535}));
  ASSERT_TRUE(ZqVersion::ParseFileVersion("00010.0.0.0", version));
  EXPECT_EQ(version[0], 10);
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "1.2..4", ".1.2.3", "1.2.3.", "1.2.3.65536", "1.2.3.100000",
                          "1.2.3.-4", " 1.2.3.4", "1.2.3.4 ", "1.2.3.4\n", "a.b.c.d", "1,2,3,4"})
    EXPECT_FALSE(ZqVersion::ParseFileVersion(bad, version)) << '"' << bad << '"';
}

// In the test binary the system is linked into the program, so the null module and GetOwnModule
// both give the executable's canonical path. While no host version is registered, that file
// answers the build version.
TEST(ModuleVersion, OwnModuleIsTheProgramAndHasTheBuildVersion) {
  std::string program, own;
  ASSERT_TRUE(ZqVersion::GetModuleFileName(nullptr, program));
  EXPECT_EQ(program, std::filesystem::canonical("/proc/self/exe").string());
  ASSERT_TRUE(ZqVersion::GetModuleFileName(ZqVersion::GetOwnModule(), own));
  EXPECT_EQ(own, program);

  ZqVersion::FileVersion version{}, build{};
  ASSERT_TRUE(ZqVersion::ParseFileVersion(ZQ_BUILD_VERSION_TEXT, build));
  ASSERT_TRUE(ZqVersion::GetFileVersion(program, version));
  EXPECT_EQ(version, build);
}

// An existing file that is not one of the system's modules has no version; a missing file and an
// empty path fail when they are made canonical.
TEST(ModuleVersion, OtherFilesHaveNoVersion) {
  ScratchFolder scratch;
  ZqVersion::FileVersion version{};
  EXPECT_FALSE(ZqVersion::GetFileVersion(scratch.Write("other.exe", "MZ"), version));
  EXPECT_FALSE(ZqVersion::GetFileVersion(scratch / "missing.exe", version));
  EXPECT_FALSE(ZqVersion::GetFileVersion("", version));
}

// A registered version overrides the build version for the program's file. A refused text keeps
// the registered version, and clearing brings the build version back.
TEST(ModuleVersion, AHostRegistersOnlyAWellFormedVersion) {
  std::string program;
  ASSERT_TRUE(ZqVersion::GetModuleFileName(nullptr, program));
  ZqVersion::FileVersion version{};

  EXPECT_TRUE(ZqVersion::RegisterHostProgramVersion("7.1.0.42"));
  ASSERT_TRUE(ZqVersion::GetFileVersion(program, version));
  EXPECT_EQ(version, (ZqVersion::FileVersion{7, 1, 0, 42}));

  for (const char* bad : {"", "7.1", "7.1.0.x", "7.1.0.42 "}) {
    EXPECT_FALSE(ZqVersion::RegisterHostProgramVersion(bad)) << '"' << bad << '"';
    ASSERT_TRUE(ZqVersion::GetFileVersion(program, version));
    EXPECT_EQ(version, (ZqVersion::FileVersion{7, 1, 0, 42})) << '"' << bad << '"';
  }

  ZqVersion::ClearHostProgramVersion();
  ZqVersion::FileVersion build{};
  ASSERT_TRUE(ZqVersion::ParseFileVersion(ZQ_BUILD_VERSION_TEXT, build));
  ASSERT_TRUE(ZqVersion::GetFileVersion(program, version));
  EXPECT_EQ(version, build);
}

// 0x10 lies in no loaded object, so dladdr1 fails and the call answers false.
TEST(ModuleVersion, UnknownModuleIsAnError) {
  std::string path;
  EXPECT_FALSE(ZqVersion::GetModuleFileName(reinterpret_cast<HMODULE>(0x10), path));
}

}  // namespace
