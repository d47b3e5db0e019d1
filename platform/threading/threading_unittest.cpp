// Tests of events, the critical section, the cross-process lock and the thread and window objects.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/clock/clock_testing.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/threading/criticalsection.h"
#include "platform/threading/cwnd.h"
#include "platform/threading/processlock.h"
#include "platform/threading/syncevent.h"
#include "platform/threading/threadinfo.h"
#include "platform/threading/winthread.h"

namespace {

TEST(ThreadInfo, SleepAndTheTickCountFollowTheClock) {
  ZqClock::ScopedManualClock clock;
  const DWORD start = GetTickCount();
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    Sleep(300000);
    woke = true;
  });
  clock.AwaitWaiters(1);
  clock.Advance(299999);
  clock.AwaitWaiters(1);
  EXPECT_FALSE(woke.load());
  clock.Advance(1);
  sleeper.join();
  EXPECT_EQ(GetTickCount() - start, 300000u);
  Sleep(0);  // returns at once on a clock that does not move
}

TEST(Event, ManualResetStaysSetAutoResetReleasesOneWaiter) {
  Event manual(true, false);
  EXPECT_EQ(manual.Wait(0), WAIT_TIMEOUT);
  manual.SetEvent();
  manual.SetEvent();
  EXPECT_EQ(manual.Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(manual.Wait(0), WAIT_OBJECT_0);
  manual.ResetEvent();
  EXPECT_EQ(manual.Wait(0), WAIT_TIMEOUT);

  Event automatic(false, true);
  EXPECT_EQ(automatic.Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(automatic.Wait(0), WAIT_TIMEOUT);
}

TEST(Event, WaitForMultipleAnswersTheSignalledOne) {
  Event first(true, false), second(false, false);
  Waitable* objects[] = {&first, &second};
  std::thread setter([&] { second.SetEvent(); });
  EXPECT_EQ(WaitForMultipleObjects(2, objects, INFINITE), WAIT_OBJECT_0 + 1);
  setter.join();
  EXPECT_EQ(WaitForMultipleObjects(2, objects, 1), WAIT_TIMEOUT);
}

TEST(CriticalSection, OwnerReentersOthersWaitUntilFullyLeft) {
  CriticalSection section;
  ASSERT_TRUE(section.Initialize(4095));
  section.Enter();
  section.Enter();
  std::atomic<int> othersGot{-1};
  auto tryFromOther = [&] {
    std::thread other([&] {
      othersGot = section.TryEnter() ? 1 : 0;
      if (othersGot == 1)
        section.Leave();
    });
    other.join();
    return othersGot.load();
  };
  EXPECT_EQ(tryFromOther(), 0);
  section.Leave();
  EXPECT_EQ(tryFromOther(), 0);
  section.Leave();
  EXPECT_EQ(tryFromOther(), 1);
}

TEST(CrossProcessLock, ExcludesAnotherProcessAndIsDroppedWhenItsHolderDies) {
  ScratchFolder scratch;
  std::string path = scratch / "zq-processlock";
  CrossProcessLock lock(path);
  ASSERT_TRUE(lock.Lock());
  // Locked twice, unlocked once: still held.
  ASSERT_TRUE(lock.Lock());
  lock.Unlock();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Blocks until the parent unlocks, then dies holding the lock.
    CrossProcessLock other(path);
    other.Lock();
    char c = 'x';
    (void)!write(fds[1], &c, 1);
    _exit(0);
  }
  close(fds[1]);
  pollfd p{fds[0], POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 100), 0) << "the child got the lock while the parent held it";
  lock.Unlock();
  char c;
  EXPECT_EQ(read(fds[0], &c, 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  close(fds[0]);
  // The dead child's lock is gone.
  EXPECT_TRUE(lock.Lock());
  lock.Unlock();
  unlink(path.c_str());

  CrossProcessLock missingFolder("/nonexistent-zq-folder/file.log");
  EXPECT_FALSE(missingFolder.Lock());
}

class MainWindow : public CWnd {
 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_APP) {
      received = static_cast<int>(wParam);
      return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }

 public:
  std::atomic<int> received{0};
};

TEST(CWinThread, RunEndsWithTheQuitCodeAndDestroyingTheMainWindowEndsTheLoop) {
  // Kept by the test: the thread's end does not free it.
  struct WindowThread : CWinThread {
    BOOL InitInstance() override {
      m_pMainWnd = &window;
      return window.CreateEx(0, AfxRegisterWndClass(0), "", 0, 0, 0, 0, 0, HWND_MESSAGE, 0, nullptr);
    }
    MainWindow window;
  };
  WindowThread thread;
  thread.m_bAutoDelete = FALSE;
  ASSERT_TRUE(thread.CreateThread());
  EXPECT_FALSE(thread.CreateThread());
  while (thread.window.GetSafeHwnd() == nullptr)
    std::this_thread::yield();
  HWND hwnd = thread.window.GetSafeHwnd();
  ASSERT_TRUE(PostMessage(hwnd, WM_APP, 42, 0));
  ASSERT_TRUE(PostMessage(hwnd, WM_CLOSE, 0, 0));
  ASSERT_EQ(thread.WaitForThread(INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(thread.window.received, 42);
  EXPECT_EQ(thread.m_pMainWnd, nullptr);
  DWORD code = 1;
  EXPECT_TRUE(thread.GetExitCodeThread(&code));
  EXPECT_EQ(code, 0u);
}

TEST(CWinThread, FailedInitInstanceEndsTheThreadAndNonMessageWindowsAreRefused) {
  struct Failing : CWinThread {};
  Failing thread;
  thread.m_bAutoDelete = FALSE;
  DWORD code = 0;
  EXPECT_FALSE(thread.GetExitCodeThread(&code));
  EXPECT_EQ(thread.WaitForThread(0), WAIT_FAILED);
  ASSERT_TRUE(thread.CreateThread());
  EXPECT_EQ(thread.WaitForThread(INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(thread.GetExitCodeThread(&code));
  EXPECT_EQ(code, 0u);

  CWnd window;
  EXPECT_FALSE(window.CreateEx(0, "", "", 0, 0, 0, 0, 0, nullptr, 0, nullptr));
}

}  // namespace
