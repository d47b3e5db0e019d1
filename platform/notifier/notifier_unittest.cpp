// Tests of the message-box layer and the program's identity.
#include "platform/notifier/notifier.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/notifier/application.h"
#include "platform/notifier/notifier_testing.h"
#include "platform/threading/threadinfo.h"

// Each of the three entry points must hand its kind, owner, text, caption and style to the
// installed recorder unchanged and answer IDOK.
TEST(NotifierTest, RecordsEachKindOfBox) {
  ScopedNotifierRecording recording;
  // Any non-null value serves as an owner here; it is only compared, never used as a window.
  HWND owner = reinterpret_cast<HWND>(0x1234);
  EXPECT_EQ(MessageBoxA(nullptr, "plain", "Cap", MB_ICONERROR), IDOK);
  EXPECT_EQ(ShowOwnedMessageBox(owner, "owned", "Cap2", MB_ICONINFORMATION), IDOK);
  RegisterApplicationName("My App");
  EXPECT_EQ(ShowAppMessageBox("app", MB_OK), IDOK);
  // Process-wide state is put back so later tests, such as ProgramIdentity, see no application
  // name.
  UnregisterApplication();

  std::vector<MessageBoxCall> calls = recording.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].kind, MessageBoxKind::Plain);
  EXPECT_EQ(calls[0].owner, nullptr);
  EXPECT_EQ(calls[0].text, "plain");
  EXPECT_EQ(calls[0].caption, "Cap");
  EXPECT_EQ(calls[0].style, MB_ICONERROR);
  EXPECT_EQ(calls[1].kind, MessageBoxKind::Owned);
  EXPECT_EQ(calls[1].owner, owner);
  EXPECT_EQ(calls[2].kind, MessageBoxKind::Application);
  EXPECT_EQ(calls[2].caption, "My App");
}

TEST(NotifierTest, AppBoxWithoutApplicationUsesTheProgramFileName) {
  ScopedNotifierRecording recording;
  UnregisterApplication();
  ShowAppMessageBox("text", MB_OK);
  ASSERT_EQ(recording.Calls().size(), 1u);
  // With no name registered the caption falls back to the file name of this test executable.
  EXPECT_EQ(recording.Calls()[0].caption, "zqp_notifier_unittest");
}

TEST(NotifierTest, ProductionFormLogsToStandardErrorOnly) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // No recording is in scope, so the production form answers, here from another thread; standard
  // output must stay empty.
  std::thread([] { MessageBoxA(nullptr, "from a thread", "Cap", MB_OK); }).join();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[message box] Cap: from a thread\n");
}

TEST(ApplicationTest, ProgramIdentity) {
  std::string path = GetProgramFilePath();
  // With no slash, find_last_of gives npos and npos + 1 wraps to 0, so the whole path is compared.
  EXPECT_EQ(path.substr(path.find_last_of('/') + 1), "zqp_notifier_unittest");
  EXPECT_GT(GetCurrentProcessId(), 0u);
  EXPECT_FALSE(GetApplicationName().has_value());
}
