// The class library's thread object: a reference-counted owner, a thread with a message loop and an exit code.
#pragma once

#include <atomic>
#include <memory>

#include "platform/msgqueue/msgqueue.h"
#include "platform/wintypes/wintypes.h"

class CWnd;

constexpr DWORD STILL_ACTIVE = 259;

// A thread object in the manner of the class library. The creator holds one
// reference (InternalAddRef/InternalRelease; the last release calls
// OnFinalRelease). CreateThread starts a thread that runs InitInstance, then
// Run when it succeeded or ExitInstance when not, and finally Delete; the
// thread's exit code is that result. Delete frees the object when
// m_bAutoDelete is set.
class CWinThread {
 public:
  CWinThread();
  virtual ~CWinThread();
  CWinThread(const CWinThread&) = delete;
  CWinThread& operator=(const CWinThread&) = delete;

  LONG InternalAddRef();
  LONG InternalRelease();
  LONG GetReferenceCount() const { return referenceCount.load(); }
  // The last reference is gone; frees the object.
  virtual void OnFinalRelease();

  // Starts the thread (once). FALSE when it could not be started.
  [[nodiscard]] BOOL CreateThread();

  virtual BOOL InitInstance();
  // The message loop: idle work while the queue is empty, then PumpMessage
  // until it answers FALSE; returns ExitInstance.
  virtual int Run();
  // The exit code of WM_QUIT (0 when there was none).
  virtual int ExitInstance();
  // One message: FALSE on WM_QUIT; WM_KICKIDLE is only taken; others are
  // pre-translated, then dispatched.
  virtual BOOL PumpMessage();
  // FALSE: no more idle work.
  virtual BOOL OnIdle(LONG count);
  virtual BOOL PreTranslateMessage(MSG* msg);
  virtual BOOL IsIdleMessage(MSG* msg);
  virtual void Delete();

  // Whether a thread has been started for this object.
  bool HasThread() const { return state != nullptr; }
  DWORD GetThreadId() const;
  // Whether the caller runs on this object's thread.
  bool IsCurrentThread() const;
  // WAIT_OBJECT_0 when the thread has ended, WAIT_TIMEOUT, WAIT_FAILED when
  // there is no thread.
  DWORD WaitForThread(DWORD timeout) const;
  // The thread's exit code, STILL_ACTIVE while it runs; FALSE without thread.
  BOOL GetExitCodeThread(DWORD* code) const;

  BOOL m_bAutoDelete = TRUE;
  CWnd* m_pMainWnd = nullptr;
  MSG m_msgCur{};

 private:
  struct ThreadState;
  static void ThreadMain(CWinThread* self, std::shared_ptr<ThreadState> state);

  std::atomic<LONG> referenceCount{1};
  // Shared with the running thread, so the end of the thread can be waited
  // for and its exit code read even after the object is gone.
  std::shared_ptr<ThreadState> state;
};

// The thread object of the calling thread, or null.
CWinThread* AfxGetThread();
// Posts WM_QUIT with exitCode to the calling thread's queue.
void AfxPostQuitMessage(int exitCode);
