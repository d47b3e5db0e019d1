// The window object: message-only windows, their procedure and the end of the main window's thread.
#include "platform/threading/cwnd.h"

#include "platform/threading/winthread.h"
#include "platform/winerror/winerror.h"

CWnd::CWnd() = default;

// Skips a handle already cleared by WM_NCDESTROY, or one that IsWindow no longer accepts.
CWnd::~CWnd() {
  if (m_hWnd != nullptr && IsWindow(m_hWnd))
    ::DestroyWindow(m_hWnd);
}

BOOL CWnd::CreateEx(DWORD, const char*, const char*, DWORD, int, int, int, int, HWND parent, uintptr_t, void*) {
  if (parent != HWND_MESSAGE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // A second CreateEx while a handle is held fails rather than replacing the window.
  if (m_hWnd != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The handle reaches m_hWnd through WM_CREATE in HandleMessage; the returned one only decides
  // success.
  HWND hwnd = CreateMessageWindow(this);
  return hwnd != nullptr ? TRUE : FALSE;
}

BOOL CWnd::DestroyWindow() {
  if (m_hWnd == nullptr)
    return FALSE;
  return ::DestroyWindow(m_hWnd);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::PostMessage(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) { return DefWindowProc(message, wParam, lParam); }

LRESULT CWnd::DefWindowProc(UINT message, WPARAM, LPARAM) {
  if (message == WM_CLOSE)
    DestroyWindow();
  return 0;
}

void CWnd::PostNcDestroy() {}

LRESULT CWnd::HandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // The handle is known from the first message on, before CreateEx returns.
  if (message == WM_CREATE)
    m_hWnd = hwnd;
  LRESULT result = WindowProc(message, wParam, lParam);
  // WindowProc sees WM_NCDESTROY first, with the handle still set, and only then is it cleared.
  if (message == WM_NCDESTROY)
    OnNcDestroy();
  return result;
}

void CWnd::OnNcDestroy() {
  m_hWnd = nullptr;
  CWinThread* thread = AfxGetThread();
  // Only the calling thread's main window ends the loop: the WM_QUIT 0 makes GetMessage in Run
  // answer 0, and ExitInstance then returns 0. PostNcDestroy comes last because it may delete
  // this.
  if (thread != nullptr && thread->m_pMainWnd == this) {
    AfxPostQuitMessage(0);
    thread->m_pMainWnd = nullptr;
  }
  PostNcDestroy();
}

const char* AfxRegisterWndClass(UINT, void*, void*, void*) { return "ZqMessageOnlyWindow"; }
