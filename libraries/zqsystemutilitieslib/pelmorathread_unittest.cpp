// Tests of the jointly owned thread classes: the double release, the stop event and the window thread.
#include "libraries/zqsystemutilitieslib/pelmorathread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/com/hresult.h"

namespace {

// Generous bound on waits that only a fault would exhaust.
constexpr DWORD kNoHang = 20000;

// A UI thread that reports its destruction and counts its quit requests.
class ProbeThread : public CPelmoraUIThread {
 public:
  // When a body is given it replaces Run, so a test can end the thread by returning a code or keep
  // it alive; without one, the normal message loop runs. The destroyed event shows when the object
  // is freed.
  ProbeThread(Event& destroyed, std::function<int(ProbeThread&)> body = nullptr)
      : destroyed(destroyed), body(std::move(body)) {}
  ~ProbeThread() override { destroyed.SetEvent(); }
  int Run() override { return body ? body(*this) : CPelmoraUIThread::Run(); }
  BOOL PostQuit() override {
    ++quitRequests;
    return CPelmoraUIThread::PostQuit();
  }
  // Atomic because PostQuit runs on the thread while the test reads the count from its own thread.
  std::atomic<int> quitRequests{0};

 private:
  Event& destroyed;
  std::function<int(ProbeThread&)> body;
};

enum class ReleaseOrder { OwnerFirst, ThreadFirst, NeverStarted, OnTheThreadItself };

class DoubleRelease : public testing::TestWithParam<ReleaseOrder> {};

// Each case ends with an InternalRelease, the owner's final reference, and checks through
// destroyed whether the object was freed exactly when the second of the two releases happened.
TEST_P(DoubleRelease, TheSecondReleaseFreesTheObjectExactlyOnce) {
  Event destroyed(true, false);
  Event mayEnd(true, false);
  ProbeThread* thread = nullptr;
  switch (GetParam()) {
    case ReleaseOrder::OwnerFirst:
      // The message loop runs until the owner's release sets the stop event.
      thread = new ProbeThread(destroyed);
      ASSERT_TRUE(thread->Start());
      // The final release sets the stop event, waits for the loop to end and then makes its own
      // release. By the time it returns, the thread's end has also released, so the object is
      // gone.
      thread->InternalRelease();
      // The owner waited for the thread, so the object is gone by now.
      EXPECT_EQ(destroyed.Wait(0), WAIT_OBJECT_0);
      break;
    case ReleaseOrder::ThreadFirst:
      // This body ends the thread at once with 3, so the thread's end is the first release.
      thread = new ProbeThread(destroyed, [](ProbeThread&) { return 3; });
      ASSERT_TRUE(thread->Start());
      ASSERT_TRUE(thread->Wait(kNoHang));
      EXPECT_EQ(destroyed.Wait(0), WAIT_TIMEOUT) << "the thread's end alone must not free the object";
      // The object is still alive, so the exit code can still be read.
      EXPECT_EQ(thread->GetExitCode(), 3u);
      thread->InternalRelease();
      EXPECT_EQ(destroyed.Wait(0), WAIT_OBJECT_0);
      break;
    case ReleaseOrder::NeverStarted:
      thread = new ProbeThread(destroyed);
      // With no thread, Wait reports true at once, GetExitCode reports E_FAIL, and the single
      // release frees the object.
      EXPECT_TRUE(thread->Wait(0));
      EXPECT_EQ(thread->GetExitCode(), static_cast<DWORD>(E_FAIL));
      thread->InternalRelease();
      EXPECT_EQ(destroyed.Wait(0), WAIT_OBJECT_0);
      break;
    case ReleaseOrder::OnTheThreadItself:
      // The owner hands its reference to the thread, which lets go of it
      // while still running: no self-wait, and the thread's end frees it.
      thread = new ProbeThread(destroyed, [&mayEnd](ProbeThread& self) {
        // On the thread, the final release does not wait for itself; Delete only marks the object,
        // and the reference count is then 0, so Wait reports true.
        self.InternalRelease();
        bool waitOnItself = self.Wait(0);
        // Keeps the thread alive so the test can see that the object outlives the owner's release.
        mayEnd.Wait(kNoHang);
        return waitOnItself ? 1 : 0;
      });
      ASSERT_TRUE(thread->Start());
      EXPECT_EQ(destroyed.Wait(50), WAIT_TIMEOUT);
      mayEnd.SetEvent();
      EXPECT_EQ(destroyed.Wait(kNoHang), WAIT_OBJECT_0);
      break;
  }
}

// Indexed by the enum's value, so the names must stay in the enum's order.
std::string ReleaseOrderName(const testing::TestParamInfo<ReleaseOrder>& info) {
  static const char* const kNames[] = {"OwnerFirst", "ThreadFirst", "NeverStarted", "OnTheThreadItself"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Orders, DoubleRelease,
                         testing::Values(ReleaseOrder::OwnerFirst, ReleaseOrder::ThreadFirst,
                                         ReleaseOrder::NeverStarted, ReleaseOrder::OnTheThreadItself),
                         ReleaseOrderName);

// exitCode set before Start reaches the quit message and then GetExitCode: 0 stays 0, 7 comes
// through as 7.
TEST(CPelmoraUIThread, StopEventPostsQuitOnceAndTheExitCodeComesThrough) {
  struct Case {
    LONG exitCode;
    DWORD expected;
  };
  for (const Case& c : {Case{0, 0}, Case{7, 7}}) {
    Event destroyed(true, false);
    auto* thread = new ProbeThread(destroyed);
    thread->SetExitCode(c.exitCode);
    ASSERT_TRUE(thread->Start());
    EXPECT_FALSE(thread->Start()) << "a running thread cannot start again";
    // A running thread is not yet done.
    EXPECT_FALSE(thread->Wait(0));
    thread->GetStopEvent()->SetEvent();
    ASSERT_TRUE(thread->Wait(kNoHang));
    // Setting the stop event posts exactly one quit message, however many times the loop wakes
    // afterwards.
    EXPECT_EQ(thread->quitRequests, 1);
    EXPECT_EQ(thread->GetExitCode(), c.expected);
    // The thread has already ended, so this release is the second one and frees the object at
    // once.
    thread->InternalRelease();
    EXPECT_EQ(destroyed.Wait(0), WAIT_OBJECT_0);
  }
}

// The window is created on the thread so that its messages go to that thread's loop. ready keeps
// the test from posting before the handle exists.
TEST(CPelmoraUIThread, LoopDispatchesMessagesUntilStopped) {
  struct CountingWindow : CWnd {
    // Atomic because it is counted on the thread and read by the test.
    std::atomic<int> seen{0};
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
      if (message == WM_APP)
        ++seen;
      return CWnd::WindowProc(message, wParam, lParam);
    }
  };
  Event destroyed(true, false);
  Event ready(true, false);
  CountingWindow window;
  auto* thread = new ProbeThread(destroyed, [&](ProbeThread& self) {
    EXPECT_TRUE(window.CreateEx(0, AfxRegisterWndClass(0), "", 0, 0, 0, 0, 0, HWND_MESSAGE, 0, nullptr));
    ready.SetEvent();
    int result = self.CPelmoraUIThread::Run();
    // Destroyed on the thread that created it, after the loop ends.
    window.DestroyWindow();
    return result;
  });
  ASSERT_TRUE(thread->Start());
  ASSERT_EQ(ready.Wait(kNoHang), WAIT_OBJECT_0);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(window.PostMessage(WM_APP));
  // The release sets the stop event and waits for the thread. The three posted messages must all
  // have been dispatched by then, and the stack window outlives the thread.
  thread->InternalRelease();
  EXPECT_EQ(destroyed.Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(window.seen, 3);
}

// A window that closes itself on WM_APP, as a finished dialog window does.
class ClosingWindow : public CWnd {
 public:
  explicit ClosingWindow(Event& windowGone) : windowGone(windowGone) {}
  ~ClosingWindow() override { windowGone.SetEvent(); }
  // Written on the thread at WM_CREATE and polled by the test, hence atomic.
  std::atomic<HWND> hwnd{nullptr};

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_CREATE)
      hwnd = m_hWnd;
    // Posting WM_CLOSE rather than destroying here lets WM_APP return first. The window then
    // closes, which ends the thread.
    if (message == WM_APP)
      PostMessage(WM_CLOSE);
    return CWnd::WindowProc(message, wParam, lParam);
  }

 private:
  Event& windowGone;
};

TEST(CPelmoraWndThread, WindowLivesOnTheThreadAndItsDestructionEndsTheThread) {
  Event windowGone(true, false);
  auto* window = new ClosingWindow(windowGone);
  auto* thread = new CPelmoraWndThread(window);
  ASSERT_TRUE(thread->Start());
  // Polls until the thread has created the window, and fails if the thread ended first.
  while (window->hwnd == nullptr) {
    ASSERT_FALSE(thread->Wait(0)) << "the thread ended without its window";
  }
  ASSERT_TRUE(PostMessage(window->hwnd, WM_APP, 0, 0));
  ASSERT_TRUE(thread->Wait(kNoHang));
  EXPECT_EQ(thread->GetExitCode(), 0u);
  // The window's end ends the thread, but the window object is deleted only with the thread
  // object, on release.
  EXPECT_EQ(windowGone.Wait(0), WAIT_TIMEOUT) << "the window object dies with the thread object";
  thread->InternalRelease();
  EXPECT_EQ(windowGone.Wait(0), WAIT_OBJECT_0);
}

TEST(CPelmoraWndThread, WithoutAWindowTheThreadDoesNotRun) {
  // With no window, CreateThreadWindow fails, so InitInstance fails and the thread ends without a
  // loop. Start still succeeds, and the exit code reads 0.
  auto* thread = new CPelmoraWndThread(nullptr);
  ASSERT_TRUE(thread->Start());
  ASSERT_TRUE(thread->Wait(kNoHang));
  EXPECT_EQ(thread->GetExitCode(), 0u);
  thread->InternalRelease();
}

}  // namespace
