// Tests of the message queue, message-only windows, thread messages, timers, the combined wait and the signal bridge.
#include "platform/msgqueue/msgqueue.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/clock/clock_testing.h"
#include "platform/msgqueue/msgqueue_testing.h"
#include "platform/process/processrunner_testing.h"
#include "platform/sessionend/sessionend.h"
#include "platform/winerror/winerror.h"

namespace {

// Records every message its window gets, in order. WM_CREATE answers createResult, so a test can
// set -1 to refuse creation. Every other message answers its own wParam, so DispatchMessage's
// result shows that this procedure handled it: wParam 11 gives 11.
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
  // With no descriptor to poll, WaitRejectsBadArguments expects a wait on this object to answer
  // WAIT_FAILED, not WAIT_TIMEOUT.
  int WaitDescriptor() const override { return -1; }
  bool Acquire() override { return false; }
};

// PostQuitMessage is called before the two posts, yet WM_QUIT comes out only after both of them.
TEST(MessageQueue, PostedMessagesComeInOrderAndQuitComesLast) {
  RecordingProcedure procedure;
  HWND hwnd = CreateMessageWindow(&procedure);
  ASSERT_NE(hwnd, nullptr);
  PostQuitMessage(7);
  ASSERT_TRUE(PostMessage(hwnd, WM_APP + 1, 11, 0));
  ASSERT_TRUE(PostMessage(hwnd, WM_APP + 2, 22, 0));

  MSG msg;
  // PM_NOREMOVE leaves the message in place, so the GetMessage after it takes the same WM_APP + 1.
  ASSERT_TRUE(PeekMessage(&msg, PM_NOREMOVE));
  EXPECT_EQ(msg.message, WM_APP + 1u);
  ASSERT_EQ(GetMessage(&msg), TRUE);
  EXPECT_EQ(DispatchMessage(&msg), 11);
  ASSERT_EQ(GetMessage(&msg), TRUE);
  EXPECT_EQ(msg.message, WM_APP + 2u);
  // GetMessage answers FALSE for WM_QUIT but still fills msg, with the exit code 7 in wParam.
  ASSERT_EQ(GetMessage(&msg), FALSE);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 7u);
  // Once WM_QUIT has been taken the queue is empty: the quit comes only once.
  EXPECT_FALSE(PeekMessage(&msg, PM_REMOVE));
  EXPECT_TRUE(DestroyWindow(hwnd));
  // WM_APP + 2 was taken but never dispatched, so the procedure saw only WM_APP + 1 between its
  // creation and destruction messages.
  EXPECT_EQ(procedure.messages, (std::vector<UINT>{WM_CREATE, WM_APP + 1, WM_DESTROY, WM_NCDESTROY}));
}

TEST(MessageQueue, PostFromAnotherThreadWakesTheCombinedWait) {
  RecordingProcedure procedure;
  HWND hwnd = CreateMessageWindow(&procedure);
  // With a zero timeout and an empty queue, the wait answers WAIT_TIMEOUT at once instead of
  // blocking.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, 0), WAIT_TIMEOUT);
  std::thread poster([hwnd] { PostMessage(hwnd, WM_APP, 0, 0); });
  // With count 0, WAIT_OBJECT_0 + count is WAIT_OBJECT_0 itself, meaning the queue holds a
  // message.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, INFINITE), WAIT_OBJECT_0);
  poster.join();
  // A seen but untaken message keeps answering the wait.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, 0), WAIT_OBJECT_0);
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, PM_REMOVE));
  // After the peek removes the only message, the wait times out again.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, 0), WAIT_TIMEOUT);
  DestroyWindow(hwnd);
}

// A refused creation still runs the whole destruction sequence before null comes back.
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
  // A handle that is already destroyed cannot be destroyed twice.
  EXPECT_FALSE(DestroyWindow(hwnd));
}

TEST(MessageQueue, AnotherThreadCannotDestroyAWindowAndItsWindowsEndWithIt) {
  RecordingProcedure procedure;
  HWND hwnd = nullptr;
  // The window belongs to this short-lived thread, so it ends when the thread returns.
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
  // A window can be destroyed only by the thread that owns it. The attempt from another thread
  // fails and leaves the window alive.
  std::thread other([mine] { EXPECT_FALSE(DestroyWindow(mine)); });
  other.join();
  EXPECT_TRUE(IsWindow(mine));
  DestroyWindow(mine);
}

// Three ways to fail: an object with no descriptor, a count above 64, and a null array with a
// nonzero count.
TEST(MessageQueue, WaitRejectsBadArguments) {
  NeverSignalled broken;
  Waitable* objects[] = {&broken};
  EXPECT_EQ(WaitForMultipleObjects(1, objects, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(65, objects, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(1, nullptr, 0), WAIT_FAILED);
}

// The kernel thread id, read straight from the kernel. PostThreadMessage expects this same id.
DWORD ThisThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }

constexpr UINT kFiveMinutes = 5 * 60 * 1000;

// Everything the calling thread's queue holds right now, taken.
std::vector<MSG> TakeAll() {
  std::vector<MSG> taken;
  MSG msg;
  while (PeekMessage(&msg, PM_REMOVE))
    taken.push_back(msg);
  return taken;
}

TEST(ThreadMessages, GoToTheNamedThreadOrTheCallerAndFailForAThreadWithoutAQueue) {
  // A null window posts a thread message to the calling thread's own queue.
  ASSERT_TRUE(PostMessage(nullptr, WM_APP + 1, 1, 2));
  ASSERT_TRUE(PostThreadMessage(ThisThreadId(), WM_APP + 2, 3, 4));
  std::vector<MSG> taken = TakeAll();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].hwnd, nullptr);
  EXPECT_EQ(taken[0].message, WM_APP + 1u);
  EXPECT_EQ(taken[0].lParam, 2);
  EXPECT_EQ(taken[1].message, WM_APP + 2u);
  // A thread message has no window procedure, so dispatching it answers 0.
  EXPECT_EQ(DispatchMessage(&taken[1]), 0);

  std::atomic<DWORD> target{0};
  MSG received{};
  std::thread receiver([&] {
    PeekMessage(&received, PM_NOREMOVE);  // makes the queue
    target = ThisThreadId();
    GetMessage(&received);
  });
  // target stays 0 until the receiver's queue exists, and posting to a thread without a queue
  // fails. So the loop retries until the post succeeds.
  while (!PostThreadMessage(target, WM_APP + 3, 5, 6))
    std::this_thread::yield();
  receiver.join();
  EXPECT_EQ(received.message, WM_APP + 3u);
  EXPECT_EQ(received.wParam, 5u);
  // The thread has ended and its queue with it.
  EXPECT_FALSE(PostThreadMessage(target, WM_APP, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

TEST(Timers, AThreadTimerFiresOncePerPeriodAfterPostedMessagesAndNeverTwicePending) {
  ZqClock::ScopedManualClock clock;
  const UINT_PTR id = SetTimer(nullptr, 0, kFiveMinutes);
  ASSERT_NE(id, 0u);
  MSG msg;
  // One millisecond short of the period, nothing is due yet.
  clock.Advance(kFiveMinutes - 1);
  EXPECT_FALSE(PeekMessage(&msg, PM_REMOVE));

  clock.Advance(1);
  // This message is posted after the timer became due, yet it is taken first: posted messages
  // always come before WM_TIMER.
  ASSERT_TRUE(PostMessage(nullptr, WM_APP, 0, 0));
  std::vector<MSG> taken = TakeAll();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].message, static_cast<UINT>(WM_APP));
  EXPECT_EQ(taken[1].message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(taken[1].hwnd, nullptr);
  EXPECT_EQ(taken[1].wParam, id);
  EXPECT_EQ(taken[1].lParam, 0);

  // Three periods unread still leave one WM_TIMER, and the next period runs
  // from when it was taken.
  clock.Advance(3 * kFiveMinutes);
  EXPECT_EQ(TakeAll().size(), 1u);
  // Trace: the first WM_TIMER was due at 300000. The three unread periods bring the clock to
  // 1200000, and taking the message then puts the next one at 1500000, not at 1200000 + 1.
  clock.Advance(kFiveMinutes - 1);
  EXPECT_TRUE(TakeAll().empty());
  clock.Advance(1);
  EXPECT_EQ(TakeAll().size(), 1u);
  EXPECT_TRUE(KillTimer(nullptr, id));
}

TEST(Timers, AKilledTimerNeverFiresAndASecondSetTimerRestartsIt) {
  ZqClock::ScopedManualClock clock;
  // Both calls pass id 0, so each creates a new timer with its own id.
  const UINT_PTR killed = SetTimer(nullptr, 0, 1000);
  const UINT_PTR restarted = SetTimer(nullptr, 0, 1000);
  ASSERT_NE(killed, restarted);
  clock.Advance(1000);
  ASSERT_TRUE(KillTimer(nullptr, killed));
  EXPECT_FALSE(KillTimer(nullptr, killed));
  // Restarting a due timer puts its next WM_TIMER a whole period away.
  EXPECT_EQ(SetTimer(nullptr, restarted, 2000), restarted);
  // The restart at 1000 with period 2000 puts the next WM_TIMER at 3000. The WM_TIMER that was
  // already due at 1000 is dropped, so nothing comes at 2999.
  clock.Advance(1999);
  EXPECT_TRUE(TakeAll().empty());
  clock.Advance(1);
  std::vector<MSG> taken = TakeAll();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].wParam, restarted);
  KillTimer(nullptr, restarted);
}

TEST(Timers, PeriodsAreBroughtIntoTheSystemRange) {
  ZqClock::ScopedManualClock clock;
  // A period of 0 is raised to USER_TIMER_MINIMUM (10 ms), so the first WM_TIMER is due at 10.
  const UINT_PTR id = SetTimer(nullptr, 0, 0);
  clock.Advance(USER_TIMER_MINIMUM - 1);
  EXPECT_TRUE(TakeAll().empty());
  clock.Advance(1);
  EXPECT_EQ(TakeAll().size(), 1u);
  KillTimer(nullptr, id);
}

TEST(Timers, AWindowTimerOnAnotherThreadWakesItsLoopAndDiesWithTheWindow) {
  ZqClock::ScopedManualClock clock;
  RecordingProcedure procedure;
  std::vector<MSG> seen;
  HWND otherThreadsWindow = nullptr;
  std::thread owner([&] {
    HWND hwnd = CreateMessageWindow(&procedure);
    otherThreadsWindow = hwnd;
    ASSERT_EQ(SetTimer(hwnd, 66, 30000), 66u);
    MSG msg;
    // The loop stops after two messages, or earlier if GetMessage answers FALSE for WM_QUIT.
    for (int i = 0; i < 2 && GetMessage(&msg); ++i) {
      seen.push_back(msg);
      DispatchMessage(&msg);
    }
    DestroyWindow(hwnd);
    // Destroying the window also ended its timer, so there is nothing left to kill.
    EXPECT_FALSE(KillTimer(hwnd, 66));
  });
  clock.AwaitWaiters(1);
  // Nobody else may start a timer on the window.
  EXPECT_EQ(SetTimer(otherThreadsWindow, 67, 1000), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The clock advances in steps, with AwaitWaiters(1) between them. The first WM_TIMER is due at
  // 30000 and is taken then, so the second is due at 60000.
  clock.Advance(29999);
  clock.AwaitWaiters(1);
  clock.Advance(1);
  clock.AwaitWaiters(1);
  clock.Advance(30000);
  owner.join();
  ASSERT_EQ(seen.size(), 2u);
  for (const MSG& msg : seen) {
    EXPECT_EQ(msg.hwnd, otherThreadsWindow);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
    EXPECT_EQ(msg.wParam, 66u);
  }
  // Both WM_TIMER messages reached the procedure through DispatchMessage, before the destruction
  // messages.
  EXPECT_EQ(procedure.messages, (std::vector<UINT>{WM_CREATE, WM_TIMER, WM_TIMER, WM_DESTROY, WM_NCDESTROY}));
  // A handle that names no window: SetTimer fails with ERROR_INVALID_WINDOW_HANDLE.
  EXPECT_EQ(SetTimer(reinterpret_cast<HWND>(0x10), 1, 1000), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(Timers, CombinedWaitsEndAtTheNextTimerOrTheirOwnTimeoutOnTheClock) {
  ZqClock::ScopedManualClock clock;
  const UINT_PTR id = SetTimer(nullptr, 0, 60000);
  DWORD result = 0;
  std::thread advancer([&] {
    clock.AwaitWaiters(1);
    clock.Advance(60000);
  });
  // No objects are given, so only the due timer can end this INFINITE wait, once the other thread
  // advances the clock to 60000.
  result = MsgWaitForMultipleObjects(0, nullptr, INFINITE);
  advancer.join();
  EXPECT_EQ(result, WAIT_OBJECT_0);
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
  KillTimer(nullptr, id);

  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // The read end of a pipe that is never written never polls readable. Only the timeout can end
  // the wait on it.
  class PipeEnd : public Waitable {
   public:
    explicit PipeEnd(int fd) : fd(fd) {}
    int WaitDescriptor() const override { return fd; }
    bool Acquire() override { return true; }
    int fd;
  } silent(pipeFds[0]);  // never written to
  std::thread late([&] {
    clock.AwaitWaiters(1);
    clock.Advance(4999);
    clock.AwaitWaiters(1);
    clock.Advance(1);
  });
  // The timeout counts on the manual clock: 4999 ms do not end the wait, and the final 1 ms does.
  EXPECT_EQ(WaitForSingleObject(silent, 5000), WAIT_TIMEOUT);
  late.join();
  close(pipeFds[0]);
  close(pipeFds[1]);
}

TEST(SessionEndSignals, ArriveAsQueryEndSessionOnceEnabled) {
  for (int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    // Runs in a forked child because the bridge changes how the whole process handles the signal,
    // and its first call fixes the receiving thread. Each nonzero exit code names the step that
    // failed.
    const ZqTesting::ProcessEnd end = ZqTesting::RunInForkedChild([signal] {
      // Before the bridge is enabled, the descriptor is -1 and neither flag is set.
      if (SessionEndDescriptor() != -1 || !EnableSessionEndSignals() || SessionEndSignalled() || ZqSessionEnd::Ended())
        return 10;
      kill(getpid(), signal);
      MSG msg;
      if (GetMessage(&msg) != TRUE || msg.message != WM_QUERYENDSESSION || msg.hwnd != nullptr)
        return 11;
      // The handler marked the session ended before it woke the bridge.
      if (!ZqSessionEnd::Ended())
        return 13;
      // The flag and the descriptor follow the message, and stay.
      pollfd ended{SessionEndDescriptor(), POLLIN, 0};
      // The first poll may wait up to 10 s for the descriptor. The second, with timeout 0, checks
      // that it is still readable.
      if (poll(&ended, 1, 10000) != 1 || !SessionEndSignalled() || poll(&ended, 1, 0) != 1)
        return 12;
      return 0;
    });
    // end.signal 0 means the child exited normally rather than being killed by a signal.
    ASSERT_EQ(end.signal, 0) << "the child did not exit";
    EXPECT_EQ(end.exitCode, 0);
  }
}

TEST(SessionEndSignals, KeepTheirDefaultActionWithoutTheBridge) {
  const ZqTesting::ProcessEnd end = ZqTesting::RunInForkedChild([] {
    // Gives the thread a queue, showing that having a queue alone does not enable the bridge.
    PostMessage(nullptr, WM_APP, 0, 0);
    kill(getpid(), SIGTERM);
    return 0;
  });
  ASSERT_NE(end.signal, 0) << "the child exited " << end.exitCode;
  EXPECT_EQ(end.signal, SIGTERM);
}

}  // namespace

TEST(FindWindowExA, FindsOnlyPlacedWindowsOfOtherPrograms) {
  // A window of this layer has no class or title: a search for a class never finds it.
  RecordingProcedure procedure;
  HWND own = CreateMessageWindow(&procedure);
  ASSERT_TRUE(own);
  EXPECT_EQ(FindWindowExA(nullptr, nullptr, "Virtual Eyes' Product", nullptr), nullptr);
  // Even a search that accepts any class and any title does not find this layer's own message-only
  // window.
  EXPECT_EQ(FindWindowExA(nullptr, nullptr, nullptr, nullptr), nullptr);

  ScopedForeignWindow first("Virtual Eyes' Product", "Mirror");
  ScopedForeignWindow other("Notepad", "notes.txt - Notepad");
  ScopedForeignWindow second("Virtual Eyes' Product", "Mirror 2");
  struct Case {
    HWND parent;
    HWND after;
    const char* className;
    const char* title;
    HWND found;
  };
  // Expected answers for class, title, starting point and parent. Windows are searched in the
  // order they were placed: first, other, second.
  const Case cases[] = {
      {nullptr, nullptr, "Virtual Eyes' Product", nullptr, first.Handle()},
      {nullptr, nullptr, "VIRTUAL EYES' PRODUCT", nullptr, first.Handle()},  // letter case ignored
      {nullptr, nullptr, "Virtual Eyes", nullptr, nullptr},                  // whole names only
      {nullptr, first.Handle(), "Virtual Eyes' Product", nullptr, second.Handle()},
      {nullptr, second.Handle(), "Virtual Eyes' Product", nullptr, nullptr},
      {nullptr, nullptr, nullptr, "NOTES.TXT - Notepad", other.Handle()},
      {nullptr, nullptr, "Virtual Eyes' Product", "Mirror 2", second.Handle()},
      {nullptr, nullptr, nullptr, nullptr, first.Handle()},
      {nullptr, own, nullptr, nullptr, nullptr},           // not a window of another program
      {HWND_MESSAGE, nullptr, nullptr, nullptr, nullptr},  // top-level windows only
      {first.Handle(), nullptr, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.className ? c.className : "(any)") + " / " + (c.title ? c.title : "(any)"));
    EXPECT_EQ(FindWindowExA(c.parent, c.after, c.className, c.title), c.found);
  }
  EXPECT_FALSE(IsWindow(first.Handle()));  // not one of this program's windows
  EXPECT_TRUE(DestroyWindow(own));
}

TEST(FindWindowExA, RemovedWindowIsNotFoundAgain) {
  HWND gone;
  {
    // The title "" is passed as a string, not as null, and still finds the window whose title is
    // empty.
    ScopedForeignWindow window("Virtual Eyes' Product", "");
    gone = window.Handle();
    EXPECT_EQ(FindWindowExA(nullptr, nullptr, "Virtual Eyes' Product", ""), gone);
  }
  EXPECT_EQ(FindWindowExA(nullptr, nullptr, "Virtual Eyes' Product", nullptr), nullptr);
  // A removed window also finds nothing when used as the point to search after.
  EXPECT_EQ(FindWindowExA(nullptr, gone, nullptr, nullptr), nullptr);
}
