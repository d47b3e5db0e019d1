// Tests of the word-processor manager: the types, the remote installed answer and the merge target's text.
#include "libraries/zqwordprocessorlib/genericwordprocessormanager.h"

#include "libraries/errors/zqexception_testing.h"
#include "libraries/zqwordprocessorlib/wordprocessorchannel.h"
#include "libraries/zqwordprocessorlib/wordtest_testing.h"

namespace {

struct ForwardingApp : CGenericWordProcessorApp {
  void EnsureAccess() override {}
  bool OpenDocument(const std::string&) override { return false; }
  bool OpenTemplate(const std::string&, const std::string&) override { return false; }
  void CreateTemplate(const std::string&, const std::string&, BOOL, const char*, const char*) override {}
  bool GetAllDocumentText(const std::string&, std::string&) override { return false; }
  bool Merge(const std::string&, const std::string&, const std::vector<std::string>&, const std::string&, MergeTarget,
             LONG, const std::string&, MergeProgressCallback) override {
    return false;
  }
  bool CreateNewDocument(const std::string&, const std::string&) override { return false; }
  bool PrintFile(const std::string&) override { return false; }
};

// The channel of the remote session, scripted.
struct FakeChannel : IWordProcessorChannel {
  bool InitialTestConnectionSucceeded() override { return connected; }
  void InitGlobalListener() override { events.push_back("listener"); }
  std::shared_ptr<CGenericWordProcessorApp> CreateForwardingApp() override {
    events.push_back("app");
    return std::make_shared<ForwardingApp>();
  }
  RemoteInstalledAnswer CheckMSWordInstalled() override {
    events.push_back("ask");
    RemoteInstalledAnswer answer = answers.front();
    if (answers.size() > 1)
      answers.erase(answers.begin());
    return answer;
  }

  bool connected = true;
  std::vector<RemoteInstalledAnswer> answers;
  std::vector<std::string> events;
};

class ManagerTest : public WordTest {
 protected:
  ManagerTest() {
    ResetRemoteWordInstalledCache();
    previous = SetWordProcessorChannel(channel);
  }
  ~ManagerTest() override {
    SetWordProcessorChannel(previous);
    ResetRemoteWordInstalledCache();
  }

  std::shared_ptr<FakeChannel> channel = std::make_shared<FakeChannel>();
  std::shared_ptr<IWordProcessorChannel> previous;
};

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
  EXPECT_EQ(Journal().back(), "1 Application.Quit call VT_BOOL:false, VT_BOOL:false, VT_BOOL:false");

  auto remote = CGenericWordProcessorManager(wptVTSCMSWord).GetAppInstance();
  EXPECT_TRUE(remote);
  EXPECT_EQ(channel->events, (std::vector<std::string>{"app", "listener"}));

  EXPECT_EQ(ExceptionText([] { CGenericWordProcessorManager(3).GetAppInstance(); }),
            "CGenericWordProcessorManager::GetAppInstance - Invalid word processor type");
  EXPECT_EQ(ExceptionText([] { CGenericWordProcessorManager(0).CheckWordProcessorInstalled(); }),
            "CGenericWordProcessorManager::CheckWordProcessorInstalled - Invalid word processor type");
}

TEST_F(ManagerTest, WithoutAChannelTypeTwoHasNoWord) {
  channel->connected = false;
  EXPECT_FALSE(CGenericWordProcessorManager(wptVTSCMSWord).GetAppInstance());
  EXPECT_FALSE(CGenericWordProcessorManager(wptVTSCMSWord).CheckWordProcessorInstalled());
  EXPECT_TRUE(channel->events.empty());
  SetWordProcessorChannel(nullptr);
  EXPECT_FALSE(CGenericWordProcessorManager(wptVTSCMSWord).GetAppInstance());
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(ManagerTest, RemoteInstalledAnswerIsAskedOnceUnlessAborted) {
  channel->answers = {{true, std::nullopt}, {false, 0}};
  CGenericWordProcessorManager manager(wptVTSCMSWord);
  EXPECT_FALSE(manager.CheckWordProcessorInstalled());  // aborted: nothing kept, no box
  EXPECT_TRUE(BoxTexts().empty());
  EXPECT_FALSE(manager.CheckWordProcessorInstalled());
  EXPECT_FALSE(manager.CheckWordProcessorInstalled());
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kRemoteBox, kRemoteBox}));
  EXPECT_EQ(std::count(channel->events.begin(), channel->events.end(), "ask"), 2);

  ResetRemoteWordInstalledCache();
  channel->answers = {{false, 1}};
  EXPECT_TRUE(manager.CheckWordProcessorInstalled());
  EXPECT_TRUE(manager.CheckWordProcessorInstalled());
  EXPECT_EQ(BoxTexts().size(), 2u);

  ResetRemoteWordInstalledCache();
  channel->answers = {{false, std::nullopt}};
  EXPECT_EQ(ExceptionText([&] { manager.CheckWordProcessorInstalled(); }),
            "CVTSCMSWordApp::CheckMSWordInstalled - null return value");
}

TEST_F(ManagerTest, TypeOneAsksTheLocalWord) {
  Start(Word::Scenario(), /*registered=*/false);
  EXPECT_FALSE(CGenericWordProcessorManager(wptMSWord).CheckWordProcessorInstalled());
  EXPECT_EQ(BoxTexts().size(), 1u);
}

TEST(MergeTargetText, OnlyTheExactNamesConvert) {
  EXPECT_EQ(MergeTargetFromText("mtNewDocument"), mtNewDocument);
  EXPECT_EQ(MergeTargetFromText("mtEMail"), mtEMail);
  EXPECT_EQ(ExceptionText([] { MergeTargetFromText("mtemail"); }), "Invalid merge target: mtemail");
  EXPECT_EQ(ExceptionText([] { MergeTargetFromText(""); }), "Invalid merge target: ");
}
