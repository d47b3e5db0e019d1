// Tests of the process's one channel seam: installing, the channel over bound exports, and both managers reaching it.
#include "libraries/zqwtsvirtualchannelutilslib/installedchannel.h"

#include <gtest/gtest.h>

#include "libraries/zqcanfieldlinklib/genericcanfieldmanager.h"
#include "libraries/zqwordprocessorlib/genericwordprocessormanager.h"
#include "libraries/zqwtsvirtualchannelutilslib/installedchannel_testing.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"

namespace {

// Nested scoped installs each put back the channel they found, and InstallChannel returns the
// channel it replaced.
TEST(InstalledChannel, InstallReturnsThePreviousAndTheScopedFormPutsItBack) {
  // Starting from nullptr keeps this test apart from whatever another test left installed; this
  // scope puts that back when the test ends.
  ScopedInstalledChannel none(nullptr);
  EXPECT_EQ(GetInstalledChannel(), nullptr);
  auto first = std::make_shared<ScriptedChannel>();
  auto second = std::make_shared<ScriptedChannel>();
  {
    ScopedInstalledChannel outer(first);
    EXPECT_EQ(GetInstalledChannel(), first);
    {
      ScopedInstalledChannel inner(second);
      EXPECT_EQ(GetInstalledChannel(), second);
    }
    EXPECT_EQ(GetInstalledChannel(), first);
    // Raw installs inside a scope: each returns the channel it replaced. Together they leave first
    // installed again, so outer's restore below starts from the state outer set.
    EXPECT_EQ(InstallChannel(second), first);
    EXPECT_EQ(InstallChannel(first), second);
  }
  // outer restores the nullptr it found when it was made, not the channel installed most recently.
  EXPECT_EQ(GetInstalledChannel(), nullptr);
}

// Free functions standing in for the library's four exports.
std::vector<std::string> g_exportCalls;
// ExportGlobalChannel hands out this one object, so the test can check by address that
// GlobalChannel forwards it.
ScriptedChannel g_exportedChannel;
void ExportInitGlobalListener() { g_exportCalls.push_back("listener"); }
IZqWTSVirtualChannel& ExportGlobalChannel() {
  g_exportCalls.push_back("channel");
  return g_exportedChannel;
}
// The two test exports return different values, 1 here and 0 below, so the test can tell which
// export each method reached.
int ExportTest() {
  g_exportCalls.push_back("test");
  return 1;
}
int ExportTestSilent() {
  g_exportCalls.push_back("test-silent");
  return 0;
}

// MakeInstalledChannel yields nullptr when any one of the four pointers is null; with all four,
// each method reaches its own export.
TEST(InstalledChannel, MadeFromTheFourExportsCallsEachAndNeedsAllFour) {
  const ZqWTSVirtualChannelExports exports{&ExportInitGlobalListener, &ExportGlobalChannel, &ExportTest,
                                           &ExportTestSilent};
  // missing picks the export to clear; it is streamed into the failure message so a failing case
  // names itself.
  for (int missing = 0; missing < 4; ++missing) {
    ZqWTSVirtualChannelExports partial = exports;
    if (missing == 0)
      partial.initGlobalListener = nullptr;
    else if (missing == 1)
      partial.globalChannel = nullptr;
    else if (missing == 2)
      partial.initialTestConnectionSucceeded = nullptr;
    else
      partial.initialTestConnectionSucceededSilent = nullptr;
    EXPECT_EQ(MakeInstalledChannel(partial), nullptr) << missing;
  }

  // Clearing the log after the partial attempts means only calls made through the full channel are
  // recorded.
  g_exportCalls.clear();
  std::shared_ptr<IZqInstalledChannel> channel = MakeInstalledChannel(exports);
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(channel->InitialTestConnectionSucceeded(), 1);
  EXPECT_EQ(channel->InitialTestConnectionSucceededSilent(), 0);
  channel->InitGlobalListener();
  EXPECT_EQ(&channel->GlobalChannel(), &g_exportedChannel);
  // The log matches the order of the calls above, one entry each, so making the channel called no
  // export and each method called its own once.
  EXPECT_EQ(g_exportCalls, (std::vector<std::string>{"test", "test-silent", "listener", "channel"}));
}

// One scripted channel, installed once, serves the Word manager's type 2 and
// the imaging manager's cltTsAddin.
TEST(InstalledChannel, BothManagersReachTheOneInstalledChannel) {
  // The remote Word cache is cleared before and after, so an answer cached by another test does
  // not decide this one and this one's does not outlast it.
  ResetRemoteWordInstalledCache();
  auto channel = std::make_shared<ScriptedChannel>();
  // A single scripted answer, true, for the single remote call this test expects.
  channel->answers = {ScriptedChannel::Bool(true)};
  ScopedInstalledChannel installed(channel);

  EXPECT_TRUE(CGenericWordProcessorManager(wptVTSCMSWord).CheckWordProcessorInstalled());
  EXPECT_TRUE(CGenericWordProcessorManager(wptVTSCMSWord).GetAppInstance());
  EXPECT_FALSE(CGenericCanfieldManager(cltTsAddin, nullptr).GetCanfieldAppInstance());

  // Only the first Word use makes a remote call; the second stops after test and listener, and the
  // imaging manager stops after test.
  EXPECT_EQ(channel->events,
            (std::vector<std::string>{"test", "listener", "call CheckMSWordInstalled", "test", "listener", "test"}));
  ASSERT_EQ(channel->calls.size(), 1u);
  // The one remote call is addressed to the word-processor stub namespace.
  EXPECT_EQ(channel->calls[0].namespaceUri, WordProcessorStubNamespace);
  ResetRemoteWordInstalledCache();
}

}  // namespace
