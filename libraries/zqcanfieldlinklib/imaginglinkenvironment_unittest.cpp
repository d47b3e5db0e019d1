// Tests of the caching switch over SQLite, the thread's connection and the host application's version from the
// installer's records.
#include "libraries/zqcanfieldlinklib/imaginglinkenvironment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "libraries/zqadolib/zqadoconnection.h"
#include "libraries/zqwendmarksharedlib/sharedpropmanager.h"
#include "platform/debugoutput/debugoutput_testing.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/registry/registry_testing.h"

namespace {

// Written into the scratch registry file by Install; only its text matters.
constexpr char kUpgradeCode[] = "{0A1B2C3D-0000-4000-8000-000000000001}";

// Points the calling thread's connection at connectionString, closed.
void UseConnectionString(const std::string& connectionString) {
  // Closing before the new string takes effect means the next verified use opens the new database
  // (the closed state is checked later in this file).
  CZqAdoThreadConnection& connection = ZqAdo::GetGlobalConnection();
  connection.Close();
  connection.SetConnectionString(connectionString.c_str());
}

class CachingSwitchTest : public ::testing::Test {
 protected:
  // A separate connection creates ConfigRT in the SQLite file and is closed. The thread's
  // connection is then pointed there, still closed.
  void SetUp() override {
    auto setup = std::make_shared<AdoConnection>();
    setup->PutConnectionString(connectionString_);
    EnsureConfigRTTable(setup);
    setup->Close();
    UseConnectionString(connectionString_);
  }
  // Leaves the process-wide thread connection closed for the next test.
  void TearDown() override { ZqAdo::GetGlobalConnection().Close(); }

  // The stored value, as a manager of its own reads it (VT_EMPTY: no row).
  VARIANT Stored() {
    // Uses its own connection and passes false, so checking never creates the row that the code
    // under test is expected to create.
    CSharedPropManager manager;
    auto connection = std::make_shared<AdoConnection>();
    connection->PutConnectionString(connectionString_);
    manager.SetConnection(connection);
    return manager.GetRemoteProperty("DisableMirrorCaching", ptInt, nullptr, 0, "<None>", false);
  }
  void Store(LONG value) {
    // Writes through a separate connection, so IsMirrorCachingEnabled can see the change only by
    // reading the table.
    CSharedPropManager manager;
    auto connection = std::make_shared<AdoConnection>();
    connection->PutConnectionString(connectionString_);
    manager.SetConnection(connection);
    manager.SetRemoteProperty("DisableMirrorCaching", ptInt, MakeVariantLong(value), 0, "<None>");
  }

  ScratchFolder scratch_;
  // scratch_ is declared first, so the folder exists before this string is built from it.
  const std::string connectionString_ = "Provider=SQLite;Data Source=" + scratch_ / "config.db";
};

TEST_F(CachingSwitchTest, MissingSwitchIsCreatedWithZeroAndCachingIsOn) {
  // No row exists before the first call; afterwards there is a VT_I4 row holding 0.
  EXPECT_EQ(Stored().vt, VT_EMPTY);
  EXPECT_TRUE(IsMirrorCachingEnabled());
  const VARIANT stored = Stored();
  ASSERT_EQ(stored.vt, VT_I4);
  EXPECT_EQ(stored.lVal, 0);
}

TEST_F(CachingSwitchTest, OnlyZeroKeepsCachingOnAndEveryCallReadsTheTable) {
  // Going 1, 0, 5 shows that no earlier answer is reused, and that any non-zero value, not just 1,
  // turns caching off.
  for (const auto& [value, enabled] : std::vector<std::pair<LONG, bool>>{{1, false}, {0, true}, {5, false}}) {
    Store(value);
    EXPECT_EQ(IsMirrorCachingEnabled(), enabled) << value;
  }
}

TEST_F(CachingSwitchTest, ThreadConnectionIsTheThreadsOwnAndVerifiedOnRequest) {
  // The unverified call must not open the connection; the verified one opens that same object
  // rather than a new one.
  const AdoConnectionPtr unverified = GetThreadDataConnection(false);
  ASSERT_TRUE(unverified);
  EXPECT_EQ(unverified->GetState(), adStateClosed);
  const AdoConnectionPtr verified = GetThreadDataConnection(true);
  EXPECT_EQ(verified, unverified);
  EXPECT_EQ(verified->GetState(), adStateOpen);
}

TEST_F(CachingSwitchTest, ConnectionThatCannotOpenThrowsAndAFailingReadLeavesCachingOn) {
  // Captures debug output so the manager's report of the failed read can be found.
  ScopedDebugOutputCapture debug;
  // The folder does not exist, so opening fails and the verify inside IsMirrorCachingEnabled
  // throws.
  UseConnectionString("Provider=SQLite;Data Source=" + scratch_ / "missing/folder/config.db");
  EXPECT_ANY_THROW(IsMirrorCachingEnabled());
  // A database without ConfigRT: the read fails, is reported, and reads as 0.
  UseConnectionString("Provider=SQLite;Data Source=" + scratch_ / "empty.db");
  EXPECT_TRUE(IsMirrorCachingEnabled());
  bool reported = false;
  // Any captured text containing the manager's report counts.
  for (const std::string& text : debug.Texts())
    reported = reported || text.find("GetRemoteProperty Error 500") != std::string::npos;
  EXPECT_TRUE(reported);
}

class HostVersionTest : public ::testing::Test {
 protected:
  // Records the host's products with these version texts, with or without
  // the upgrade-code setting.
  void Install(const std::vector<std::string>& versions, bool withSetting = true) {
    // Writes a single registry file: the optional setting, the upgrade code's list of
    // index-to-product entries, and each product's VersionString.
    std::string text;
    if (withSetting)
      text += "[SOFTWARE\\ZqTSAddin\\ImagingLink]\nHostUpgradeCode=" + std::string(kUpgradeCode) + "\n";
    text += "[SOFTWARE\\ZqTSAddin\\Installer\\UpgradeCodes\\" + std::string(kUpgradeCode) + "]\n";
    for (size_t i = 0; i < versions.size(); ++i)
      text += std::to_string(i) + "=" + Product(i) + "\n";
    for (size_t i = 0; i < versions.size(); ++i)
      text += "[SOFTWARE\\ZqTSAddin\\Installer\\Products\\" + Product(i) + "]\nVersionString=" + versions[i] + "\n";
    const std::string path = scratch_.Write("HKEY_LOCAL_MACHINE.reg", text);
    chmod(path.c_str(), 0600);
  }
  // Codes differ only in the trailing index; i = 3 gives "{00000000-0000-4000-8000-000000000003}".
  static std::string Product(size_t i) {
    return "{00000000-0000-4000-8000-" + std::string(11, '0') + std::to_string(i) + "}";
  }

  ScratchFolder scratch_;
  // Declared after scratch_, so the folder exists when the registry is redirected to it for the
  // test's lifetime.
  ScopedRegistryFolder registry_{scratch_.Path()};
};

TEST_F(HostVersionTest, LargestVersionOfTheHostsProducts) {
  struct Case {
    std::vector<std::string> versions;
    const char* expected;
  };
  const Case cases[] = {
      {{"17.5.2", "18.0.1"}, "18.0"},
      {{"18.0.1", "17.5.2"}, "18.0"},
      {{"17.5"}, "17.0"},
      {{}, "0.0"},
      {{"17.5.2", "17.10.33.4444"}, "17.5"},  // 13 characters: passed over
      {{"17.5.2", "19.10.33.44"}, "19.10"},   // 11 characters fit
      {{"20"}, "0.0"},                        // no "."
      {{"18.3.1", "18.3.1.7"}, "18.3"},
  };
  for (const Case& c : cases) {
    Install(c.versions);
    EXPECT_EQ(GetWendmarkVersion(), c.expected) << ::testing::PrintToString(c.versions);
  }
}

TEST_F(HostVersionTest, NoUpgradeCodeSettingFindsNothing) {
  // Without the setting the upgrade code is empty, no product is enumerated, and the result is
  // "0.0".
  Install({"18.0.1"}, false);
  EXPECT_EQ(GetWendmarkVersion(), "0.0");
}

}  // namespace
