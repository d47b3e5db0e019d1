// Tests of events, the critical section, the cross-process lock and the thread and window objects.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/clock/clock_testing.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/process/processrunner_testing.h"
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

// A wait without a time-out sleeps on the event itself; the descriptor the
// combined waits watch is made later and must agree with what those sleeps
// took and left.
TEST(Event, WaitsWithoutTimeOutAndCombinedWaitsSeeOneState) {
  struct Case {
    const char* name;
    bool manualReset;
    bool combinedWaitFirst;  // the descriptor exists before the sleeping wait
  };
  const Case cases[] = {
      {"auto-reset, no descriptor yet", false, false},
      {"auto-reset, descriptor made first", false, true},
      {"manual-reset, no descriptor yet", true, false},
      {"manual-reset, descriptor made first", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Event event(c.manualReset, false);
    Waitable* objects[] = {&event};
    if (c.combinedWaitFirst) {
      EXPECT_EQ(WaitForMultipleObjects(1, objects, 0), WAIT_TIMEOUT);
    }
    // What the setter wrote before the set is seen after the wait.
    int written = 0;
    std::thread setter([&] {
      written = 42;
      event.SetEvent();
    });
    EXPECT_EQ(event.Wait(INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(written, 42);
    setter.join();
    // An auto-reset event was taken by the sleeping wait; a manual one stays set.
    EXPECT_EQ(WaitForMultipleObjects(1, objects, 0), c.manualReset ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
    EXPECT_EQ(event.Wait(0), c.manualReset ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
    event.ResetEvent();
    EXPECT_EQ(WaitForMultipleObjects(1, objects, 0), WAIT_TIMEOUT);
    // A set before the first combined wait is seen by the descriptor made then.
    Event early(c.manualReset, false);
    early.SetEvent();
    Waitable* earlyObjects[] = {&early};
    EXPECT_EQ(WaitForMultipleObjects(1, earlyObjects, 0), WAIT_OBJECT_0);
  }
}

TEST(Event, EachSetOfAnAutoResetEventReleasesOneSleepingWaiter) {
  Event event(false, false);
  std::atomic<int> released{0};
  std::thread waiters[3];
  for (auto& waiter : waiters) {
    waiter = std::thread([&] {
      event.Wait(INFINITE);
      ++released;
    });
  }
  for (int i = 1; i <= 3; ++i) {
    event.SetEvent();
    // The next set waits until this one has released its waiter, so no set
    // falls on an event that is still set.
    while (released.load() < i)
      std::this_thread::yield();
  }
  for (auto& waiter : waiters)
    waiter.join();
  EXPECT_EQ(released.load(), 3);
  EXPECT_EQ(event.Wait(0), WAIT_TIMEOUT);
}

TEST(Event, ManualResetSetReleasesEverySleepingWaiter) {
  Event event(true, false);
  std::atomic<int> released{0};
  std::thread waiters[3];
  for (auto& waiter : waiters) {
    waiter = std::thread([&] {
      event.Wait(INFINITE);
      ++released;
    });
  }
  event.SetEvent();
  for (auto& waiter : waiters)
    waiter.join();
  EXPECT_EQ(released.load(), 3);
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
  ZqTesting::ForkedChild child([&]() -> int {
    // Blocks until the parent unlocks, then dies holding the lock.
    CrossProcessLock other(path);
    if (!other.Lock())
      _exit(1);
    char c = 'x';
    (void)!write(fds[1], &c, 1);
    _exit(0);  // with the lock still held: no destructor runs
  });
  close(fds[1]);
  pollfd p{fds[0], POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 100), 0) << "the child got the lock while the parent held it";
  lock.Unlock();
  char c;
  EXPECT_EQ(read(fds[0], &c, 1), 1);
  child.Wait();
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
