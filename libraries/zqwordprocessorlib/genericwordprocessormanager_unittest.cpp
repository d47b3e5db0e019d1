// Tests of the word-processor manager: the types, the remote installed answer and the merge target's text.
#include "libraries/zqwordprocessorlib/genericwordprocessormanager.h"

#include "libraries/errors/zqexception_testing.h"
#include "libraries/zqwordprocessorlib/vtscmswordapp.h"
#include "libraries/zqwordprocessorlib/wordtest_testing.h"
#include "libraries/zqwtsvirtualchannelutilslib/installedchannel_testing.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"

namespace {

class ManagerTest : public WordTest {
 protected:
  // Resetting on both construction and destruction keeps an answer cached by one test's remote
  // check from reaching another test.
  ManagerTest() { ResetRemoteWordInstalledCache(); }
  ~ManagerTest() override { ResetRemoteWordInstalledCache(); }

  // The channel of the remote session, scripted and installed through the process's one channel seam.
  std::shared_ptr<ScriptedChannel> channel = std::make_shared<ScriptedChannel>();
  // The scripted channel stays installed for the fixture's lifetime; a nested
  // ScopedInstalledChannel replaces it for its own scope.
  ScopedInstalledChannel installed{channel};
};

// This box appears each time the remote check reports false, whether the false comes from the
// worker or from the cache.
const char kRemoteBox[] =
    "Pelmora could not initialize Microsoft Word. This is most likely because Microsoft Word is not installed on your "
    "local computer.\nPlease install Microsoft Word to use this feature.";

}  // namespace

TEST_F(ManagerTest, TypesChooseTheImplementation) {
  Start();
  auto local = CGenericWordProcessorManager(wptMSWord).GetAppInstance();
  ASSERT_TRUE(local);
  EXPECT_TRUE(dynamic_cast<MsWord::CMSWordApp*>(local.get()));
  local.reset();  // quits the local Word
  // Releasing the last pointer destroys the CMSWordApp, and Word's quit with three false arguments
  // is the last journal entry.
  EXPECT_EQ(Journal().back(), "1 Application.Quit call VT_BOOL:false, VT_BOOL:false, VT_BOOL:false");

  // Type 2 over a working channel: the forwarding application, after the
  // connection test and with the listener registered; nothing is sent.
  auto remote = CGenericWordProcessorManager(wptVTSCMSWord).GetAppInstance();
  ASSERT_TRUE(remote);
  EXPECT_TRUE(dynamic_cast<CVTSCMSWordApp*>(remote.get()));
  EXPECT_TRUE(remote->m_bQuitOnRelease);
  // Only the connection test and the listener registration reach the channel, in that order; the
  // call list stays empty after release.
  EXPECT_EQ(channel->events, (std::vector<std::string>{"test", "listener"}));
  remote.reset();
  EXPECT_TRUE(channel->calls.empty());

  // Both methods reject types outside 1 and 2.
  EXPECT_EQ(ExceptionText([] { CGenericWordProcessorManager(3).GetAppInstance(); }),
            "CGenericWordProcessorManager::GetAppInstance - Invalid word processor type");
  EXPECT_EQ(ExceptionText([] { CGenericWordProcessorManager(0).CheckWordProcessorInstalled(); }),
            "CGenericWordProcessorManager::CheckWordProcessorInstalled - Invalid word processor type");
}

TEST_F(ManagerTest, WithoutAChannelTypeTwoHasNoWord) {
  // With the connection test failing, each of the two checks below records one "test" event and
  // stops there.
  channel->connected = false;
  EXPECT_FALSE(CGenericWordProcessorManager(wptVTSCMSWord).GetAppInstance());
  EXPECT_FALSE(CGenericWordProcessorManager(wptVTSCMSWord).CheckWordProcessorInstalled());
  // Only the connection tests: no listener registered, nothing asked.
  EXPECT_EQ(channel->events, (std::vector<std::string>{"test", "test"}));
  // A null installed channel covers the branch with no channel at all; neither call shows a box.
  ScopedInstalledChannel none(nullptr);
  EXPECT_FALSE(CGenericWordProcessorManager(wptVTSCMSWord).GetAppInstance());
  EXPECT_FALSE(CGenericWordProcessorManager(wptVTSCMSWord).CheckWordProcessorInstalled());
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(ManagerTest, RemoteInstalledAnswerIsAskedOnceUnlessAborted) {
  // The first check gets Aborted, keeps nothing and shows no box. The second gets false, caches it
  // and shows the box. The third uses the cache, records only "test", yet shows the box again.
  channel->answers = {ScriptedChannel::Aborted(), ScriptedChannel::Bool(false)};
  CGenericWordProcessorManager manager(wptVTSCMSWord);
  EXPECT_FALSE(manager.CheckWordProcessorInstalled());  // aborted: nothing kept, no box
  EXPECT_TRUE(BoxTexts().empty());
  EXPECT_FALSE(manager.CheckWordProcessorInstalled());
  EXPECT_FALSE(manager.CheckWordProcessorInstalled());
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kRemoteBox, kRemoteBox}));
  EXPECT_EQ(std::count(channel->events.begin(), channel->events.end(), "call CheckMSWordInstalled"), 2);
  // Each ask registers the listener first, then calls with no parameters.
  EXPECT_EQ(channel->events, (std::vector<std::string>{"test", "listener", "call CheckMSWordInstalled", "test",
                                                       "listener", "call CheckMSWordInstalled", "test"}));
  for (const ScriptedChannel::Call& call : channel->calls) {
    EXPECT_EQ(call.namespaceUri, WordProcessorStubNamespace);
    EXPECT_TRUE(call.parameters.empty());
  }

  // After a reset the worker is asked again; true is cached and shows no box, so the box count
  // stays at two.
  ResetRemoteWordInstalledCache();
  channel->answers = {ScriptedChannel::Bool(true)};
  EXPECT_TRUE(manager.CheckWordProcessorInstalled());
  EXPECT_TRUE(manager.CheckWordProcessorInstalled());
  EXPECT_EQ(BoxTexts().size(), 2u);

  ResetRemoteWordInstalledCache();
  // An empty answer is not read as false; the check throws and names the null return.
  channel->answers = {ScriptedChannel::Empty()};
  EXPECT_EQ(ExceptionText([&] { manager.CheckWordProcessorInstalled(); }),
            "CVTSCMSWordApp::CheckMSWordInstalled - null return value");

  // A failed call (a SOAP fault, a broken channel) passes on its error and caches nothing.
  ResetRemoteWordInstalledCache();
  // The failing answer throws its own text and caches nothing, so the next check calls again and
  // gets true, which makes two calls.
  channel->answers = {ScriptedChannel::Failing("Server: no Word"), ScriptedChannel::Bool(true)};
  channel->calls.clear();
  EXPECT_EQ(ExceptionText([&] { manager.CheckWordProcessorInstalled(); }), "Server: no Word");
  EXPECT_TRUE(manager.CheckWordProcessorInstalled());
  EXPECT_EQ(channel->calls.size(), 2u);
}

TEST_F(ManagerTest, TypeOneAsksTheLocalWord) {
  // With Word unregistered, the local check returns FALSE and shows exactly one box.
  Start(Word::Scenario(), /*registered=*/false);
  EXPECT_FALSE(CGenericWordProcessorManager(wptMSWord).CheckWordProcessorInstalled());
  EXPECT_EQ(BoxTexts().size(), 1u);
}

TEST(MergeTargetText, OnlyTheExactNamesConvert) {
  EXPECT_EQ(MergeTargetFromText("mtNewDocument"), mtNewDocument);
  EXPECT_EQ(MergeTargetFromText("mtEMail"), mtEMail);
  // Lower-case and empty texts both throw, and the message repeats the text as given.
  EXPECT_EQ(ExceptionText([] { MergeTargetFromText("mtemail"); }), "Invalid merge target: mtemail");
  EXPECT_EQ(ExceptionText([] { MergeTargetFromText(""); }), "Invalid merge target: ");
}
