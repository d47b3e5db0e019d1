// Tests of the message queue, message-only windows and the combined wait.
#include "platform/msgqueue/msgqueue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/winerror/winerror.h"

namespace {

class RecordingProcedure : public WindowProcedure {
 public:
  LRESULT HandleMessage(HWND, UINT message, WPARAM wParam, LPARAM) override {
    messages.push_back(message);
    if (message == WM_CREATE)
      return createResult;
    return static_cast<LRESULT>(wParam);
  }
  std::vector<UINT> messages;
  LRESULT createResult = 0;
};

// A waitable that is never signalled.
class NeverSignalled : public Waitable {
 public:
  int WaitDescriptor() const override { return -1; }
  bool Acquire() override { return false; }
};

TEST(MessageQueue, PostedMessagesComeInOrderAndQuitComesLast) {
  RecordingProcedure procedure;
  HWND hwnd = CreateMessageWindow(&procedure);
  ASSERT_NE(hwnd, nullptr);
  PostQuitMessage(7);
  ASSERT_TRUE(PostMessage(hwnd, WM_APP + 1, 11, 0));
  ASSERT_TRUE(PostMessage(hwnd, WM_APP + 2, 22, 0));

  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, PM_NOREMOVE));
  EXPECT_EQ(msg.message, WM_APP + 1u);
  ASSERT_EQ(GetMessage(&msg), TRUE);
  EXPECT_EQ(DispatchMessage(&msg), 11);
  ASSERT_EQ(GetMessage(&msg), TRUE);
  EXPECT_EQ(msg.message, WM_APP + 2u);
  ASSERT_EQ(GetMessage(&msg), FALSE);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_FALSE(PeekMessage(&msg, PM_REMOVE));
  EXPECT_TRUE(DestroyWindow(hwnd));
  EXPECT_EQ(procedure.messages, (std::vector<UINT>{WM_CREATE, WM_APP + 1, WM_DESTROY, WM_NCDESTROY}));
}

TEST(MessageQueue, PostFromAnotherThreadWakesTheCombinedWait) {
  RecordingProcedure procedure;
  HWND hwnd = CreateMessageWindow(&procedure);
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, 0), WAIT_TIMEOUT);
  std::thread poster([hwnd] { PostMessage(hwnd, WM_APP, 0, 0); });
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, INFINITE), WAIT_OBJECT_0);
  poster.join();
  // A seen but untaken message keeps answering the wait.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, 0), WAIT_OBJECT_0);
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, PM_REMOVE));
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, 0), WAIT_TIMEOUT);
  DestroyWindow(hwnd);
}

TEST(MessageQueue, WindowsFailAfterDestructionOrWhenCreateRefuses) {
  RecordingProcedure refusing;
  refusing.createResult = -1;
  EXPECT_EQ(CreateMessageWindow(&refusing), nullptr);
  EXPECT_EQ(refusing.messages, (std::vector<UINT>{WM_CREATE, WM_DESTROY, WM_NCDESTROY}));

  RecordingProcedure procedure;
  HWND hwnd = CreateMessageWindow(&procedure);
  EXPECT_TRUE(IsWindow(hwnd));
  ASSERT_TRUE(DestroyWindow(hwnd));
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(PostMessage(hwnd, WM_APP, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(DestroyWindow(hwnd));
}

TEST(MessageQueue, AnotherThreadCannotDestroyAWindowAndItsWindowsEndWithIt) {
  RecordingProcedure procedure;
  HWND hwnd = nullptr;
  std::thread owner([&] {
    hwnd = CreateMessageWindow(&procedure);
    EXPECT_TRUE(IsWindow(hwnd));
  });
  owner.join();
  // The owning thread has gone, and its window with it.
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(PostMessage(hwnd, WM_APP, 0, 0));

  RecordingProcedure local;
  HWND mine = CreateMessageWindow(&local);
  std::thread other([mine] { EXPECT_FALSE(DestroyWindow(mine)); });
  other.join();
  EXPECT_TRUE(IsWindow(mine));
  DestroyWindow(mine);
}

TEST(MessageQueue, WaitRejectsBadArguments) {
  NeverSignalled broken;
  Waitable* objects[] = {&broken};
  EXPECT_EQ(WaitForMultipleObjects(1, objects, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(65, objects, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(1, nullptr, 0), WAIT_FAILED);
}

}  // namespace
