// Tests of the registry's stand-in: where the files are, what is trusted and how the format is read.
#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "platform/file/scratchfolder_testing.h"
#include "platform/process/processrunner_testing.h"
#include "platform/registry/registry_testing.h"
#include "platform/winerror/winerror.h"

namespace {

// A scratch folder that holds every root's file.
class RegistryTest : public ::testing::Test {
 protected:
  // Sets 0644 whatever mode the scratch file got, so the refusal of group or other write access
  // does not apply; the user may own it because a folder override lets the user own every root.
  std::string WriteRoot(const char* root, const std::string& text) {
    const std::string path = scratch.Write(std::string(root) + ".reg", text);
    chmod(path.c_str(), 0644);
    return path;
  }

  // The value's text, "<no key>" or "<no value>".
  static std::string Lookup(RegistryRoot root, const std::string& key, const std::string& name) {
    // Any failure of Open, a missing or refused file included, reads as "<no key>".
    RegistryKey opened;
    if (opened.Open(root, key) != ERROR_SUCCESS)
      return "<no key>";
    std::string data;
    return opened.QueryValue(name, data) == ERROR_SUCCESS ? data : "<no value>";
  }

  ScratchFolder scratch;
  // Declared after scratch, so it is built from an existing folder and torn down first, restoring
  // the previous setting before the folder goes.
  ScopedRegistryFolder registryFolder{scratch.Path()};
};

TEST_F(RegistryTest, ReadsKeysAndValuesOfTheFormat) {
  WriteRoot("HKEY_LOCAL_MACHINE",
            "# machine values\r\n"
            "[SOFTWARE\\Mirror Image\\Mirror Professional]\r\n"
            "AppPath=C:\\Program Files\\Mirror\r\n"
            "Empty=\r\n"
            "With=equals=sign\n"
            "AppPath=second one loses\n"
            "@=default text\n"
            "garbage line without equals\n"
            "[broken header\n"
            "Lost=after a broken header\n"
            "[\\Other\\]\n"
            "; comment\n"
            "Name=other\n");
  struct Case {
    std::string key;
    std::string name;
    std::string result;
  };
  // The second AppPath is dropped because the first name counts; Lost follows "[broken header",
  // which ended the key; "[\Other\]" trims to Other; "SOFTWARE\Mirror" is followed by a space in
  // the header, not a backslash, so it is no key.
  const Case cases[] = {
      {"SOFTWARE\\Mirror Image\\Mirror Professional", "AppPath", "C:\\Program Files\\Mirror"},
      {"software\\MIRROR IMAGE\\mirror professional", "apppath", "C:\\Program Files\\Mirror"},
      {"SOFTWARE\\Mirror Image\\Mirror Professional", "Empty", ""},
      {"SOFTWARE\\Mirror Image\\Mirror Professional", "With", "equals=sign"},
      {"SOFTWARE\\Mirror Image\\Mirror Professional", "", "default text"},
      {"SOFTWARE\\Mirror Image\\Mirror Professional", "Lost", "<no value>"},
      {"SOFTWARE\\Mirror Image\\Mirror Professional", "Missing", "<no value>"},
      {"SOFTWARE\\Mirror Image", "AppPath", "<no value>"},  // a parent key exists
      {"SOFTWARE\\Mirror", "AppPath", "<no key>"},
      {"Other", "Name", "other"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Lookup(RegistryRoot::LocalMachine, c.key, c.name), c.result) << c.key << " / " << c.name;
  // Only the machine root's file was written to the scratch folder.
  EXPECT_EQ(Lookup(RegistryRoot::CurrentUser, "Other", "Name"), "<no key>");  // no file for that root
}

TEST_F(RegistryTest, ReadsBinaryGarbageWithoutHarm) {
  std::string garbage;
  // Each byte is i times an odd step modulo 256, so 4096 bytes hit every byte value, line ends,
  // brackets and "=" included.
  for (int i = 0; i < 4096; ++i)
    garbage += static_cast<char>((i * 7919) % 256);
  // sizeof less one drops only the terminating null and keeps the one inside the value; the
  // leading line end puts "[Key]" at the start of a line after the garbage.
  constexpr char kKey[] = "\n[Key]\nName=value\0tail\n";
  WriteRoot("HKEY_CURRENT_USER", garbage + std::string(kKey, sizeof kKey - 1) + garbage);
  // Ten bytes: the value is taken as it stands, null and all.
  EXPECT_EQ(Lookup(RegistryRoot::CurrentUser, "Key", "Name"), std::string("value\0tail", 10));
}

TEST_F(RegistryTest, IgnoresFilesOthersMayChangeOrTooLarge) {
  const std::string path = WriteRoot("HKEY_LOCAL_MACHINE", "[Key]\nName=value\n");
  EXPECT_EQ(Lookup(RegistryRoot::LocalMachine, "Key", "Name"), "value");
  // 0664 lets the group write and 0646 lets others write; either is refused, and std::oct prints
  // the failing mode in octal.
  for (mode_t mode : {0664, 0646}) {
    chmod(path.c_str(), mode);
    EXPECT_EQ(Lookup(RegistryRoot::LocalMachine, "Key", "Name"), "<no key>") << std::oct << mode;
  }
  // 17 bytes of key plus 1 MiB of comment is 17 bytes over the limit, so the whole file is
  // refused.
  WriteRoot("HKEY_LOCAL_MACHINE", "[Key]\nName=value\n" + std::string(1 << 20, '#'));
  EXPECT_EQ(Lookup(RegistryRoot::LocalMachine, "Key", "Name"), "<no key>");
}

// A FIFO would block a reading open until a writer came; links are not
// followed; only a regular file is read. The lookups run in a child that ends
// itself after ten seconds, so a lookup that blocks fails the test.
TEST_F(RegistryTest, IgnoresEverythingButARegularFile) {
  const std::string target = WriteRoot("target", "[Key]\nName=value\n");
  const std::string machine = scratch.Path() + "/HKEY_LOCAL_MACHINE.reg";
  const std::string user = scratch.Path() + "/HKEY_CURRENT_USER.reg";
  const std::string config = scratch.Path() + "/HKEY_CURRENT_CONFIG.reg";
  // The FIFO opens without blocking and is refused as no regular file, the symbolic link fails to
  // open, and the directory opens but is no regular file.
  ASSERT_EQ(mkfifo(machine.c_str(), 0644), 0);
  ASSERT_EQ(symlink(target.c_str(), user.c_str()), 0);
  ASSERT_EQ(mkdir(config.c_str(), 0755), 0);
  const ZqTesting::ProcessEnd end = ZqTesting::RunInForkedChild([&] {
    // A blocked lookup lets SIGALRM end the child, which the parent sees as a signal; the child
    // keeps the scratch folder setting across the fork.
    alarm(10);
    const bool ignored = Lookup(RegistryRoot::LocalMachine, "Key", "Name") == "<no key>" &&
                         Lookup(RegistryRoot::CurrentUser, "Key", "Name") == "<no key>" &&
                         Lookup(RegistryRoot::CurrentConfig, "Key", "Name") == "<no key>";
    return ignored ? 0 : 1;
  });
  EXPECT_EQ(end.signal, 0) << "the lookup blocked";
  EXPECT_EQ(end.exitCode, 0) << "a file that is no regular file was read";
}

TEST_F(RegistryTest, TheUsersClassesLieOverTheMachines) {
  WriteRoot("HKEY_CLASSES_ROOT", "[Word.Application\\CLSID]\n@=machine\n[Shared]\nA=machine\nB=machine\n");
  const std::string user = WriteRoot("HKEY_CURRENT_USER",
                                     "[Software\\Classes\\Word.Application\\StandIn]\nScenario=/s\n"
                                     "[Software\\Classes\\Shared]\nA=user\n");
  struct Case {
    const char* key;
    const char* name;
    const char* value;
  };
  // The CLSID key is missing from the user's file, so it comes from the machine's; Shared is found
  // in the user's file, so its B is missing.
  const Case cases[] = {
      {"Word.Application\\StandIn", "Scenario", "/s"},
      {"Word.Application\\CLSID", "", "machine"},
      {"Shared", "A", "user"},
      {"Shared", "B", "<no value>"},  // a key of the user's hides the machine's whole key
      {"Elsewhere", "", "<no key>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Lookup(RegistryRoot::ClassesRoot, c.key, c.name), c.value) << c.key;
  // A user's file that others may change is not read for the classes either.
  chmod(user.c_str(), 0666);
  EXPECT_EQ(Lookup(RegistryRoot::ClassesRoot, "Word.Application\\StandIn", "Scenario"), "<no key>");
  // With the user's file refused, Shared comes wholly from the machine's file.
  EXPECT_EQ(Lookup(RegistryRoot::ClassesRoot, "Shared", "A"), "machine");
}

TEST_F(RegistryTest, RootFilesLiveWhereTheSettingsSay) {
  EXPECT_EQ(RegistryKey::GetRootFilePath(RegistryRoot::LocalMachine), scratch / "HKEY_LOCAL_MACHINE.reg");
  // Production places until this goes out of scope, before the fixture's own override is restored.
  ScopedRegistryFolder productionPlaces(std::nullopt);
  EXPECT_EQ(RegistryKey::GetRootFilePath(RegistryRoot::LocalMachine), "/etc/zqtsaddin/registry/HKEY_LOCAL_MACHINE.reg");
  const char* oldConfig = getenv("XDG_CONFIG_HOME");
  const std::optional<std::string> saved = oldConfig ? std::optional<std::string>(oldConfig) : std::nullopt;
  // Absolute, since ConfigHome ignores a value not starting with "/"; the old value is put back
  // afterwards so later tests see the same environment.
  setenv("XDG_CONFIG_HOME", "/home/u/cfg", 1);
  EXPECT_EQ(RegistryKey::GetRootFilePath(RegistryRoot::CurrentUser),
            "/home/u/cfg/zqtsaddin/registry/HKEY_CURRENT_USER.reg");
  if (saved)
    setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}

TEST(RegistryKeyState, QueryWithoutAnOpenKeyFails) {
  // A key that was never opened has m_open false.
  RegistryKey key;
  std::string data;
  EXPECT_EQ(key.QueryValue("x", data), ERROR_INVALID_HANDLE);
}

}  // namespace
