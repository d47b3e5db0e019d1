// The per-thread message queue, message-only window handles, posting and the combined wait.
#pragma once

#include <cstdint>

#include "platform/wintypes/wintypes.h"

using WPARAM = uintptr_t;
using UINT_PTR = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

struct MSG {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

enum : UINT {
  WM_NULL = 0x0000,
  WM_CREATE = 0x0001,
  WM_DESTROY = 0x0002,
  WM_CLOSE = 0x0010,
  WM_QUERYENDSESSION = 0x0011,
  WM_QUIT = 0x0012,
  WM_NCDESTROY = 0x0082,
  WM_TIMER = 0x0113,
  WM_KICKIDLE = 0x036A,
  WM_APP = 0x8000,
};

enum : UINT { PM_NOREMOVE = 0, PM_REMOVE = 1 };

enum : DWORD {
  WAIT_OBJECT_0 = 0,
  WAIT_TIMEOUT = 258,
  WAIT_FAILED = 0xFFFFFFFF,
  INFINITE = 0xFFFFFFFF,
};

// The pseudo parent that makes a window message-only.
inline HWND const HWND_MESSAGE = reinterpret_cast<HWND>(static_cast<intptr_t>(-3));

constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;

// The shortest and longest timer periods; SetTimer brings others into range.
constexpr UINT USER_TIMER_MINIMUM = 0x0000000A;
constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;

// Something a thread can wait for: a kernel object, or the thread's queue.
class Waitable {
 public:
  virtual ~Waitable() = default;
  // A descriptor that polls readable while the object is signalled.
  virtual int WaitDescriptor() const = 0;
  // Claims the signal once a wait saw it: an auto-reset object resets itself
  // here and answers false when another waiter took the signal first.
  virtual bool Acquire() = 0;
};

// Waits until one of the objects is signalled: WAIT_OBJECT_0 + its index (the
// lowest when several are), WAIT_TIMEOUT, or WAIT_FAILED (last error set).
// timeout in milliseconds on the clock service, INFINITE for none. count is at
// most 64.
DWORD WaitForMultipleObjects(DWORD count, Waitable* const* objects, DWORD timeout);
DWORD WaitForSingleObject(Waitable& object, DWORD timeout);

// As WaitForMultipleObjects, and WAIT_OBJECT_0 + count when the calling
// thread's queue holds a message (also one that a peek has already seen) or
// one of its timers is due.
DWORD MsgWaitForMultipleObjects(DWORD count, Waitable* const* objects, DWORD timeout);

// The calling thread's queue. Waits for a message; FALSE when it is WM_QUIT.
// Posted messages come first, in order, then WM_QUIT, then WM_TIMER of a due
// timer (wParam its id, lParam 0); taking a WM_TIMER starts the timer's next
// period.
BOOL GetMessage(MSG* msg);
// Takes (PM_REMOVE) or looks at (PM_NOREMOVE) the next message without waiting.
BOOL PeekMessage(MSG* msg, UINT removeFlag);
// Asks the calling thread's loop to end: WM_QUIT with exitCode as wParam comes
// once the posted messages before it have been taken.
void PostQuitMessage(int exitCode);
// Character translation has no counterpart here: always FALSE.
BOOL TranslateMessage(const MSG* msg);
// Hands a message to its window's procedure (on the window's own thread); 0
// for thread messages and windows that no longer exist.
LRESULT DispatchMessage(const MSG* msg);

// A window's message handler.
class WindowProcedure {
 public:
  virtual ~WindowProcedure() = default;
  virtual LRESULT HandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) = 0;
};

// Makes a message-only window owned by the calling thread. WM_CREATE reaches
// procedure before this returns; when it answers -1 the window is destroyed
// again and null is returned. The procedure must outlive the window.
HWND CreateMessageWindow(WindowProcedure* procedure);
// Destroys a window of the calling thread: WM_DESTROY, then WM_NCDESTROY,
// then the handle is void. FALSE for an unknown handle or another thread's window.
BOOL DestroyWindow(HWND hwnd);
// Queues a message for a window from any thread; FALSE with
// ERROR_INVALID_WINDOW_HANDLE when the window does not exist. A null window
// posts a thread message to the calling thread.
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Queues a message with no window for a thread; FALSE with
// ERROR_INVALID_THREAD_ID when the thread has no queue (it never used one, or
// it has ended).
BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// The calling thread's kernel id, the one queues are kept by (and what
// GetCurrentThreadId answers); asked of the kernel once per thread.
DWORD CallingThreadId();
BOOL IsWindow(HWND hwnd);

// Finds a top-level window of another program by its class name and title
// (either null: any; letter case ignored in both), searching after childAfter
// (null: from the first) in the order the windows came. Only top-level
// windows are searched: with a parent the answer is null. On Linux no other
// program has windows of the kind Windows programs make, so a real search
// never finds one; the test form (msgqueue_testing.h) can place one. The
// message-only windows of this layer have no class or title and are never
// found.
HWND FindWindowExA(HWND parent, HWND childAfter, const char* className, const char* windowName);

// Starts or restarts a timer of the calling thread that makes WM_TIMER due
// every elapse milliseconds (brought into USER_TIMER_MINIMUM..MAXIMUM) until it
// is killed; at most one WM_TIMER of a timer waits at a time. With a window
// (which the calling thread must own) the timer is (hwnd, id) and the answer
// is id, or 1 when id is 0. Without one it is a thread timer: id names an
// existing thread timer of the calling thread to restart, otherwise a new id is
// made; the answer is the timer's id. 0 on failure (last error set).
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse);
// Stops a timer of the calling thread; a WM_TIMER not yet taken never comes.
// FALSE when there is no such timer.
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// Makes SIGTERM and SIGHUP end the session politely instead of the process:
// each one posts WM_QUERYENDSESSION (wParam and lParam 0) to the queue of the
// thread that calls this (the program's main thread). Only a program calls it;
// until then both signals keep their default action. The first call decides
// the thread; later calls change nothing. False when the bridge could not be set up.
// Each signal also marks the session ended at once (ZqSessionEnd::Ended), for
// long work that is no wait.
bool EnableSessionEndSignals();
// True once a session-end signal has come through the bridge (its
// WM_QUERYENDSESSION is posted first); it never goes back. Long waits inside
// a request look at it, so that the session end cuts them short.
bool SessionEndSignalled();
// A descriptor that becomes readable, and stays so, once a session-end signal
// has come: for waits that poll. -1 until EnableSessionEndSignals has set the
// bridge up.
int SessionEndDescriptor();
