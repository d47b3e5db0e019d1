// The class library's window object over a message-only window of the message-queue layer.
#pragma once

#include <string>

#include "platform/msgqueue/msgqueue.h"
#include "platform/wintypes/wintypes.h"

// A window object. Only message-only windows exist here: CreateEx fails
// unless the parent is HWND_MESSAGE. When the window that is its thread's
// main window is destroyed, the thread's loop is asked to end (WM_QUIT 0).
class CWnd : protected WindowProcedure {
 public:
  CWnd();
  // Destroys the window when it still exists on the calling thread.
  ~CWnd() override;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  // Style, class, title, position, size, menu and parameter are accepted and
  // have no effect on a message-only window.
  [[nodiscard]] virtual BOOL CreateEx(DWORD exStyle, const char* className, const char* windowName, DWORD style, int x,
                                      int y, int width, int height, HWND parent, uintptr_t menu, void* param);
  virtual BOOL DestroyWindow();
  HWND GetSafeHwnd() const { return m_hWnd; }
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

  HWND m_hWnd = nullptr;

 protected:
  // Every message of the window; the default goes to DefWindowProc.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // WM_CLOSE destroys the window; everything else answers 0.
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // Called last, after the handle is void (a window may delete itself here).
  virtual void PostNcDestroy();

 private:
  LRESULT HandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnNcDestroy();
};

// The name of a window class with the given style and no cursor, brush or icon.
const char* AfxRegisterWndClass(UINT classStyle, void* cursor = nullptr, void* background = nullptr,
                                void* icon = nullptr);
