// The per-thread message queue, message-only window handles, posting and the combined wait.
#pragma once

#include <cstdint>

#include "platform/wintypes/wintypes.h"

using WPARAM = uintptr_t;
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
// timeout in milliseconds, INFINITE for none. count is at most 64.
DWORD WaitForMultipleObjects(DWORD count, Waitable* const* objects, DWORD timeout);
DWORD WaitForSingleObject(Waitable& object, DWORD timeout);

// As WaitForMultipleObjects, and WAIT_OBJECT_0 + count when the calling
// thread's queue holds a message (also one that a peek has already seen).
DWORD MsgWaitForMultipleObjects(DWORD count, Waitable* const* objects, DWORD timeout);

// The calling thread's queue. Waits for a message; FALSE when it is WM_QUIT.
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
// ERROR_INVALID_WINDOW_HANDLE when the window does not exist.
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
BOOL IsWindow(HWND hwnd);
