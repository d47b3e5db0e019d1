// Thread classes owned jointly by their creator and the running thread, with a stop event and a message loop.
#pragma once

#include <memory>

#include "platform/threading/cwnd.h"
#include "platform/threading/syncevent.h"
#include "platform/threading/winthread.h"
#include "platform/wintypes/wintypes.h"

// A thread object freed by whichever of its two holders lets go last: the
// owner (its final reference) or the running thread (its end). The owner's
// final release sets the stop event and, from another thread, waits for the
// thread to end. An object whose thread never started is freed by the
// owner's final release alone.
class CPelmoraThread : public CWinThread {
 public:
  CPelmoraThread();
  ~CPelmoraThread() override;

  void OnFinalRelease() override;
  // Installs the fault translator and initialises OLE for the thread. TRUE.
  BOOL InitInstance() override;
  // exitCode when a derived class stored one, else the loop's result.
  int ExitInstance() override;
  // The first of the two releases only marks the object; the second frees it.
  void Delete() override;

  // Starts the thread; false when it already exists or cannot be made.
  virtual bool Start();

  // True when there is no thread. From another thread: whether the thread
  // ends within timeout. On the thread itself: whether no reference is left.
  bool Wait(DWORD timeout);
  // The thread's exit code; E_FAIL when it cannot be read (no thread).
  DWORD GetExitCode();

  // The manual-reset event that asks the thread to stop; null when it could
  // not be made.
  Event* GetStopEvent() const { return stopEvent.get(); }
  void SetExitCode(LONG code) { exitCode = code; }

 protected:
  std::unique_ptr<Event> stopEvent;
  LONG exitCode = 0;
};

// A thread with a message loop that ends once the stop event is set.
class CPelmoraUIThread : public CPelmoraThread {
 public:
  // Waits for the stop event or input; the stop event posts the quit message
  // (once). FALSE ends the loop: WM_QUIT, or a failed wait.
  BOOL PumpMessage() override;
  // No more idle work once the stop event is set.
  BOOL OnIdle(LONG count) override;
  // Posts the quit message with exitCode. TRUE.
  virtual BOOL PostQuit();

 protected:
  BOOL quitPosted = FALSE;
};

// A UI thread that owns a message-only window, created on the thread; the
// thread runs only when the window was made and ends when it is destroyed.
class CPelmoraWndThread : public CPelmoraUIThread {
 public:
  // Takes ownership of window, which must not exist as a window yet.
  explicit CPelmoraWndThread(CWnd* window);
  // Deletes the window object first.
  ~CPelmoraWndThread() override;

  BOOL InitInstance() override;
  // Creates the owned window as a message-only window; TRUE when it exists.
  [[nodiscard]] virtual BOOL CreateThreadWindow();

 protected:
  CWnd* window;
};
